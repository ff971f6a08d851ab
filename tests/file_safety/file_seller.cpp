// A counter without windows, for the file-safety tests to drive and kill: it sells through
// service::Sale on one ticket file and says on stdout what it stored, one line per sale.
//
//   file_seller PATH            prints "open", or "cannot-open <why>" and exits 2
//   stdin "sell TICKET N"       one sale of N persons: "stored TICKET N SEAT" or
//                               "refused TICKET ERROR DETAIL"
//   stdin "loop PREFIX N"       sells PREFIX1, PREFIX2, ... until one is refused; a refusal
//                               that names tickets no file keeps is followed by
//                               "unsaved NAME; NAME ..."
//   stdin "limit BYTES"         no file grows past BYTES from now on, as on a full disk:
//                               "limited"
//   stdin "hold TICKET N"       leaves the persons box of a sale of N persons and keeps it
//                               pending: "held TICKET N SEAT" or "refused TICKET ERROR DETAIL"
//   stdin "quit"                closes the file, prints "closed", exits 0

#include "tests/file_safety/ticket_files.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/resource.h>

namespace {

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// True when stored.
bool sellOne(store::TicketStore& store, const QString& ticket, int persons) {
    const store::Allocation sold = file_safety::sell(store, ticket, persons);
    if (sold.ok()) {
        say(QStringLiteral("stored %1 %2 %3").arg(ticket).arg(persons).arg(sold.ownSeat));
        return true;
    }
    say(QStringLiteral("refused %1 %2 %3")
            .arg(ticket, store::errorName(sold.status.error), sold.status.detail));
    if (!sold.status.unsaved.isEmpty())
        say(QStringLiteral("unsaved ") + sold.status.unsaved.join(QStringLiteral("; ")));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: file_seller PATH\n", stderr);
        return 1;
    }
    store::OpenStatus status;
    std::unique_ptr<store::TicketStore> ticketStore =
        store::openStore(store::Connection::file(QString::fromLocal8Bit(argv[1])), &status);
    if (!ticketStore) {
        say(QStringLiteral("cannot-open %1").arg(status.detail));
        return 2;
    }
    say(QStringLiteral("open"));
    std::unique_ptr<service::Sale> pending;
    std::string line;
    while (std::getline(std::cin, line)) {
        const QStringList words = QString::fromStdString(line).split(QLatin1Char(' '));
        if (words.value(0) == QLatin1String("quit"))
            break;
        const int persons = words.value(2).toInt();
        if (words.value(0) == QLatin1String("sell")) {
            sellOne(*ticketStore, words.value(1), persons);
        } else if (words.value(0) == QLatin1String("hold")) {
            pending = std::make_unique<service::Sale>(*ticketStore);
            const store::Allocation held =
                pending->allocate(file_safety::saleTexts(words.value(1), persons));
            say(held.ok() ? QStringLiteral("held %1 %2 %3")
                                .arg(words.value(1))
                                .arg(persons)
                                .arg(held.ownSeat)
                          : QStringLiteral("refused %1 %2 %3")
                                .arg(words.value(1), store::errorName(held.status.error),
                                     held.status.detail));
        } else if (words.value(0) == QLatin1String("limit")) {
            // A write past the limit then fails as on a full disk instead of ending the process.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit = {};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = words.value(1).toULongLong();
            say(setrlimit(RLIMIT_FSIZE, &limit) == 0 ? QStringLiteral("limited")
                                                     : QStringLiteral("not limited"));
        } else if (words.value(0) == QLatin1String("loop")) {
            for (int n = 1; sellOne(*ticketStore, words.value(1) + QString::number(n), persons);
                 ++n) {
            }
        }
    }
    pending.reset();
    ticketStore.reset();
    say(QStringLiteral("closed"));
    return 0;
}
