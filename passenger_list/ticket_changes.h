#pragma once

namespace passenger_list {

class PassengerListWindow;

// What the passenger list's buttons do to the chosen ticket. Each asks what it needs, shows
// what will happen and asks to confirm; the store makes the change and its journal entry, and
// the lists are read again after it. Escape or cancel at any step changes nothing.
void cancelChosenTicket(PassengerListWindow& list);
void moveChosenTicket(PassengerListWindow& list);
void correctChosenName(PassengerListWindow& list);
void showChosenHistory(PassengerListWindow& list);
// Takes a payment on the chosen ticket's balance (its group's, on its own row).
void payChosenBalance(PassengerListWindow& list);

} // namespace passenger_list
