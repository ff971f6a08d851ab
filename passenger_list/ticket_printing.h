#pragma once

namespace passenger_list {

class PassengerListWindow;

// The chosen line's ticket printed again on the ticket printer, marked as a duplicate and
// journalled; the clerk is told when it has printed or why it has not.
void reprintChosenTicket(PassengerListWindow& list);
// The listed departure's whole manifest, read again from the store, on pages of the default
// printer.
void printDepartureManifest(PassengerListWindow& list);

} // namespace passenger_list
