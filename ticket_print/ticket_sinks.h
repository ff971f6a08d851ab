#pragma once

#include "ticket_print/print_outcome.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace ticket_print {

struct Ticket;
struct TicketSettings;

// Each blocks until the printer or CUPS has taken the job, or has failed; meant for the
// printing thread, never the window's.

// ESC/POS bytes to a receipt printer on the network.
PrintOutcome sendToSocket(const QString& host, quint16 port, const QByteArray& bytes);
// ESC/POS bytes to a raw CUPS queue, which passes them to the printer unchanged.
PrintOutcome sendToRawQueue(const QString& queue, const QByteArray& bytes);
// Drawn on pages of a CUPS queue with a driver: one ticket a page, 80 mm wide and as long as
// the longest ticket, or A6.
PrintOutcome printOnDriverQueue(const QString& queue, const QList<Ticket>& tickets,
                                const TicketSettings& settings);

// The tickets to the printer the settings name, by whichever of the above it takes.
PrintOutcome printTickets(const QList<Ticket>& tickets, const TicketSettings& settings);

// A queue's state as CUPS reports it: Printed when it would take a job now.
PrintOutcome checkQueue(const QString& queue);

} // namespace ticket_print
