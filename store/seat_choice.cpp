#include "store/seat_choice.h"

#include <cmath>

namespace store {

SeatChoice chooseSeats(const SeatFacts& facts, int persons) {
    SeatChoice choice;
    const double after = std::floor(facts.highest) + 1;
    if (facts.capacity <= 0) {
        choice.first = facts.freedRun > 0 ? facts.freedRun : after;
        return choice;
    }
    const qint64 free = qMax<qint64>(0, facts.capacity - facts.held);
    choice.left = free;
    if (persons > free)
        return choice;
    // A freed run past the capacity (which was lowered since) is no seat to sell.
    const auto fits = [&](double first) { return first + persons - 1 <= facts.capacity; };
    if (facts.freedRun > 0 && fits(facts.freedRun))
        choice.first = facts.freedRun;
    else if (fits(after))
        choice.first = after;
    else
        return choice; // free seats, but not side by side
    choice.left = free - persons;
    return choice;
}

double lowestFreedRun(const QList<double>& freedAscending, int persons) {
    qsizetype start = 0;
    for (qsizetype i = 0; i < freedAscending.size(); ++i) {
        if (i > start && freedAscending.at(i) != freedAscending.at(i - 1) + 1)
            start = i;
        if (i - start + 1 >= persons)
            return freedAscending.at(start);
    }
    return 0;
}

} // namespace store
