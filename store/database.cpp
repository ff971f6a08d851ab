#include "store/database.h"
namespace store {
QString describeEnglish(const OpenStatus&, const QString& path) { return path; }
void setDatabasePath(const QString&) {}
QString databasePath() { return {}; }
void setBusyTimeoutMs(int) {}
int busyTimeoutMs() { return 0; }
OpenStatus checkDatabase(const QString&) { return {}; }
OpenStatus createDatabase(const QString&) { return {}; }
} // namespace store
