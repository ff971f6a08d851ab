#include "ticket_print/print_queue.h"

#include "store/journal.h"
#include "store/ticket_store.h"
#include "ticket_print/ticket_sinks.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QPointer>
#include <QtDebug>

namespace ticket_print {

namespace {} // namespace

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
    ++m_pending;
    m_thread.start([this, job, tickets, settings, journal] {
        const PrintOutcome outcome = printTickets(tickets, settings);
        // The queue outlives its jobs: its destructor waits for them.
        QMetaObject::invokeMethod(
            this,
            [this, job, tickets, outcome, journal, settings] {
                --m_pending;
                if (journal.isValid())
                    journalPrints(journal, tickets, outcome, settings);
                emit finished(job, tickets, outcome);
            },
            Qt::QueuedConnection);
    });
    return job;
}

void PrintQueue::journalPrints(const store::Connection& where, const QList<Ticket>& tickets,
                               const PrintOutcome& outcome, const TicketSettings& settings) {
    // Written on this thread, the windows' (a ticket file is used on one thread only), by a
    // connection of the queue's own: the window that sold may be gone by now.
    if (!m_journal || !(m_journal->connection() == where)) {
        m_journal.reset();
        store::OpenStatus status;
        m_journal = store::openStore(where, &status);
        if (!m_journal)
            qWarning("print journal: %s not opened: %s", qPrintable(where.displayName()),
                     qPrintable(status.detail));
    }
    if (m_journal) {
        // One entry per ticket: printed or not, first print or duplicate, and where.
        for (const Ticket& ticket : tickets) {
            if (ticket.rowId < 0)
                continue;
            QJsonObject after{{QStringLiteral("printed"), outcome.ok()},
                              {QStringLiteral("duplicate"), ticket.duplicate},
                              {QStringLiteral("printer"), outcome.where}};
            if (!outcome.ok())
                after.insert(QStringLiteral("problem"), englishReport(outcome));
            // The reason as the clerk reads it in the ticket's history.
            const store::JournalNote note{store::kind::Printed, ticket.rowId, after,
                                          outcome.ok() ? QString()
                                                       : persianReason(outcome, settings)};
            const store::Result<qint64> entry = m_journal->addJournalEntry(note);
            if (!entry.ok())
                qWarning("print journal: ticket %lld: %s", ticket.rowId,
                         qPrintable(entry.status.detail));
        }
    }
    // Held only while prints are on their way: an idle connection would keep a server's
    // database busy for nothing.
    if (m_pending == 0)
        m_journal.reset();
}

void PrintQueue::waitForIdle() {
    m_thread.waitForDone();
    // The answers of the jobs done, with their journal entries.
    QCoreApplication::sendPostedEvents(this);
}

} // namespace ticket_print
