// A counter without a window that changes stored tickets, for the store tests that need
// several processes (or one to kill) on one ticket database.
//
//   ticket-changer DATABASE cancel ID
//       cancels ticket ID (10 % kept); says "cancelled <entry> <refund>" or "error <code>"
//   ticket-changer DATABASE busy DATE TIME FROM TO IDS SALES
//       moves each ticket of IDS (comma-separated) onto the departure, with a 2-person sale
//       there after each move and then SALES more; says "moved <id> <seat>", "sold <seat>",
//       "error <code> <detail>", then "done"
//
// Every command first says "ready" and waits for a line on stdin, so that the test can start
// several at once.

#include "store/ticket_store.h"

#include <QCoreApplication>
#include <QTextStream>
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

QString error(const store::StoreResult& status) {
    QString detail = status.detail;
    detail.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QStringLiteral("error %1 %2").arg(store::errorName(status.error), detail);
}

store::Refund tenPercent(const store::CancelFacts& facts) {
    store::Refund refund;
    refund.keptPercent = 10;
    refund.refunded = facts.paidShare - facts.price * 0.1;
    return refund;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    store::setBusyTimeoutMs(20000);
    const store::Connection where = store::Connection::parse(args.at(1));
    store::OpenStatus opened;
    std::unique_ptr<store::TicketStore> tickets = store::openStore(where, &opened);
    if (!tickets) {
        say(QStringLiteral("error open ") + opened.detail);
        return 2;
    }
    say(QStringLiteral("ready"));
    std::string go;
    std::getline(std::cin, go);

    const QString command = args.at(2);
    if (command == QLatin1String("cancel") && args.size() == 4) {
        const store::CancelOutcome outcome =
            tickets->cancelTicket(args.at(3).toLongLong(), tenPercent, QStringLiteral("test"));
        say(outcome.ok()
                ? QStringLiteral("cancelled %1 %2").arg(outcome.entry).arg(outcome.refund.refunded)
                : error(outcome.status));
        return 0;
    }
    if (command == QLatin1String("busy") && args.size() == 9) {
        const store::ServiceKey key{args.at(3), args.at(4), args.at(5), args.at(6)};
        const auto sell = [&] {
            const store::SaleSeats sale{QUuid::createUuid().toString(QUuid::WithoutBraces), key,
                                        QStringLiteral("7"), QStringLiteral("busy"), 1};
            store::TicketRow own;
            own[store::From] = key.from;
            own[store::Too] = key.to;
            own[store::Datee] = key.date;
            own[store::Timee] = key.time;
            own[store::No] = sale.ticketNo;
            own[store::Name] = sale.name;
            own[store::Tedad] = 2.0;
            const store::Allocation seats = tickets->allocateSeats(sale);
            const store::Allocation stored = seats.ok() ? tickets->storeSale(sale, own) : seats;
            say(stored.ok() ? QStringLiteral("sold %1").arg(stored.ownSeat) : error(stored.status));
        };
        for (const QString& id : args.at(7).split(u',', Qt::SkipEmptyParts)) {
            const store::MoveOutcome moved =
                tickets->moveTicket(id.toLongLong(), key, QStringLiteral("test"));
            say(moved.ok() ? QStringLiteral("moved %1 %2").arg(id).arg(moved.seat)
                           : error(moved.status));
            sell();
        }
        for (int i = 0; i < args.at(8).toInt(); ++i)
            sell();
        say(QStringLiteral("done"));
        return 0;
    }
    return 2;
}
