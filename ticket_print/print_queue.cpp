#include "ticket_print/print_queue.h"

#include "store/journal.h"
#include "store/ticket_store.h"
#include "ticket_print/ticket_sinks.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPointer>
#include <QtDebug>

namespace ticket_print {

namespace {

// One entry per ticket: printed or not, first print or duplicate, and where.
void journalPrints(const store::Connection& where, const QList<Ticket>& tickets,
                   const PrintOutcome& outcome) {
    // A connection of the printing thread's own, for this job only: a connection belongs to
    // its thread, and one held open would keep a server database from being dropped.
    store::OpenStatus status;
    const std::unique_ptr<store::TicketStore> journal = store::openStore(where, &status);
    if (!journal) {
        qWarning("print journal: %s not opened: %s", qPrintable(where.displayName()),
                 qPrintable(status.detail));
        return;
    }
    for (const Ticket& ticket : tickets) {
        if (ticket.rowId < 0)
            continue;
        QJsonObject after{{QStringLiteral("printed"), outcome.ok()},
                          {QStringLiteral("duplicate"), ticket.duplicate},
                          {QStringLiteral("printer"), outcome.where}};
        store::JournalNote note{store::kind::Printed, ticket.rowId, after,
                                outcome.ok() ? QString() : englishReport(outcome)};
        const store::Result<qint64> entry = journal->addJournalEntry(note);
        if (!entry.ok())
            qWarning("print journal: ticket %lld: %s", ticket.rowId,
                     qPrintable(entry.status.detail));
    }
}

} // namespace

PrintQueue& PrintQueue::instance() {
    static QPointer<PrintQueue> queue;
    if (!queue)
        queue = new PrintQueue(QCoreApplication::instance());
    return *queue;
}

PrintQueue::PrintQueue(QObject* parent) : QObject(parent) {
    m_thread.setMaxThreadCount(1);
    m_thread.setExpiryTimeout(-1); // a thread's font and CUPS state are kept
}

PrintQueue::~PrintQueue() {
    waitForIdle();
}

int PrintQueue::submit(const QList<Ticket>& tickets, const TicketSettings& settings,
                       const store::Connection& journal) {
    const int job = ++m_lastJob;
    m_thread.start([this, job, tickets, settings, journal] {
        const PrintOutcome outcome = printTickets(tickets, settings);
        if (journal.isValid())
            journalPrints(journal, tickets, outcome);
        // The queue outlives its jobs: its destructor waits for them.
        QMetaObject::invokeMethod(
            this, [this, job, tickets, outcome] { emit finished(job, tickets, outcome); },
            Qt::QueuedConnection);
    });
    return job;
}

void PrintQueue::waitForIdle() {
    m_thread.waitForDone();
}

} // namespace ticket_print
