#include "shell/database_choice.h"

#include "resources/texts.h"
#include "shell/command_line.h"
#include "shell/message_box.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace shell {

QString defaultDatabasePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/tickets.sqlite");
}

namespace {

QString unquoted(QString value) {
    value = value.trimmed();
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        value = value.mid(1, value.size() - 2);
    return value;
}

// The file's own lines for the setting, in either form; Qt merges the two silently, and a
// counter must not pick one of two databases a file names.
bool namesTwoDatabases(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QString section;
    QStringList named;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed();
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const bool top = section.isEmpty() || section == QLatin1String("General");
        if ((top && key == QLatin1String(kDatabaseKey)) ||
            (section == QLatin1String("database") && key == QLatin1String("path")))
            named << unquoted(line.mid(equals + 1));
    }
    named.removeDuplicates();
    return named.size() > 1;
}

QString savedDatabase(const QSettings& settings) {
    // Qt finds a key written at the top of the file as `database/path=` only once every
    // section of the file has been read, which allKeys() does.
    if (!settings.allKeys().contains(QString::fromLatin1(kDatabaseKey)))
        return {};
    const QVariant value = settings.value(QString::fromLatin1(kDatabaseKey));
    // Unquoted commas (a URI of several hosts) make a list of the value.
    QString saved = value.typeId() == QMetaType::QStringList
                        ? value.toStringList().join(QLatin1Char(','))
                        : value.toString().trimmed();
    if (saved.startsWith(QLatin1String("~/")))
        saved = QDir::homePath() + saved.mid(1);
    return saved;
}

} // namespace

DatabaseChoice chooseDatabase(const QString& commandLine, const QSettings& settings) {
    DatabaseChoice choice;
    choice.settingsFile = settings.fileName();
    if (!commandLine.isEmpty()) {
        choice.where = store::Connection::parse(commandLine);
        return choice;
    }
    const QFileInfo file(choice.settingsFile);
    if ((file.exists() && (!file.isFile() || !file.isReadable())) ||
        settings.status() != QSettings::NoError) {
        choice.problem = SettingsProblem::Unreadable;
        return choice;
    }
    if (namesTwoDatabases(choice.settingsFile)) {
        choice.problem = SettingsProblem::TwoDatabases;
        return choice;
    }
    const QString saved = savedDatabase(settings);
    if (!saved.isEmpty()) {
        choice.where = store::Connection::parse(saved);
        return choice;
    }
    choice.where = store::Connection::file(defaultDatabasePath());
    choice.isDefault = true;
    return choice;
}

store::OpenStatus prepareDatabase(const DatabaseChoice& choice) {
    const QFileInfo info(choice.where.target());
    if (choice.isDefault && !info.exists() && !info.isSymLink()) {
        if (!QDir().mkpath(info.absolutePath()))
            return {store::OpenError::Failed,
                    QStringLiteral("cannot make the folder %1").arg(info.absolutePath())};
        const store::OpenStatus created = store::createStore(choice.where);
        if (!created.ok())
            return created;
    }
    return store::checkStore(choice.where);
}

QString databaseProblemText(const store::OpenStatus& status, const store::Connection& where) {
    using store::OpenError;
    const bool server = where.isServer();
    const char* text = texts::kDatabaseFailed;
    switch (status.error) {
    case OpenError::Missing:
        text = server ? texts::kServerMissing : texts::kDatabaseMissing;
        break;
    case OpenError::Unreadable:
        text = texts::kDatabaseUnreadable;
        break;
    case OpenError::NotDatabase:
        text = texts::kDatabaseForeign;
        break;
    case OpenError::NoTable:
        text = server ? texts::kServerNoTable : texts::kDatabaseNoTable;
        break;
    case OpenError::ReadOnly:
        text = texts::kDatabaseReadOnly;
        break;
    case OpenError::Full:
        text = texts::kDatabaseFull;
        break;
    case OpenError::Unreachable:
        text = texts::kDatabaseUnreachable;
        break;
    case OpenError::NoAnswer:
        text = texts::kServerNoAnswer;
        break;
    case OpenError::BadPassword:
        text = texts::kServerBadPassword;
        break;
    case OpenError::NoPassword:
        text = texts::kServerNoPassword;
        break;
    case OpenError::PasswordFileIgnored:
        text = texts::kServerPasswordFileIgnored;
        break;
    case OpenError::NoRole:
        text = texts::kServerNoRole;
        break;
    case OpenError::NotAllowed:
        text = texts::kServerNotAllowed;
        break;
    case OpenError::NoRights:
        text = texts::kServerNoRights;
        break;
    case OpenError::BadAddress:
        text = texts::kServerBadAddress;
        break;
    case OpenError::Newer:
        text = texts::kDatabaseNewer;
        break;
    case OpenError::None:
    case OpenError::Exists:
    case OpenError::Failed:
        break;
    }
    QString shown = QString::fromUtf8(text).arg(where.displayName());
    if (!status.fix.isEmpty())
        shown += QLatin1Char('\n') + QString::fromUtf8(texts::kDatabaseFix).arg(status.fix);
    return shown;
}

QString shortDatabaseName(const store::Connection& where) {
    return where.isFile() ? QFileInfo(where.target()).fileName() : where.displayName();
}

void reportSettingsProblem(const DatabaseChoice& choice) {
    const bool two = choice.problem == SettingsProblem::TwoDatabases;
    printError(QString(two ? QStringLiteral("the settings file %1 names two different databases "
                                            "(database/path= at the top and path= under "
                                            "[database]); keep one line.")
                           : QStringLiteral("the settings file %1 cannot be read."))
                   .arg(choice.settingsFile));
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        messageBox(
            nullptr,
            QString::fromUtf8(two ? texts::kSettingsTwoDatabases : texts::kSettingsUnreadable)
                .arg(choice.settingsFile),
            kStyleError, QString::fromUtf8(texts::kErrorTitle));
}

void reportLogSetAside(const store::OpenStatus& status, const store::Connection& where) {
    if (status.logSetAside.isEmpty())
        return;
    printError(QStringLiteral("%1: the log beside it was not its own and was not applied; it was "
                              "set aside as %2")
                   .arg(where.displayName(), status.logSetAside));
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        messageBox(nullptr, QString::fromUtf8(texts::kLogSetAside).arg(status.logSetAside),
                   kStyleInformation, QString::fromUtf8(texts::kErrorTitle));
}

void reportDatabaseProblem(const store::OpenStatus& status, const store::Connection& where) {
    printError(store::describeEnglish(status, where));
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        messageBox(nullptr, databaseProblemText(status, where), kStyleError,
                   QString::fromUtf8(texts::kErrorTitle));
}

} // namespace shell
