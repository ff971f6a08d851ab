#pragma once

#include <QString>

namespace ticket_print {

struct TicketSettings;

// How a print went.
struct PrintOutcome {
    enum class Result {
        Printed,
        NoPrinter,   // no ticket printer set: nothing to do
        BadSetting,  // `printer=` not understood
        Unreachable, // the socket refused or timed out, or CUPS is not running
        Missing,     // no such queue
        Stopped,     // the queue is stopped or rejects jobs
        PaperOut,    // the queue reports no paper
        Failed,
    };
    Result result = Result::Printed;
    QString where;  // where it went, in English
    QString detail; // the system's own words, for logs
    bool ok() const { return result == Result::Printed; }
};

// What the clerk is told when tickets did not print.
QString persianReason(const PrintOutcome& outcome, const TicketSettings& settings);
// One line in English for stdout or a log.
QString englishReport(const PrintOutcome& outcome);

} // namespace ticket_print
