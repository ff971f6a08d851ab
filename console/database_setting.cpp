/*
 * Decides which ticket database to use and gets the default file ready. The choice follows a fixed
 * order: the command line, the settings file, then the default path. A settings file that is
 * unreadable or names two databases ends it with a `problem` and no chosen connection, so callers
 * must look at `problem` before `where`. prepareDatabase creates a file only for a choice marked
 * as the default, so a mistyped path does not turn into a new, empty database.
 */
#include "console/database_setting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace console {

// The folder depends on the application's name, which must be set before this is called.
QString defaultDatabasePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/tickets.sqlite");
}

namespace {

QString unquoted(QString value) {
    value = value.trimmed();
    // The size check keeps a lone quotation mark from being taken as both ends. Blanks inside the
    // marks stay.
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
        // Skips lines without "=" or with nothing before it. A line commented out, as ";path=x",
        // gives the key ";path", which matches neither form.
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        // QSettings treats [General] as the top of the file, so both count as one place here.
        const bool top = section.isEmpty() || section == QLatin1String("General");
        if ((top && key == QLatin1String(kDatabaseKey)) ||
            (section == QLatin1String("database") && key == QLatin1String("path")))
            named << unquoted(line.mid(equals + 1));
    }
    // Naming the same database in both places is no conflict; texts are compared after trimming
    // and unquoting.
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
    // mid(1) drops the "~" but keeps the slash: "~/a.sqlite" becomes the home folder followed by
    // "/a.sqlite".
    if (saved.startsWith(QLatin1String("~/")))
        saved = QDir::homePath() + saved.mid(1);
    return saved;
}

} // namespace

DatabaseChoice chooseDatabase(const QString& commandLine, const QSettings& settings) {
    DatabaseChoice choice;
    choice.settingsFile = settings.fileName();
    // Returns before the settings are judged, so a broken settings file does not stop a command
    // that names its database.
    if (!commandLine.isEmpty()) {
        choice.where = store::Connection::parse(commandLine);
        return choice;
    }
    const QFileInfo file(choice.settingsFile);
    // A missing file is fine and leads to the default; a folder in its place or a file without
    // read permission is not.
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
    // exists() follows links and is false for a link whose target is gone, for instance on a drive
    // not mounted. The link check keeps a new database from being made in that case.
    if (choice.isDefault && !info.exists() && !info.isSymLink()) {
        if (!QDir().mkpath(info.absolutePath()))
            return {store::OpenError::Failed,
                    QStringLiteral("cannot make the folder %1").arg(info.absolutePath())};
        const store::OpenStatus created = store::createStore(choice.where);
        if (!created.ok())
            return created;
    }
    // Also runs on a file made just above, so both ways end with the same check.
    return store::checkStore(choice.where);
}

} // namespace console
