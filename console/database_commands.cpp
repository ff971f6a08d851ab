/*
 * Carries out three console commands: checking a ticket database, copying one into an empty one,
 * and printing the cash report of a day. A command returns its exit code as soon as a step it
 * depends on fails, so the later steps may rely on the earlier ones. Results go to stdout and
 * failures to stderr. The copy has two halves: a producer that pushes rows out of an Access file
 * or a ticket store, and a writer that runs the producer inside its own append call. A failure of
 * the source travels back as a problem text, one of the target as the status of the append.
 */
#include "console/database_commands.h"

#include "console/command_line.h"
#include "console/database_setting.h"
#include "console/departure_settings.h"
#include "service/cash_report.h"
#include "service/impossible_values.h"
#include "store/access/access_file.h"
#include "store/file_kind.h"
#include "store/ticket_store.h"

#include <QDate>
#include <QFile>
#include <QJsonDocument>
#include <QMap>
#include <QSettings>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace console {

namespace {

// Converts to the encoding of the locale, for a terminal. The temporary byte array lives to the
// end of the statement, so the pointer handed to fputs stays valid.
void printOut(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    // stdout is buffered when it goes to a file or a pipe; flushing each text keeps it in order
    // with the lines that printError writes to stderr.
    std::fflush(stdout);
}

// The marks make an empty value, or one that starts or ends with blanks, visible in a report line.
QString quoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The singular is for exactly 1: 1 gives "1 ticket", 0 gives "0 tickets".
QString counted(qint64 n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(QString::number(n), QLatin1String(n == 1 ? one : many));
}

// The source of a copy, opened to read only. What a counter that is gone left behind of a
// sale is released first, as the next sale there would; a source that cannot be written is
// still copied right, since a copy leaves every held row out.
std::unique_ptr<store::TicketStore> openSnapshotSource(const store::Connection& from,
                                                       store::OpenStatus* status) {
    // The caller's status belongs to this open and to the last one below; a null return goes with
    // what openStore put there.
    std::unique_ptr<store::TicketStore> reader =
        store::openStore(from, status, store::OpenMode::ReadOnly);
    if (!reader)
        return reader;
    // In the common case the first reader is good enough: nothing abandoned was found, or the held
    // rows could not be counted, which is no reason to refuse the copy.
    const store::Result<store::HeldRows> held = reader->heldRows();
    if (!held.ok() || held.value.abandoned == 0)
        return reader;
    // A reader of a file nobody has open assumes that it never changes: it goes first.
    reader.reset();
    // A status of its own, so that a source that cannot be opened for writing leaves no error in
    // the caller's status. That case passes without a message.
    store::OpenStatus writable;
    // The writable store lives only in this `if`, so it is closed again before the source is
    // reopened to read.
    if (const std::unique_ptr<store::TicketStore> counter = store::openStore(from, &writable)) {
        const store::StoreResult released = counter->releaseAbandoned();
        if (!released.ok())
            printError(QStringLiteral("what a stopped counter left of a sale in %1 was not "
                                      "released (%2); the copy leaves it out.")
                           .arg(from.displayName(), released.detail));
    }
    // This open can fail although the first one succeeded; the caller must check the pointer
    // again.
    return store::openStore(from, status, store::OpenMode::ReadOnly);
}

// The journal held against the tickets: each fault on a line of its own.
int checkJournal(store::TicketStore& tickets) {
    // The same limit goes into the query and into the closing line below, so the number told is
    // the number asked for.
    constexpr int kShown = 20;
    const QString name = tickets.connection().displayName();
    const store::Result<store::JournalCheck> check = tickets.checkJournal(kShown);
    // An unreadable journal must stay apart from a faulty one: the caller stops on
    // kExitBadDatabase but turns kExitFailure into one more fault.
    if (!check.ok()) {
        printError(QStringLiteral("%1 could not be read: %2").arg(name, check.status.detail));
        return kExitBadDatabase;
    }
    // A database without a journal is no fault, so this ends with kExitOk like a journal that
    // agrees.
    if (!check.value.present) {
        printOut(QStringLiteral("%1: no journal yet (a counter of this version adds it when it "
                                "opens the database).\n")
                     .arg(name));
        return kExitOk;
    }
    if (check.value.faults.isEmpty()) {
        printOut(QStringLiteral("%1: the journal (%2) agrees with the tickets.\n")
                     .arg(name, counted(check.value.entries, "entry", "entries")));
        return kExitOk;
    }
    for (const store::JournalFault& fault : check.value.faults)
        printOut(QStringLiteral("journal: %1\n").arg(fault.detail));
    if (check.value.more)
        printOut(QStringLiteral("journal: and more of the same kinds (the first %1 of each "
                                "shown)\n")
                     .arg(kShown));
    return kExitFailure;
}

} // namespace

// Goes from the most basic question to the finest: does it open, is it damaged, are seats and
// capacities kept, does the journal agree. Damage ends the check at once, but seat and capacity
// faults do not, so that one run shows them together with the journal's.
int checkDatabaseCommand(const QString& database) {
    const store::Connection where = store::Connection::parse(database);
    // Departures without a capacity of their own have the office's.
    const QSettings settings(QString::fromLatin1(kSettingsName),
                             QString::fromLatin1(kSettingsName));
    // Must come before departuresOverCapacity, which needs the number. No `problem` is passed, so
    // a setting that is not a number counts as 0 without a message.
    store::setDefaultSeats(departureSeatsSetting(settings));
    store::OpenStatus status;
    const std::unique_ptr<store::TicketStore> tickets =
        store::openStore(where, &status, store::OpenMode::ReadOnly);
    if (!tickets) {
        printError(store::describeEnglish(status, where));
        return kExitBadDatabase;
    }
    // A log beside the file that is not its own: the file is checked without it, and the next
    // counter to open the file sets it aside.
    const bool strayLog = !status.logSetAside.isEmpty();
    if (strayLog)
        printError(QStringLiteral("%1: the log %2 beside it is not its own; it was not read, and "
                                  "the next counter to open the file sets it aside")
                       .arg(where.displayName(), status.logSetAside));
    // A damaged file first: what else it says cannot be trusted.
    const store::Result<QStringList> damage = tickets->damage();
    // A damage check that fails to run counts as damage too, with its error as the detail.
    if (!damage.ok() || !damage.value.isEmpty()) {
        printError(QStringLiteral("%1 is damaged: %2")
                       .arg(where.displayName(), damage.ok()
                                                     ? damage.value.join(QStringLiteral("; "))
                                                     : damage.status.detail));
        return kExitFailure;
    }
    const store::Result<QList<store::TwiceSeat>> twice = tickets->seatsHeldTwice();
    const store::Result<QList<store::OverCapacity>> over =
        twice.ok() ? tickets->departuresOverCapacity()
                   : store::Result<QList<store::OverCapacity>>();
    // The capacity query is skipped when the first one failed, and `over` is then an empty result.
    // This takes the status of the query that really failed, so `over` is not mistaken for an
    // answer.
    const store::StoreResult read = twice.ok() ? over.status : twice.status;
    if (!read.ok()) {
        printError(
            QStringLiteral("%1 could not be read: %2").arg(where.displayName(), read.detail));
        return kExitBadDatabase;
    }
    bool faults = !twice.value.isEmpty() || !over.value.isEmpty();
    if (!faults)
        printOut(QStringLiteral("%1: no seat is held twice, and no departure holds more than its "
                                "capacity.\n")
                     .arg(where.displayName()));
    for (const store::TwiceSeat& seat : twice.value) {
        // The seat is printed as a double with up to 17 significant digits, enough to tell two
        // different doubles apart: 12 shows as 12, and 12.5 as 12.5, not rounded to a seat that
        // exists.
        printOut(QStringLiteral("service %1 %2 %3 %4: seat %5 held by %6 tickets\n")
                     .arg(quoted(seat.key.date), quoted(seat.key.time), quoted(seat.key.from),
                          quoted(seat.key.to), QString::number(seat.seat, 'g', 17),
                          QString::number(seat.rows)));
    }
    // Either measure can break the capacity. With 40 places, 42 tickets and a highest seat of 45
    // give "42 tickets and seat 45 above its capacity of 40"; 38 tickets with the same seat give
    // only "seat 45".
    for (const store::OverCapacity& departure : over.value) {
        QStringList what;
        if (departure.tickets > departure.capacity)
            what << counted(departure.tickets, "ticket", "tickets");
        if (departure.highestSeat > departure.capacity)
            what << QStringLiteral("seat %1").arg(QString::number(departure.highestSeat, 'g', 17));
        printOut(QStringLiteral("service %1 %2 %3 %4: %5 above its capacity of %6\n")
                     .arg(quoted(departure.key.date), quoted(departure.key.time),
                          quoted(departure.key.from), quoted(departure.key.to),
                          what.join(QStringLiteral(" and ")), QString::number(departure.capacity)));
    }
    const int journal = checkJournal(*tickets);
    // Unreadable outranks faulty: even if faults were printed above, the exit code says that the
    // check could not be finished.
    if (journal == kExitBadDatabase)
        return kExitBadDatabase;
    // A log that is not the file's own counts as a fault as well, so exit 0 means that nothing at
    // all was reported.
    faults = faults || journal != kExitOk || strayLog;
    return faults ? kExitFailure : kExitOk;
}

namespace {

// Is the source an Access (Jet 3, Jet 4 or ACE) database? Its header says so. A file named
// like one that is no ticket database either is read as one too, so that a broken or foreign
// .mdb is told as such, not as a broken ticket database.
bool isAccessFile(const store::Connection& where) {
    // A server is out of the question here, and its target is no path to look into.
    if (!where.isFile())
        return false;
    const QString name = where.target();
    // The content decides before the name does: a SQLite file called old.mdb is still read as a
    // ticket database. Only a file of neither kind, or one that cannot be read, is judged by its
    // ending.
    switch (store::fileKindOf(name)) {
    case store::FileKind::Access:
        return true;
    case store::FileKind::Sqlite:
        return false;
    case store::FileKind::Unreadable:
    case store::FileKind::Other:
        break;
    }
    return name.endsWith(QLatin1String(".mdb"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".accdb"), Qt::CaseInsensitive);
}

// What was wrong, in words an office knows, then the reader's detail for whoever looks further.
QString accessProblem(const QString& path, const store::access::Status& status) {
    using store::access::Failure;
    QString what;
    // Cleared where the words already say everything, and for BadColumns, which works the useful
    // part of the detail in itself.
    bool withDetail = true;
    switch (status.failure) {
    case Failure::None:
        break;
    case Failure::Missing:
        what = QStringLiteral("it does not exist");
        withDetail = false;
        break;
    case Failure::NotJet:
        what = QStringLiteral("it is not an Access database");
        withDetail = false;
        break;
    case Failure::Damaged:
        what = QStringLiteral("the file is damaged");
        break;
    case Failure::Encrypted:
        what = QStringLiteral("the file is encrypted or protected by a database password; remove "
                              "the password in Access first");
        break;
    case Failure::NoTable:
        what = QStringLiteral("it holds no ticket table (belit)");
        break;
    case Failure::BadColumns: {
        what = QStringLiteral("the columns of its ticket table (belit) do not fit");
        withDetail = false;
        if (!status.missing.isEmpty())
            what += QStringLiteral("; missing columns: ") + status.missing.join(u", ");
        if (!status.extra.isEmpty())
            what += QStringLiteral("; extra columns: ") + status.extra.join(u", ");
        // Relies on the reader's exact wording: from "wrong type: " on, the detail is taken over
        // to its end, and what stands before it is dropped. Without that phrase nothing is added.
        const qsizetype wrongType = status.detail.indexOf(QLatin1String("wrong type: "));
        if (wrongType >= 0)
            what += QStringLiteral("; ") + status.detail.mid(wrongType);
        break;
    }
    case Failure::Unreadable:
        what = QStringLiteral("it cannot be read");
        break;
    }
    // Both texts go in with one call, so a "%1" or "%2" inside a file name is not taken for a
    // placeholder.
    QString text = QStringLiteral("%1 cannot be copied: %2").arg(path, what);
    if (withDetail && !status.detail.isEmpty())
        text += QStringLiteral(" (%1)").arg(status.detail);
    // Ends as a full sentence, because the callers append " Nothing was copied." to it.
    return text + QLatin1Char('.');
}

// Rows of an old file holding values that no sale makes: counted per column, the first few
// named by their place in the file, so that an office can look at them before selling on.
class ImpossibleRows final {
public:
    // Counts a row once in m_count but once per bad column in m_perColumn. A row with two bad
    // columns adds 1 to the first and 1 to each of two entries in the second, so the column counts
    // can add up to more than the rows.
    void look(qint64 place, const store::TicketRow& row) {
        QStringList found;
        for (int column = 0; column < store::kColumnCount; ++column) {
            // An empty optional means that the value is a possible one.
            const std::optional<QString> why = service::impossibleValue(column, row[column]);
            if (!why)
                continue;
            ++m_perColumn[column];
            found << QStringLiteral("%1 %2").arg(store::columnNames().at(column), *why);
        }
        if (found.isEmpty())
            return;
        // Rows after the first kNamed are still counted, just not named, which keeps the message
        // short for a file full of them.
        if (m_first.size() < kNamed)
            m_first << QStringLiteral("row %1 (%2)").arg(place).arg(found.join(u", "));
        ++m_count;
    }

    bool isEmpty() const { return m_count == 0; }

    // Reads, for example, "3 rows hold values that no sale makes, copied as they are (2 in …, 2 in
    // …); the first: row 7 (…)". Meant for use when isEmpty() is false.
    QString summary() const {
        QStringList columns;
        // The map is ordered by column index, so the columns are named in the order of
        // columnNames(), whichever was found first.
        for (auto it = m_perColumn.cbegin(); it != m_perColumn.cend(); ++it)
            columns << QStringLiteral("%1 in %2")
                           .arg(it.value())
                           .arg(store::columnNames().at(it.key()));
        return QStringLiteral("%1 %2 values that no sale makes, copied as they are (%3); the "
                              "first: %4.")
            .arg(m_count)
            .arg(m_count == 1 ? QStringLiteral("row holds") : QStringLiteral("rows hold"))
            .arg(columns.join(u", "), m_first.join(u"; "));
    }

private:
    static constexpr int kNamed = 5;
    // Rows with at least one impossible value, not the number of such values.
    qint64 m_count = 0;
    // Column index to the number of rows in which that column is impossible; columns without any
    // have no entry.
    QMap<int, qint64> m_perColumn;
    QStringList m_first;
};

// Hands every ticket of the source to `add` in stored order, then its journal; false when the
// source failed, with the reason in `*problem`.
using Producer = std::function<bool(const store::TicketStore::CopySink&, QString* problem)>;

} // namespace

// Prepares the source first and opens the target after it, so a source that cannot be opened
// leaves the target untouched. The rows move only in the append call near the end, once the target
// is known to be empty.
int copyDatabaseCommand(const QString& source, const QString& target) {
    const store::Connection from = store::Connection::parse(source);
    const store::Connection to = store::Connection::parse(target);
    if (from == to) {
        printError(QStringLiteral("the source and the target are the same database."));
        return kExitFailure;
    }

    // These live outside the branches because the producers capture them by reference and run much
    // later, inside the append. `reader` stays null for an Access source, and that is how the
    // append is chosen below.
    std::unique_ptr<store::TicketStore> reader;
    qint64 pendingLeftOut = 0;
    store::access::AccessFile accessFile;
    ImpossibleRows impossible;
    Producer produce;
    store::OpenStatus status;
    if (isAccessFile(from)) {
        const store::access::Status opened = accessFile.open(from.target());
        if (!opened.ok()) {
            printError(accessProblem(from.target(), opened) +
                       QStringLiteral(" Nothing was copied."));
            return kExitBadDatabase;
        }
        // Nothing is read yet; this only stores what the append will call.
        produce = [&](const store::TicketStore::CopySink& add, QString* problem) {
            // Kept outside the row callback, so that the target's last answer can still be looked
            // at when the reading has ended.
            store::StoreResult added;
            qint64 place = 0;
            const store::access::Status read =
                accessFile.forEachRow([&](const store::access::AccessRow& row) {
                    store::StoredRow ticket;
                    // Takes the values over in column order; `ticket.values` must have room for
                    // all that the Access row holds.
                    std::copy(row.values.cbegin(), row.values.cend(), ticket.values.begin());
                    // Only notes odd values, it does not refuse or change them. The place is
                    // raised first, so the first row is row 1.
                    impossible.look(++place, ticket.values);
                    added = add.ticket(ticket);
                    return added.ok();
                });
            // Must be asked before the reader's own status, so that a target that takes no more
            // rows is not blamed on the source.
            if (!added.ok())
                return true; // the target's failure; appendRows reports it
            if (!read.ok())
                *problem = accessProblem(from.target(), read);
            return read.ok();
        };
    } else {
        reader = openSnapshotSource(from, &status);
        if (!reader) {
            printError(store::describeEnglish(status, from));
            return kExitBadDatabase;
        }
        produce = [&](const store::TicketStore::CopySink& add, QString* problem) {
            // Set by either callback. It separates a visit cut short by the target from one that
            // failed in the source.
            bool targetFailed = false;
            const store::Result<qint64> read = reader->visitTickets(
                [&](const store::StoredRow& row) {
                    targetFailed = !add.ticket(row).ok();
                    return !targetFailed;
                },
                [&](const store::JournalEntry& entry) {
                    targetFailed = !add.entry(entry).ok();
                    return !targetFailed;
                });
            if (targetFailed)
                return true; // the target's failure; appendRows reports it
            if (!read.ok()) {
                *problem = QStringLiteral("%1 could not be read: %2")
                               .arg(from.displayName(), read.status.detail);
                return false;
            }
            // On success the visit returns the number of held rows it passed over, not of those it
            // handed on; the summary tells it.
            pendingLeftOut = read.value;
            return true;
        };
    }

    // Opened for writing, unlike the source. `status` is used again here, and the source's outcome
    // was dealt with above.
    const std::unique_ptr<store::TicketStore> writer = store::openStore(to, &status);
    if (!writer) {
        // A copy goes only into a ticket database that exists: say how to make one.
        if ((to.isFile() && status.error == store::OpenError::Missing) ||
            status.error == store::OpenError::NoTable)
            status.fix = QStringLiteral("ticket-office --create-database '%1'").arg(to.target());
        printError(store::describeEnglish(status, to));
        return kExitBadDatabase;
    }
    // Asked before the append, so that rows of a copy do not mix with tickets already there. An
    // unreadable count stops the copy just as a count above 0 does.
    const store::Result<qint64> present = writer->rowCount();
    if (!present.ok() || present.value != 0) {
        printError(present.ok()
                       ? QStringLiteral("%1 already holds %2 tickets; the copy goes only into an "
                                        "empty ticket database. Nothing was changed.")
                             .arg(to.displayName(), QString::number(present.value))
                       : QStringLiteral("%1 could not be read: %2")
                             .arg(to.displayName(), present.status.detail));
        return kExitFailure;
    }

    // Every row in one transaction of the target: all of them or none. A ticket database's
    // tickets keep their numbers, so that its journal, copied with them, names them still; an
    // Access file's come in as new, recorded as imported.
    QString problem;
    // For a ticket store the sink takes tickets and journal entries. An Access file gives rows
    // alone, so the values are passed on without the rest of the StoredRow, and the entry half of
    // the sink is left empty; the Access producer does not call it.
    const store::Result<qint64> copied =
        reader ? writer->appendCopy([&](const store::TicketStore::CopySink& add) {
            return produce(add, &problem);
        })
               : writer->appendRows([&](const store::TicketStore::RowSink& add) {
                     const store::TicketStore::CopySink rows{
                         [&](const store::StoredRow& row) { return add(row.values); }, {}};
                     return produce(rows, &problem);
                 });
    // The source's problem is looked at before the status of the append, so a failed reading is
    // reported as such and with kExitBadDatabase, while a failure of the target gives
    // kExitFailure.
    if (!problem.isEmpty()) {
        printError(problem + QStringLiteral(" Nothing was copied."));
        return kExitBadDatabase;
    }
    if (!copied.ok()) {
        printError(QStringLiteral("the tickets were not copied into %1: %2")
                       .arg(to.displayName(), copied.status.detail));
        return kExitFailure;
    }
    QString summary =
        QStringLiteral("Copied %1 from %2 into %3.")
            .arg(counted(copied.value, "ticket", "tickets"), from.displayName(), to.displayName());
    // Told twice on purpose: on stderr, where it is seen even if stdout is sent elsewhere, and in
    // the summary, which then is complete by itself.
    if (!impossible.isEmpty()) {
        printError(QStringLiteral("%1: %2").arg(from.displayName(), impossible.summary()));
        summary += QLatin1Char(' ') + impossible.summary();
    }
    if (pendingLeftOut > 0)
        summary += QStringLiteral(" Left out %1 of sales not yet stored (seats a counter holds "
                                  "while the clerk types).")
                       .arg(counted(pendingLeftOut, "row", "rows"));
    printOut(summary + QLatin1Char('\n'));
    return kExitOk;
}

int cashReportCommand(const QString& database, const QString& date, const QString& counter,
                      bool json) {
    const QDate day = QDate::fromString(date, QStringLiteral("yyyy-MM-dd"));
    // QDate refuses days that do not exist, such as 2023-02-30; the length holds the text to the
    // ten characters of the form.
    if (!day.isValid() || date.size() != 10) {
        printError(
            QStringLiteral("--cash-report needs a date as yyyy-mm-dd, not %1.").arg(quoted(date)));
        return kExitFailure;
    }
    const QSettings settings(QString::fromLatin1(kSettingsName),
                             QString::fromLatin1(kSettingsName));
    const DatabaseChoice choice = chooseDatabase(database, settings);
    // Can only happen when no database was named on the command line, since chooseDatabase then
    // has to go by the settings file.
    if (choice.problem != SettingsProblem::None) {
        printError(QStringLiteral("the settings file %1 cannot say which database to read.")
                       .arg(choice.settingsFile));
        return kExitBadDatabase;
    }
    store::OpenStatus status;
    const std::unique_ptr<store::TicketStore> tickets =
        store::openStore(choice.where, &status, store::OpenMode::ReadOnly);
    if (!tickets) {
        printError(store::describeEnglish(status, choice.where));
        return kExitBadDatabase;
    }
    // The day goes on in its ISO form, made anew from the parsed date and not taken from the typed
    // text.
    const store::Result<service::DayReport> report =
        service::dayReport(*tickets, day.toString(Qt::ISODate), counter);
    if (!report.ok()) {
        printError(QStringLiteral("%1 could not be read: %2")
                       .arg(choice.where.displayName(), report.status.detail));
        return kExitBadDatabase;
    }
    if (json) {
        const QByteArray text = QJsonDocument(report.value.json()).toJson(QJsonDocument::Indented);
        // Written by length and as UTF-8 whatever the locale is, unlike printOut, so that a
        // program reading the JSON gets the encoding it expects.
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
    } else {
        // The text form is UTF-8 too, so both forms of the report agree in encoding.
        const QByteArray text = report.value.text().toUtf8();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
    }
    return kExitOk;
}

} // namespace console
