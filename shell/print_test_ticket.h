#pragma once

namespace shell {

// `--print-test-ticket`: a sample ticket to the ticket printer the settings name, for setting
// a printer up; says on stdout where it went, or on stderr why not. Returns the exit code.
// Needs a QGuiApplication (the ticket is drawn), not a display.
int printTestTicketCommand();

// Does the command line ask for it? Decided before any application object exists.
bool isPrintTestTicket(int argc, char** argv);

} // namespace shell
