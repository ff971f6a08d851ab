#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

namespace ticket_print {

// Rows of dots in one raster command: a receipt printer's buffer takes a band, not a ticket.
inline constexpr int kBandRows = 128;

// What a receipt printer is sent for each ticket: initialise (ESC @), the image as 1-bit
// raster in bands (GS v 0, a set bit prints), feed (ESC d) and a partial cut (GS V 1).
QByteArray escPosTickets(const QList<QImage>& tickets);

} // namespace ticket_print
