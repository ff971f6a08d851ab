#pragma once

// Which database: the settings and the command line choose it; here it is told to the clerk.
#include "console/database_setting.h"

#include <QString>

namespace shell {

// The Persian text for a database that cannot be used.
QString databaseProblemText(const store::OpenStatus& status, const store::Connection& where);
// English on stderr and, when windows can be shown, the Persian message box.
void reportDatabaseProblem(const store::OpenStatus& status, const store::Connection& where);
// Opened, but the log found beside the file was not its own and was set aside: the clerk is
// told where it went, for whoever looks after the office's files.
void reportLogSetAside(const store::OpenStatus& status, const store::Connection& where);
// The same for a settings file that cannot be used.
void reportSettingsProblem(const console::DatabaseChoice& choice);
// For titles: the file's name, or the server's host and database. Never a password.
QString shortDatabaseName(const store::Connection& where);

} // namespace shell
