/*
 * Puts the outcome of a print into words, in Persian for the clerk and in English for logs.
 * Neither function changes anything or asks the printer again. The Persian text names the printer
 * as the settings do, the English one as the outcome recorded it.
 */
#include "ticket_print/print_outcome.h"

#include "resources/ticket_texts.h"
#include "ticket_print/ticket_settings.h"

namespace ticket_print {

// The text set first serves the results without a case here: Failed, but also Printed, so call
// this only when ok() is false.
QString persianReason(const PrintOutcome& outcome, const TicketSettings& settings) {
    const char* text = texts::ticket::kPrintFailed;
    switch (outcome.result) {
    // Returned at once, because there is no printer name to fill in.
    case PrintOutcome::Result::NoPrinter:
        return QString::fromUtf8(texts::ticket::kNoTicketPrinter);
    case PrintOutcome::Result::Unreachable:
        text = texts::ticket::kPrinterUnreachable;
        break;
    case PrintOutcome::Result::BadSetting:
    case PrintOutcome::Result::Missing:
        text = texts::ticket::kPrinterMissing;
        break;
    case PrintOutcome::Result::Stopped:
        text = texts::ticket::kPrinterStopped;
        break;
    case PrintOutcome::Result::PaperOut:
        text = texts::ticket::kPaperOut;
        break;
    default:
        break;
    }
    return QString::fromUtf8(text).arg(settings.printer.text);
}

QString englishReport(const PrintOutcome& outcome) {
    switch (outcome.result) {
    case PrintOutcome::Result::Printed:
        return QStringLiteral("printed on %1").arg(outcome.where);
    case PrintOutcome::Result::NoPrinter:
        return QStringLiteral("no ticket printer is set ([tickets] printer= in the settings)");
    case PrintOutcome::Result::BadSetting:
        return QStringLiteral("the ticket printer setting '%1' is not socket://HOST:PORT, "
                              "raw:QUEUE or a queue name")
            .arg(outcome.where);
    case PrintOutcome::Result::Unreachable:
        // Both values go in with one arg call, so percent signs in the first are not taken for
        // places to fill by the second.
        return QStringLiteral("%1 cannot be reached: %2").arg(outcome.where, outcome.detail);
    case PrintOutcome::Result::Missing:
        return QStringLiteral("%1 does not exist").arg(outcome.where);
    case PrintOutcome::Result::Stopped:
        return QStringLiteral("%1 is stopped or rejects jobs").arg(outcome.where);
    case PrintOutcome::Result::PaperOut:
        return QStringLiteral("%1 is out of paper").arg(outcome.where);
    // Listed instead of a default, so that a compiler can warn when a new result has no case.
    case PrintOutcome::Result::Failed:
        break;
    }
    return QStringLiteral("printing on %1 failed: %2").arg(outcome.where, outcome.detail);
}

} // namespace ticket_print
