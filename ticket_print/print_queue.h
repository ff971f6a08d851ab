#pragma once

#include "store/connection.h"
#include "ticket_print/print_outcome.h"
#include "ticket_print/ticket.h"
#include "ticket_print/ticket_settings.h"

#include <QList>
#include <QObject>
#include <QThreadPool>
#include <memory>

namespace store {
class TicketStore;
}

namespace ticket_print {

// Prints tickets on a thread of its own, one job after another in the order given, so that
// a slow or absent printer never holds up the clerk. One for the program, made on first use
// in the windows' thread and ended with the application.
class PrintQueue final : public QObject {
    Q_OBJECT
public:
    static PrintQueue& instance();
    ~PrintQueue() override;

    // Returns the job's number, which `finished` carries. With a database, each stored
    // ticket gets a journal entry there saying whether it printed.
    int submit(const QList<Ticket>& tickets, const TicketSettings& settings,
               const store::Connection& journal = {});
    // Blocks until every job given so far has finished and been answered (in the windows'
    // thread only); for ending and for tests.
    void waitForIdle();

signals:
    // In the windows' thread.
    void finished(int job, const QList<ticket_print::Ticket>& tickets,
                  const ticket_print::PrintOutcome& outcome);

private:
    explicit PrintQueue(QObject* parent);
    void journalPrints(const store::Connection& where, const QList<Ticket>& tickets,
                       const PrintOutcome& outcome, const TicketSettings& settings);

    QThreadPool m_thread;
    int m_lastJob = 0;
    int m_pending = 0; // submitted, not yet answered
    std::unique_ptr<store::TicketStore> m_journal;
};

} // namespace ticket_print
