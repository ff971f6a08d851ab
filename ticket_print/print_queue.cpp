#include "ticket_print/print_queue.h"

#include "ticket_print/ticket_sinks.h"

#include <QCoreApplication>
#include <QPointer>

namespace ticket_print {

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

int PrintQueue::submit(const QList<Ticket>& tickets, const TicketSettings& settings) {
    const int job = ++m_lastJob;
    m_thread.start([this, job, tickets, settings] {
        const PrintOutcome outcome = printTickets(tickets, settings);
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
