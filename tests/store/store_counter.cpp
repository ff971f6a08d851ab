// A counter as a process of its own, for the tests of counters selling at once. It opens the
// ticket database named on its command line, says "ready", waits for a line on stdin, then
// sells SALES sales as a busy counter does: two persons on one departure, one on a second.
// Each sale that fails is one line on stdout; the exit code is 0 when every sale was stored.
//
//   store_counter DATABASE SALES

#include "store/ticket_store.h"

#include <QCoreApplication>
#include <QUuid>
#include <cstdio>
#include <iostream>
#include <string>

using namespace store;

namespace {

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: store_counter DATABASE SALES\n", stderr);
        return 2;
    }
    const Connection where = Connection::parse(QString::fromLocal8Bit(argv[1]));
    const int sales = QByteArray(argv[2]).toInt();
    OpenStatus status;
    const std::unique_ptr<TicketStore> store = openStore(where, &status);
    if (!store) {
        say(QStringLiteral("cannot open: ") + describeEnglish(status, where));
        return 1;
    }
    say(QStringLiteral("ready"));
    std::string go;
    std::getline(std::cin, go);
    int failed = 0;
    for (int i = 0; i < sales; ++i) {
        SaleSeats sale;
        sale.saleId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        sale.key = {QStringLiteral("1402/05/01"),
                    i % 3 ? QStringLiteral("08:30") : QStringLiteral("09:30"),
                    QStringLiteral("تهران"), QStringLiteral("مشهد")};
        sale.ticketNo = QString::number(i);
        sale.name = QStringLiteral("علی");
        sale.companions = i % 2;
        TicketRow own;
        own[From] = sale.key.from;
        own[Too] = sale.key.to;
        own[No] = sale.ticketNo;
        own[Name] = sale.name;
        own[Tedad] = 1.0 + sale.companions;
        own[Datee] = sale.key.date;
        own[Timee] = sale.key.time;
        Allocation result = store->allocateSeats(sale);
        if (result.ok())
            result = store->storeSale(sale, own);
        if (!result.ok()) {
            say(QStringLiteral("sale %1: %2 %3")
                    .arg(i)
                    .arg(errorName(result.status.error), result.status.detail));
            ++failed;
        }
    }
    return failed ? 1 : 0;
}
