#pragma once

#include <QFont>

namespace ticket_print {

// The program's Persian face (Tahoma where installed, else Noto Sans Arabic), at a size in
// printer dots, so that the ticket's layout is the same on every device.
QFont ticketFont(int pixels, bool bold);

} // namespace ticket_print
