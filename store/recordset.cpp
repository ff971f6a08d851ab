#include "store/recordset.h"
namespace store {
struct Recordset::Private {};
Recordset::Recordset(QObject* parent) : QObject(parent), d(std::make_unique<Private>()) {}
Recordset::~Recordset() = default;
OpenStatus Recordset::open(const QString&) { return {}; }
void Recordset::close() {}
bool Recordset::isOpen() const { return false; }
void Recordset::moveFirst() {}
void Recordset::moveNext() {}
void Recordset::movePrevious() {}
void Recordset::moveLast() {}
bool Recordset::isBof() const { return true; }
bool Recordset::isEof() const { return true; }
qint64 Recordset::recordCount() const { return 0; }
QVariant Recordset::field(int) const { return {}; }
QVariant Recordset::field(const QString&) const { return {}; }
StoreResult Recordset::setField(int, const QVariant&) { return {}; }
StoreResult Recordset::setField(const QString&, const QVariant&) { return {}; }
void Recordset::addNew() {}
bool Recordset::isNewRow() const { return false; }
void Recordset::cancelNew() {}
StoreResult Recordset::update() { return {}; }
qint64 Recordset::currentRowId() const { return -1; }
StoreResult Recordset::beginWrite() { return {}; }
StoreResult Recordset::commit() { return {}; }
void Recordset::rollback() {}
bool Recordset::inTransaction() const { return false; }
StoreResult Recordset::removeRows(const QList<qint64>&) { return {}; }
qint64 Recordset::walkMatching(const QList<QPair<int, QString>>&, const std::function<void()>&) { return 0; }
} // namespace store
