// The printed ticket: drawing one and encoding it for a receipt printer, and what printing a
// sale's tickets adds before the clerk can type the next sale (a fake receipt printer on a
// local socket; a ticket file in a temporary folder).

#include "bench/bench_databases.h"
#include "service/sale.h"
#include "store/ticket_store.h"
#include "tests/ticket_print/receipt_printer_fake.h"
#include "ticket_print/escpos.h"
#include "ticket_print/print_queue.h"
#include "ticket_print/ticket.h"
#include "ticket_print/ticket_drawing.h"
#include "ticket_print/ticket_settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

namespace {

ticket_print::TicketSettings officeSettings(const QString& printer) {
    ticket_print::TicketSettings settings;
    settings.printer = ticket_print::parsePrinter(printer);
    settings.office = QStringLiteral("تعاوني مسافربري شماره يک");
    settings.terminal = QStringLiteral("پايانه جنوب");
    settings.footer = {QStringLiteral("استرداد تا يک ساعت پيش از حرکت"),
                       QStringLiteral("021-5555 1234")};
    return settings;
}

// One ticket drawn at 203 dpi, made 1-bit and encoded as ESC/POS: the printing thread's work
// per passenger.
void DrawAndEncode(benchmark::State& state) {
    const ticket_print::TicketSettings settings = officeSettings(QString());
    ticket_print::Ticket ticket = ticket_print::sampleTicket();
    ticket.duplicate = state.range(0) != 0;
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QImage image = ticket_print::renderTicket(ticket, settings);
        const QByteArray encoded = ticket_print::escPosTickets({image});
        bytes = encoded.size();
        benchmark::DoNotOptimize(encoded.constData());
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(DrawAndEncode)->ArgName("reprint")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A 3-person sale stored through service::Sale, then what the sale window does after the save
// when a ticket printer is set: read the settings, read the sale's three tickets back and hand
// them to the printing thread. The clerk types the next sale when this returns; `printed` is
// how long the tickets then took to reach the printer.
void SaleWithPrinting(benchmark::State& state) {
    const bool printing = state.range(0) != 0;
    bench::Databases databases;
    QString error;
    const store::Connection where = databases.create(false, QStringLiteral("print"), &error);
    store::OpenStatus status;
    const std::unique_ptr<store::TicketStore> tickets =
        where.isValid() ? store::openStore(where, &status) : nullptr;
    if (!tickets) {
        state.SkipWithError(qPrintable(error + status.detail));
        return;
    }
    ticket_test::FakeReceiptPrinter printer;
    QTemporaryDir dir;
    QSettings file(dir.filePath(QStringLiteral("ticket-office.conf")), QSettings::IniFormat);
    file.setValue(QStringLiteral("tickets/printer"), printing ? printer.address() : QString());
    file.sync();

    ticket_print::PrintQueue& queue = ticket_print::PrintQueue::instance();
    QElapsedTimer sincePrint;
    double printedMs = 0;
    int printedJobs = 0;
    QObject::connect(&queue, &ticket_print::PrintQueue::finished, &printer, [&] {
        printedMs += double(sincePrint.nsecsElapsed()) / 1e6;
        ++printedJobs;
    });
    int sale = 0;
    for (auto _ : state) {
        const service::SaleTexts texts{{QStringLiteral("1403/01/01"),
                                        QStringLiteral("%1:00").arg(sale / 10),
                                        QStringLiteral("تهران"), QStringLiteral("مشهد")},
                                       QStringLiteral("B-%1").arg(sale++),
                                       QStringLiteral("علي رضايي"),
                                       QStringLiteral("3"),
                                       QStringLiteral("450000"),
                                       QStringLiteral(" 1350000"),
                                       QStringLiteral("1000000"),
                                       QStringLiteral(" 350000")};
        service::Sale entry(*tickets);
        if (!entry.allocate(texts).ok()) {
            state.SkipWithError("allocation failed");
            break;
        }
        const store::Allocation stored = entry.store(texts);
        if (!stored.ok()) {
            state.SkipWithError("store failed");
            break;
        }
        const ticket_print::TicketSettings settings = ticket_print::readTicketSettings(file);
        if (settings.printsTickets()) {
            const auto sold = ticket_print::saleTickets(*tickets, stored.ownRow);
            sincePrint.start();
            queue.submit(sold.value, settings, where);
        }
        // Not timed: the printer and the answers, between one sale and the next.
        state.PauseTiming();
        if (printing)
            queue.waitForIdle();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    if (printing && printedJobs > 0)
        state.counters["printed_ms"] = printedMs / printedJobs;
}
BENCHMARK(SaleWithPrinting)->ArgName("printing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Drawing needs fonts, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
