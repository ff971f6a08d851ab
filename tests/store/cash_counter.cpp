// A counter without a window that sells and changes tickets and takes money at random, for the
// cash tests that need several counters on one ticket database.
//
//   cash-counter DATABASE COUNTER CLERK random SEED STEPS
//       a random history on three departures; ends by closing its shift; says "done"
//   cash-counter DATABASE COUNTER CLERK close PREVIOUS COUNTED
//       closes the shift after the Z numbered PREVIOUS; says "closed <z>" or "gone"
//   cash-counter DATABASE COUNTER CLERK pay TICKET AMOUNT
//       pays AMOUNT of the ticket's balance, never more than owed; says "paid <entry>" or
//       "refused"
//
// Every command first says "ready" and waits for a line on stdin, so that the test can start
// several at once.

#include "service/cash_report.h"
#include "store/ticket_store.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QUuid>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

void say(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

store::ServiceKey departure(int which) {
    return {QStringLiteral("1403/05/01"), QStringLiteral("0%1:30").arg(which + 7),
            QStringLiteral("تهران"), QStringLiteral("مشهد")};
}

store::Refund tenPercent(const store::CancelFacts& facts) {
    store::Refund refund;
    refund.keptPercent = 10;
    refund.refunded = facts.paidShare - facts.price * 0.1;
    return refund;
}

void sell(store::TicketStore& tickets, QRandomGenerator& random) {
    const int persons = 1 + int(random.bounded(3));
    const double price = random.bounded(2) ? 250 : 100;
    const double total = price * persons;
    const double paid = double(random.bounded(int(total) + 1));
    const store::SaleSeats sale{QUuid::createUuid().toString(QUuid::WithoutBraces),
                                departure(int(random.bounded(3))), QStringLiteral("7"),
                                QStringLiteral("مسافر"), persons - 1};
    store::TicketRow own;
    own[store::From] = sale.key.from;
    own[store::Too] = sale.key.to;
    own[store::No] = sale.ticketNo;
    own[store::Name] = sale.name;
    own[store::Tedad] = double(persons);
    own[store::Money] = price;
    own[store::Total] = total;
    own[store::Pay] = paid;
    own[store::Mand] = total - paid;
    own[store::Datee] = sale.key.date;
    own[store::Timee] = sale.key.time;
    if (tickets.allocateSeats(sale).ok())
        (void)tickets.storeSale(sale, own);
}

// A stored ticket of the three departures, any counter's; -1 when none.
store::StoredRow anyTicket(store::TicketStore& tickets, QRandomGenerator& random) {
    QList<store::StoredRow> rows;
    for (int which = 0; which < 3; ++which)
        (void)tickets.visitService(departure(which),
                                   [&](const store::StoredRow& row) { rows << row; });
    return rows.isEmpty() ? store::StoredRow() : rows.at(int(random.bounded(rows.size())));
}

void randomStep(store::TicketStore& tickets, QRandomGenerator& random, qint64* previousClose) {
    const int what = int(random.bounded(100));
    if (what < 40) {
        sell(tickets, random);
    } else if (what < 55) {
        const store::StoredRow row = anyTicket(tickets, random);
        if (row.id >= 0)
            (void)tickets.cancelTicket(row.id, tenPercent, QStringLiteral("random"));
    } else if (what < 65) {
        const store::StoredRow row = anyTicket(tickets, random);
        if (row.id >= 0)
            (void)tickets.moveTicket(row.id, departure(int(random.bounded(3))),
                                     QStringLiteral("random"));
    } else if (what < 85) {
        const store::StoredRow row = anyTicket(tickets, random);
        if (row.id >= 0) {
            const bool over = random.bounded(5) == 0;
            (void)tickets.payBalance(row.id, 1 + double(random.bounded(120)),
                                     over ? store::TicketStore::Overpay::Confirmed
                                          : store::TicketStore::Overpay::Refuse);
        }
    } else if (what < 92) {
        (void)tickets.recordFloat(double(random.bounded(5000)));
    } else {
        const store::Result<service::Shift> closed =
            service::closeShift(tickets, double(random.bounded(3000)), *previousClose);
        if (closed.ok())
            *previousClose = closed.value.close;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 7)
        return 2;
    store::setBusyTimeoutMs(30000);
    store::setCounterName(args.at(2));
    store::setClerk(args.at(3));
    store::OpenStatus opened;
    std::unique_ptr<store::TicketStore> tickets =
        store::openStore(store::Connection::parse(args.at(1)), &opened);
    if (!tickets) {
        say(QStringLiteral("error open ") + opened.detail);
        return 2;
    }
    say(QStringLiteral("ready"));
    std::string go;
    std::getline(std::cin, go);
    const QString command = args.at(4);
    if (command == QLatin1String("random")) {
        QRandomGenerator random(args.at(5).toUInt());
        const int steps = args.at(6).toInt();
        const store::Result<service::Shift> open =
            service::openShift(*tickets, store::counterName(), store::clerk());
        qint64 previousClose = open.value.previousClose;
        for (int step = 0; step < steps; ++step)
            randomStep(*tickets, random, &previousClose);
        const store::Result<service::Shift> last =
            service::closeShift(*tickets, 1000, previousClose);
        say(last.ok() ? QStringLiteral("done") : QStringLiteral("error ") + last.status.detail);
        return last.ok() ? 0 : 1;
    }
    if (command == QLatin1String("close")) {
        const store::Result<service::Shift> closed =
            service::closeShift(*tickets, args.at(6).toDouble(), args.at(5).toLongLong());
        if (closed.ok())
            say(QStringLiteral("closed %1").arg(closed.value.close));
        else
            say(closed.status.error == store::StoreError::Gone
                    ? QStringLiteral("gone")
                    : QStringLiteral("error ") + closed.status.detail);
        return 0;
    }
    if (command == QLatin1String("pay")) {
        const store::PaymentOutcome paid = tickets->payBalance(
            args.at(5).toLongLong(), args.at(6).toDouble(), store::TicketStore::Overpay::Refuse);
        if (paid.ok())
            say(QStringLiteral("paid %1").arg(paid.entry));
        else
            say(paid.status.error == store::StoreError::BadValue
                    ? QStringLiteral("refused")
                    : QStringLiteral("error ") + paid.status.detail);
        return 0;
    }
    return 2;
}
