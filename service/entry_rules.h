#pragma once

#include <QStringView>
#include <optional>

// What the sale window's persons, price and paid boxes may hold, decided when the clerk leaves
// a box and again at the save. Stricter than numeric reading, which still computes the total
// and the balance as the clerk types.

namespace service {

// More persons than this on one sale is a typing slip ("999999999"), not a sale: refused
// before anything is stored, instead of filling the disk.
inline constexpr double kMaxPersons = 10000;

// The largest amount a double holds exactly together with every whole amount below it: 2^53.
inline constexpr double kLargestExactAmount = 9007199254740992.0;

// Above this many persons one sale asks the clerk to confirm, unless set otherwise.
inline constexpr int kPersonsToConfirm = 50;

enum class Entry {
    Ok,
    NotANumber, // nothing, or no number written plainly ("1,000", "NaN", "abc")
    NotWhole,   // persons: a fraction, zero or less
    Negative,   // an amount below zero where none may be
    TooLarge,   // beyond what an amount holds exactly, or more persons than any sale has
    ToConfirm,  // persons above the limit the clerk is asked about
};

struct PersonsEntry {
    Entry verdict = Entry::NotANumber;
    int persons = 0; // when Ok or ToConfirm
};

struct AmountEntry {
    Entry verdict = Entry::NotANumber;
    std::optional<double> value; // when Ok: empty for an empty box
};

// The office's setting; below 1 means every sale of two or more persons is asked about.
void setPersonsToConfirm(int persons);
// The one place the confirmation limit is decided: the departure's capacity when it has one,
// else the office's setting.
int personsToConfirm(std::optional<int> capacity = std::nullopt);

// A whole number of persons, at least 1; above `toConfirm`, ToConfirm.
PersonsEntry checkPersons(QStringView text, int toConfirm);
// An amount: empty, or a number no larger than kLargestExactAmount either way; below zero
// only where `negativeAllowed` (a balance the passenger is owed).
AmountEntry checkAmount(QStringView text, bool negativeAllowed = false);

} // namespace service
