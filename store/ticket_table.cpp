#include "store/ticket_table.h"
namespace store {
const QStringList& columnNames() { static const QStringList n; return n; }
int columnOrdinal(const QString&) { return -1; }
bool isNumberColumn(int) { return false; }
QStringList schemaStatements() { return {}; }
} // namespace store
