#pragma once

// The counter's cash: one computation over the journal gives a shift's figures, and from them
// the mid-shift look (X), the closing report (Z) and the day report.

#include "store/ticket_store.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace service {

struct CashFigures {
    qint64 ticketsSold = 0; // persons
    qint64 sales = 0;
    qint64 cancelled = 0;
    qint64 moved = 0;
    double fares = 0; // of the tickets sold
    double paidAtSale = 0;
    double paidLater = 0;
    double refunded = 0;
    double kept = 0;        // on cancellations
    double outstanding = 0; // what the shift's sales still owe
    double openingFloat = 0;

    double paid() const { return paidAtSale + paidLater; }
    double expectedCash() const { return openingFloat + paid() - refunded; }
    void add(const CashFigures& other);
    // Under the keys of the office's accounts (tickets_sold, paid_later, expected_cash …).
    QJsonObject json() const;
    static CashFigures fromJson(const QJsonObject& object);
    // Persian label and value, in the order a report shows them.
    QList<QPair<QString, QString>> lines() const;
};

// The figures of a run of one shift's entries (sold, cancelled, moved, paid, float; others are
// passed over). `groupChanges`: the paid, cancelled and withdrawn entries of the run's sales'
// groups up to the entry the figures stand at, for what those sales still owe. A sale withdrawn
// by then counts nowhere: the clerk was told it was not stored.
CashFigures cashFigures(const QList<store::JournalEntry>& entries,
                        const QList<store::JournalEntry>& groupChanges);

struct Shift {
    QString counter;
    QString clerk;
    qint64 previousClose = -1; // the clerk's close on the counter before it; -1: none
    qint64 close = -1;         // its Z report's number; -1 while open
    qint64 through = 0;        // the figures stand as of this entry
    QString opened;            // local time of its first entry; empty: nothing in it yet
    QString closed;            // local time of its Z
    CashFigures figures;
    std::optional<double> counted; // a closed shift's counted cash
    double difference() const { return counted ? *counted - figures.expectedCash() : 0; }
    QJsonObject json() const;
    static Shift fromReport(const store::JournalEntry& closed);
};

// The open shift of the clerk on the counter, as it stands now (X).
store::Result<Shift> openShift(store::TicketStore& store, const QString& counter,
                               const QString& clerk);
// Closes this process's clerk's shift on this counter with the counted cash (Z): the shift
// after the close `previousClose` (-1: the first), the one the clerk looked at. Closed by
// another counter meanwhile: Gone, and nothing is written.
store::Result<Shift> closeShift(store::TicketStore& store, double counted, qint64 previousClose);
// A stored Z report, by its number.
store::Result<Shift> zReport(store::TicketStore& store, qint64 number);

struct DayReport {
    QString day;
    QList<Shift> shifts; // each counter's shifts' entries of the day, in order of their first
    CashFigures total;
    QJsonObject json() const;
    QString text() const;
};
// Every counter's (or one counter's) shifts of a local day, yyyy-mm-dd: what they took in on
// that day.
store::Result<DayReport> dayReport(store::TicketStore& store, const QString& day,
                                   const QString& counter = {});

// A report as printed: X, Z, or a Z printed again ("نسخه دوم").
enum class ReportKind { X, Z, ZCopy };
QString reportText(const Shift& shift, ReportKind kind);

} // namespace service
