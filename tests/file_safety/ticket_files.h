#pragma once

// Small tools for the file-safety tests: selling through the program's own sale, and reading
// ticket files without ever writing to them or leaving a log beside them.

#include "service/sale.h"
#include "store/ticket_store.h"

#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

namespace file_safety {

// Ticket number -> rows holding it. Every sale in these tests has its own ticket number.
using Tickets = QMap<QString, int>;

QByteArray bytesOf(const QString& path);
// The file's bytes, or nothing when there is no file at the path.
std::optional<QByteArray> contentOf(const QString& path);

service::SaleTexts saleTexts(const QString& ticketNo, int persons);

// One whole sale, persons box then remaining box, as the sale window makes it.
store::Allocation sell(store::TicketStore& store, const QString& ticketNo, int persons);

// A new ticket file at `path` (the program's own create) with `sales` sales of `persons`
// persons sold into it, tickets `prefix`1..n; closed, so nothing of it is left in a log.
bool makeTicketFile(const QString& path, const QString& prefix, int sales, int persons);

// The tickets in the file itself, read with locking and logs off (nothing is created beside
// it). Empty when the file cannot be read as a ticket file.
std::optional<Tickets> ticketsInFile(const QString& path);
// The tickets the next counter finds at the path: the file with its log (or the log's kept
// second name) when the log is the file's own. Read from copies, so nothing at the path changes.
std::optional<Tickets> ticketsAtPath(const QString& path);
// A copy of the file as another program makes one while counters sell (VACUUM INTO through a
// connection of its own): all its sales so far, in pages of its own.
QByteArray snapshotOf(const QString& path);
// Holds and held rows in the file (-1: unreadable).
int holdsInFile(const QString& path);
// PRAGMA integrity_check of the file itself, the same way: "ok" when sound.
QString integrityOf(const QString& path);

// The tickets a store sees.
std::optional<Tickets> ticketsInStore(store::TicketStore& store);

// The data folder, where a rescue goes second, inside `dir` while this lives: the test's own.
class OwnDataHome final {
public:
    explicit OwnDataHome(const QTemporaryDir& dir);
    ~OwnDataHome();
    OwnDataHome(const OwnDataHome&) = delete;
    OwnDataHome& operator=(const OwnDataHome&) = delete;

private:
    QByteArray m_before;
};

// Rescue files saved beside `path`: <name>.rescued-<stamp>.sqlite.
QStringList rescueFiles(const QString& path);

// Which of the stored tickets are in none of `places` with all their rows.
QStringList missing(const Tickets& stored, const QList<Tickets>& places);

// The files beside `path` whose names begin with its name and go on (logs, journals).
QStringList filesBeside(const QString& path);

// What another party does to the open file, with rename(2) and unlink(2) themselves as a
// restore tool, a backup script or a clerk's file manager does it.
enum class Event {
    Replaced,              // another ticket file renamed over the path
    MovedAsideAndReplaced, // ours renamed to `away` first, then another renamed over the path
    Deleted,
    Renamed,              // ours renamed to `away`
    LogDeleted,           // the file's -wal deleted
    LogDeletedAltogether, // the -wal and the hidden second name the counters keep of it
};
bool replaces(Event event);
// The files an event acts on, in a try's folder: ours, another party's, and where ours goes.
struct EventFiles {
    QString path;
    QString otherPath;
    QString away;
};
EventFiles eventFiles(const QTemporaryDir& dir);
bool happen(Event event, const QString& path, const QString& other, const QString& away);

// Files the store must refuse, made with a connection of their own.
enum class Refused {
    ViewRollback,
    ViewWal,
    OtherColumns,
    ColumnShort,
    DamagedMagic,
    DamagedPageSize
};
bool makeRefused(Refused kind, const QString& path);

// A ticket file that opens but whose unique seat index is damaged: the end of its page, where
// the entries lie, overwritten.
bool makeDamagedIndex(const QString& path);

} // namespace file_safety

Q_DECLARE_METATYPE(file_safety::Event)
Q_DECLARE_METATYPE(file_safety::Refused)
