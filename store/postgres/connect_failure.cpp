#include "store/postgres/connect_failure.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store::postgres {

namespace {

bool says(const QString& why, const char* words) {
    return why.contains(QLatin1String(words), Qt::CaseInsensitive);
}

// libpq reads no password file that its group or others may read or write (it warns on
// stderr, which a clerk never sees, and then finds no password).
bool ignoredPasswordFile(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

QString quotedName(const QString& why, const char* before) {
    const QRegularExpression pattern(QLatin1String(before) + QStringLiteral(" \"([^\"]*)\""));
    return pattern.match(why).captured(1);
}

} // namespace

QString passwordFilePath() {
    const QString given = qEnvironmentVariable("PGPASSFILE");
    if (!given.isEmpty())
        return given;
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_dir)
            home = QFile::decodeName(entry->pw_dir);
    return home + QStringLiteral("/.pgpass");
}

OpenStatus connectFailure(const QString& why, const QString& shown) {
    const QString detail = QStringLiteral("%1: %2").arg(shown, why);
    // The server's own refusals first: with several hosts, libpq lists every host's words.
    if (says(why, "password authentication failed"))
        return {OpenError::BadPassword, detail};
    if (says(why, "no password supplied")) {
        const QString file = passwordFilePath();
        if (ignoredPasswordFile(file))
            return {OpenError::PasswordFileIgnored, detail,
                    QStringLiteral("chmod 0600 %1").arg(file)};
        return {OpenError::NoPassword, detail};
    }
    if (says(why, "role \"") && says(why, "does not exist")) {
        const QString role = quotedName(why, "role");
        return {OpenError::NoRole, detail,
                role.isEmpty() ? QString() : QStringLiteral("createuser --pwprompt %1").arg(role)};
    }
    if (says(why, "database \"") && says(why, "does not exist"))
        return {OpenError::Missing, detail};
    if (says(why, "no pg_hba.conf entry") || says(why, "peer authentication failed") ||
        says(why, "ident authentication failed") || says(why, "pg_hba.conf rejects"))
        return {OpenError::NotAllowed, detail};
    if (says(why, "timeout expired"))
        return {OpenError::NoAnswer, detail};
    // Refused before any server was asked: the address itself is wrong.
    if (says(why, "invalid ") || says(why, "missing \"=\"") || says(why, "unrecognized") ||
        says(why, "driver cannot pass"))
        return {OpenError::BadAddress, detail};
    return {OpenError::Unreachable, detail};
}

} // namespace store::postgres
