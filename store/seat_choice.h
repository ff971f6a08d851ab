#pragma once

#include <QList>
#include <QtGlobal>

namespace store {

// What a write transaction has read of a departure, under its lock, before it numbers seats.
struct SeatFacts {
    int capacity = 0;    // the one that holds; 0: no limit
    qint64 held = 0;     // tickets and pending sales' seats
    double highest = 0;  // the highest seat held; 0: none
    double freedRun = 0; // first seat of the lowest run of freed seats long enough; 0: none
};

struct SeatChoice {
    double first = 0; // the first of the consecutive seats taken; 0: refused
    qint64 left = -1; // free seats after the sale, or before it when refused; -1: no limit
    bool ok() const { return first > 0; }
};

// The first seat of the lowest run of at least `persons` consecutive seats among a
// departure's freed seats, given lowest first; 0 when no run is long enough.
double lowestFreedRun(const QList<double>& freedAscending, int persons);

// The seats `persons` take: the freed run, else the seats after the highest; with a capacity,
// only within it and only while the free seats hold them all.
SeatChoice chooseSeats(const SeatFacts& facts, int persons);

} // namespace store
