#pragma once

#include <QImage>

class QPainter;

namespace ticket_print {

struct Ticket;
struct TicketSettings;

// A receipt printer's line: 80 mm paper at 203 dots per inch prints 576 dots.
inline constexpr int kTicketWidthDots = 576;
inline constexpr double kDotsPerMm = 8.0;

// Draws the ticket from the painter's origin, in printer dots, kTicketWidthDots wide; with no
// painter only measures. Returns the height used.
int drawTicket(QPainter* painter, const Ticket& ticket, const TicketSettings& settings);

// The ticket as the receipt printer prints it: one bit a dot (QImage::Format_Mono, 0 white).
QImage renderTicket(const Ticket& ticket, const TicketSettings& settings);

} // namespace ticket_print
