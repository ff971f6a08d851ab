#pragma once

#include <QString>

namespace console {

// Prints each service with a seat that two stored rows hold, and every fault of the journal
// against the tickets (a ticket without its sale or import entry, one cancelled twice or
// cancelled and still stored, a refund above what was paid, a ticket gone without an entry).
// Exit 0 when there is none, 1 when there are some, 2 when the database cannot be read.
// Nothing is written.
int checkDatabaseCommand(const QString& database);

// Copies every ticket of `source` (a ticket database, file or server) into `target`, an empty
// ticket database, in stored order with exact values; prints how many rows. The source is only
// read; nothing is written to the target unless every row is copied.
int copyDatabaseCommand(const QString& source, const QString& target);

// Prints the day report of a local date (yyyy-mm-dd, the day the money changed hands) of
// every counter, or of `counter`: as text, or as one JSON object with the day's `total` and
// each counter's shifts under `counters`. Exit 2 when the database cannot be read, 1 on a date
// that is none. Nothing is written.
int cashReportCommand(const QString& database, const QString& date, const QString& counter,
                      bool json);

} // namespace console
