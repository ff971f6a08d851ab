/*
 * Delivers tickets to a printer by one of three routes and reports the result as a PrintOutcome.
 * printTickets picks the route from the parsed address: a socket and a raw queue get the same
 * ESC/POS bytes made from rendered images, while a driver queue has the tickets painted on pages.
 * Both queue routes ask checkQueue first and return its outcome if it is not ok.
 */
#include "ticket_print/ticket_sinks.h"

#include "ticket_print/escpos.h"
#include "ticket_print/ticket.h"
#include "ticket_print/ticket_drawing.h"
#include "ticket_print/ticket_settings.h"

#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTcpSocket>

#include <cups/cups.h>

namespace ticket_print {

namespace {

// The connect limit also bounds the wait for closing. The write limit applies to each wait, not to
// the whole transfer, so a slow printer that keeps taking bytes is not cut off.
constexpr int kConnectMs = 3000;
constexpr int kWriteMs = 10000;

PrintOutcome outcome(PrintOutcome::Result result, const QString& where, const QString& detail) {
    return {result, where, detail};
}

QString queuePlace(const QString& queue) {
    return QStringLiteral("CUPS queue %1").arg(queue);
}

// CUPS keeps only the latest request's error, so this must be read before the next CUPS request.
QString cupsError() {
    return QString::fromLocal8Bit(cupsLastErrorString());
}

} // namespace

PrintOutcome sendToSocket(const QString& host, quint16 port, const QByteArray& bytes) {
    const QString where = QStringLiteral("socket://%1:%2").arg(host).arg(port);
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(kConnectMs))
        return outcome(PrintOutcome::Result::Unreachable, where, socket.errorString());
    // write() only fills Qt's buffer; with no event loop running here, the waits below are what
    // push the bytes out. A failure midway may leave some of the tickets already printed.
    socket.write(bytes);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(kWriteMs))
            return outcome(PrintOutcome::Result::Failed, where, socket.errorString());
    }
    socket.disconnectFromHost();
    // The close may already be complete, and then there is nothing to wait for. A printer slow to
    // close does not change the outcome, as the bytes have left the buffer by now.
    if (socket.state() != QAbstractSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectMs);
    return outcome(PrintOutcome::Result::Printed, where, {});
}

PrintOutcome checkQueue(const QString& queue) {
    const QString where = queuePlace(queue);
    const QByteArray name = queue.toUtf8();
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), nullptr);
    if (!dest) {
        // A null destination means either an unknown queue or a scheduler that did not answer; the
        // last error tells them apart.
        const bool noScheduler = cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE ||
                                 cupsLastError() == IPP_STATUS_ERROR_INTERNAL;
        return outcome(noScheduler ? PrintOutcome::Result::Unreachable
                                   : PrintOutcome::Result::Missing,
                       where, cupsError());
    }
    // An option the queue does not report becomes a null QString, which matches none of the tests
    // below and so does not block printing. The text is copied, which lets dest be freed before it
    // is used.
    const auto option = [dest](const char* key) {
        return QString::fromUtf8(cupsGetOption(key, dest->num_options, dest->options));
    };
    const QString state = option("printer-state");
    const QString accepting = option("printer-is-accepting-jobs");
    const QString reasons = option("printer-state-reasons");
    cupsFreeDests(1, dest);
    // 5 is IPP's "stopped": jobs would wait, unprinted, until someone starts the queue.
    if (state == QLatin1String("5") || accepting == QLatin1String("false"))
        return outcome(PrintOutcome::Result::Stopped, where, reasons);
    // The reasons are a comma-separated list whose keywords may carry a suffix, such as
    // "media-empty-warning", hence a search within the text and not a comparison.
    if (reasons.contains(QLatin1String("media-empty")) ||
        reasons.contains(QLatin1String("media-needed")))
        return outcome(PrintOutcome::Result::PaperOut, where, reasons);
    return outcome(PrintOutcome::Result::Printed, where, {});
}

PrintOutcome sendToRawQueue(const QString& queue, const QByteArray& bytes) {
    PrintOutcome checked = checkQueue(queue);
    if (!checked.ok())
        return checked;
    const QString where = queuePlace(queue);
    const QByteArray name = queue.toUtf8();
    const int job = cupsCreateJob(CUPS_HTTP_DEFAULT, name.constData(), "tickets", 0, nullptr);
    if (job == 0)
        return outcome(PrintOutcome::Result::Failed, where, cupsError());
    // The final 1 marks this as the job's last document, so CUPS need not wait for more.
    // HTTP_STATUS_CONTINUE means that the server is ready for further data.
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, name.constData(), job, "tickets", CUPS_FORMAT_RAW,
                          1) != HTTP_STATUS_CONTINUE ||
        cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.constData(), size_t(bytes.size())) !=
            HTTP_STATUS_CONTINUE) {
        // The error is saved first, because finishing and cancelling are requests that would
        // replace it. The cancel keeps a partly sent job from staying in the queue.
        const QString detail = cupsError();
        cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData());
        cupsCancelJob2(CUPS_HTTP_DEFAULT, name.constData(), job, 0);
        return outcome(PrintOutcome::Result::Failed, where, detail);
    }
    if (cupsFinishDocument(CUPS_HTTP_DEFAULT, name.constData()) != IPP_STATUS_OK)
        return outcome(PrintOutcome::Result::Failed, where, cupsError());
    return outcome(PrintOutcome::Result::Printed, where, QStringLiteral("job %1").arg(job));
}

PrintOutcome printOnDriverQueue(const QString& queue, const QList<Ticket>& tickets,
                                const TicketSettings& settings) {
    PrintOutcome checked = checkQueue(queue);
    if (!checked.ok())
        return checked;
    const QString where = queuePlace(queue);
    const QPrinterInfo info = QPrinterInfo::printerInfo(queue);
    if (info.isNull())
        return outcome(PrintOutcome::Result::Missing, where, {});

    // All pages share one size, so the tallest ticket sets it; without a painter drawTicket only
    // measures.
    int heightDots = 0;
    for (const Ticket& ticket : tickets)
        heightDots = std::max(heightDots, drawTicket(nullptr, ticket, settings));
    // 576 dots at 8 a millimetre make 72 mm of width; a height of 1200 dots makes 150 mm.
    const QSizeF ticketMm(kTicketWidthDots / kDotsPerMm, heightDots / kDotsPerMm);
    // A roll as wide as the ticket and 4 mm on each side, where the driver takes any length.
    const bool roll = settings.paper == Paper::Roll80 && info.supportsCustomPageSizes();
    // With 150 mm of ticket the roll page is 80 by 158 mm. A roll setting falls back to A6 when
    // the driver takes no custom sizes.
    const QPageSize page = roll
                               ? QPageSize(QSizeF(80, ticketMm.height() + 8), QPageSize::Millimeter,
                                           QStringLiteral("Ticket"), QPageSize::ExactMatch)
                               : QPageSize(QPageSize::A6);

    QPrinter printer(info, QPrinter::HighResolution);
    // Full page and zero margins put the painter's origin at the paper's edge, from which the 4 mm
    // offsets below are counted.
    printer.setFullPage(true);
    printer.setPageSize(page);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    printer.setDocName(QStringLiteral("tickets"));
    QPainter painter;
    if (!painter.begin(&printer))
        return outcome(PrintOutcome::Result::Failed, where, QStringLiteral("no page"));
    // A 72 by 150 mm ticket on A6 (105 by 148 mm) gives 97/72 in width and 140/150 in height, so
    // fit is about 0.93. On its own roll page both ratios are 1.
    const QSizeF pageMm = printer.pageLayout().fullRect(QPageLayout::Millimeter).size();
    // On a sheet, the ticket shrinks only when it would not fit.
    const double fit = std::min(
        {1.0, (pageMm.width() - 8) / ticketMm.width(), (pageMm.height() - 8) / ticketMm.height()});
    // Device pixels for each ticket dot: at 600 dots per inch, 600 / 25.4 / 8, about 2.95.
    const double dotsToDevice = printer.resolution() / 25.4 / kDotsPerMm;
    bool first = true;
    for (const Ticket& ticket : tickets) {
        // begin() has already opened the first page, so a new one is asked for only between
        // tickets.
        if (!first && !printer.newPage())
            return outcome(PrintOutcome::Result::Failed, where, QStringLiteral("no new page"));
        first = false;
        // Saving and restoring keeps one ticket's shift and scale from adding to the next one's.
        painter.save();
        const double mmToDevice = printer.resolution() / 25.4;
        // The shift comes before the scale, so it is in unscaled device pixels: centred across the
        // page and 4 mm from the top.
        painter.translate((pageMm.width() - ticketMm.width() * fit) / 2 * mmToDevice,
                          4 * mmToDevice);
        painter.scale(dotsToDevice * fit, dotsToDevice * fit);
        drawTicket(&painter, ticket, settings);
        painter.restore();
    }
    // Ending the painter closes the job, so a failure may show only here, after all pages were
    // drawn.
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        return outcome(PrintOutcome::Result::Failed, where, QStringLiteral("the driver refused"));
    return outcome(PrintOutcome::Result::Printed, where, {});
}

PrintOutcome printTickets(const QList<Ticket>& tickets, const TicketSettings& settings) {
    const PrinterAddress& printer = settings.printer;
    switch (printer.kind) {
    case PrinterAddress::Kind::None:
        return outcome(PrintOutcome::Result::NoPrinter, {}, {});
    case PrinterAddress::Kind::Invalid:
        return outcome(PrintOutcome::Result::BadSetting, printer.text, {});
    case PrinterAddress::Kind::DriverQueue:
        return printOnDriverQueue(printer.queue, tickets, settings);
    // Both kinds leave the switch to share the rendering below; the other kinds have returned
    // before any image is made.
    case PrinterAddress::Kind::Socket:
    case PrinterAddress::Kind::RawQueue:
        break;
    }
    QList<QImage> images;
    for (const Ticket& ticket : tickets)
        images << renderTicket(ticket, settings);
    // All the images go into one byte stream, so the tickets travel in a single connection or CUPS
    // job.
    const QByteArray bytes = escPosTickets(images);
    if (printer.kind == PrinterAddress::Kind::Socket)
        return sendToSocket(printer.host, printer.port, bytes);
    return sendToRawQueue(printer.queue, bytes);
}

} // namespace ticket_print
