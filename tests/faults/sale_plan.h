#pragma once

#include "service/service_scan.h"
#include "store/connection.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

namespace faults {

// The services the fault tests sell on; `index` from 0.
service::ServiceKey serviceKey(int index);

// One sale as a test counter makes it. Its ticket number says who sold it and how many rows
// it must have, so that the file alone can be checked.
struct PlannedSale {
    int run = 0;
    int sale = 0;
    int persons = 1;
    int service = 0;
    int price = 0;
    int paid = 0;

    QString ticketNo() const;
    QString passengerName() const;
    // The texts the clerk's boxes hand to the own row, in ordinal order (the seat's place
    // is left empty: the allocation writes it).
    QStringList boxTexts() const;
};

// Run, sale, persons and service read back from a ticket number; empty when it is not one.
std::optional<PlannedSale> parseTicketNo(const QString& ticketNo);

// What a ticket database holds, checked without the program's own store code.
struct TableCheck {
    QString integrity; // PRAGMA integrity_check, "ok" when sound
    qint64 rows = 0;
    int sales = 0;             // sales with at least one row
    int complete = 0;          // own row and every companion row
    int ownMissing = 0;        // companion rows stored, own row not (a sale still pending)
    qint64 persons = 0;        // persons of complete sales
    QStringList problems;      // half-written rows, partial allocations, stray rows
    QMap<int, int> twiceSeats; // per service: seat numbers that came out more than once
    // Seats of a service (date, time, origin, destination, seat) on more than one row, as the
    // engine groups them, whatever the ticket numbers say.
    qint64 seatsTwiceSql = 0;
    qint64 holds = 0;                       // seats held by pending sales (belit_hold)
    qint64 holdRows = 0;                    // companion rows those holds track (belit_hold_row)
    QList<QPair<int, int>> ownMissingSales; // (run, sale)
    QList<QPair<int, int>> completeSales;   // (run, sale)
    QList<QPair<int, int>> allSales;        // (run, sale) of every sale with a row

    int twiceSeatsTotal() const;
};

// A ticket file, or a server database given by a test URI
// (postgresql:///DB?host=DIR&port=P&user=U).
TableCheck checkTable(const QString& path);
TableCheck checkTable(const store::Connection& where);

// A database of its own on the test server for one test, given the server's URI: its URI, or
// empty and `error` says why. Dropped again, with any session still on it, by dropServerDatabase.
QString createServerDatabase(const QString& serverUri, QString* error);
void dropServerDatabase(const QString& serverUri, const QString& databaseUri);

// The seed of a test's random sales and kills: FAULTS_SEED repeats a run; otherwise a new one,
// logged so that a failing run can be repeated.
quint32 runSeed();

} // namespace faults
