#include "shell/database_choice.h"

#include "resources/texts.h"
#include "shell/command_line.h"
#include "shell/message_box.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace shell {

QString defaultDatabasePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/tickets.sqlite");
}

DatabaseChoice chooseDatabase(const QString& commandLine, const QSettings& settings) {
    if (!commandLine.isEmpty())
        return {store::Connection::parse(commandLine), false};
    QString saved = settings.value(QString::fromLatin1(kDatabaseKey)).toString();
    if (saved.startsWith(QLatin1String("~/")))
        saved = QDir::homePath() + saved.mid(1);
    if (!saved.isEmpty())
        return {store::Connection::parse(saved), false};
    return {store::Connection::file(defaultDatabasePath()), true};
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
    const char* text = texts::kDatabaseFailed;
    switch (status.error) {
    case store::OpenError::Missing:
        text = texts::kDatabaseMissing;
        break;
    case store::OpenError::Unreadable:
        text = texts::kDatabaseUnreadable;
        break;
    case store::OpenError::NotDatabase:
        text = texts::kDatabaseForeign;
        break;
    case store::OpenError::NoTable:
        text = texts::kDatabaseNoTable;
        break;
    case store::OpenError::Unreachable:
        text = texts::kDatabaseUnreachable;
        break;
    case store::OpenError::Newer:
        text = texts::kDatabaseNewer;
        break;
    case store::OpenError::None:
    case store::OpenError::Exists:
    case store::OpenError::Failed:
        break;
    }
    return QString::fromUtf8(text).arg(where.displayName());
}

void reportDatabaseProblem(const store::OpenStatus& status, const store::Connection& where) {
    printError(store::describeEnglish(status, where));
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        messageBox(nullptr, databaseProblemText(status, where), kStyleError,
                   QString::fromUtf8(texts::kErrorTitle));
}

} // namespace shell
