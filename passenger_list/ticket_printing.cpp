/*
 * Prints a single stored ticket again, or a departure's full manifest, for the passenger list
 * window. Both paths take the selection from the window, read the data again through its ticket
 * store and stop with an error message if that read fails. A reprint goes to the shared print
 * queue and its result arrives later through a signal, while a manifest is handed straight to the
 * page printing helper.
 */
#include "passenger_list/ticket_printing.h"

#include "console/database_setting.h"
#include "passenger_list/passenger_list_window.h"
#include "resources/list_texts.h"
#include "resources/texts.h"
#include "resources/ticket_texts.h"
#include "shell/message_box.h"
#include "shell/note.h"
#include "shell/printing.h"
#include "store/ticket_store.h"
#include "ticket_print/manifest.h"
#include "ticket_print/print_queue.h"
#include "ticket_print/ticket.h"
#include "ticket_print/ticket_settings.h"

#include <QPointer>
#include <QPushButton>
#include <QSettings>

namespace passenger_list {

namespace {

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Reads the settings at each call and keeps no copy here. The same name serves QSettings as both
// organization and application.
ticket_print::TicketSettings ticketSettings() {
    const QSettings file(QString::fromLatin1(console::kSettingsName),
                         QString::fromLatin1(console::kSettingsName));
    return ticket_print::readTicketSettings(file);
}

void showError(QWidget* parent, const QString& what) {
    shell::messageBox(parent, what, shell::kStyleError, text(texts::kErrorTitle));
}

} // namespace

void reprintChosenTicket(PassengerListWindow& list) {
    const ticket_print::TicketSettings settings = ticketSettings();
    if (!settings.printsTickets()) {
        showError(&list, text(texts::ticket::kNoTicketPrinter));
        return;
    }
    const std::optional<store::StoredRow> chosen = list.chosenTicket();
    // With no ticket chosen the store is never asked for, so one null check covers both cases and
    // the function ends without a message.
    store::TicketStore* tickets = chosen ? list.ticketStore() : nullptr;
    if (!tickets)
        return;
    const store::Result<ticket_print::Ticket> ticket =
        ticket_print::storedTicket(*tickets, chosen->id);
    if (!ticket.ok()) {
        showError(&list, text(texts::list::kReadFailed));
        return;
    }
    ticket_print::PrintQueue& queue = ticket_print::PrintQueue::instance();
    const int job = queue.submit({ticket.value}, settings, tickets->connection());
    // The answer comes when the printer has taken the ticket; the window may be gone by then.
    auto* waiting = new QObject(&list);
    // The window owns the waiting object, so closing the window destroys it and Qt drops the
    // connection before the captured list reference can dangle. Settings are captured by copy
    // because the local is gone when the signal comes.
    QObject::connect(&queue, &ticket_print::PrintQueue::finished, waiting,
                     [&list, waiting, job, settings](int done, const QList<ticket_print::Ticket>&,
                                                     const ticket_print::PrintOutcome& outcome) {
                         // The queue is shared, so results of other jobs arrive here too and are
                         // passed over.
                         if (done != job)
                             return;
                         // Ends the connection once this job is answered; otherwise each reprint
                         // would leave a listener until the window closes.
                         waiting->deleteLater();
                         if (outcome.ok()) {
                             auto* button =
                                 list.findChild<QPushButton*>(QStringLiteral("Command8"));
                             // Without the button, the note is attached to the window itself.
                             shell::showNote(button ? static_cast<QWidget*>(button) : &list,
                                             text(texts::ticket::kTicketPrinted));
                         } else {
                             showError(&list, ticket_print::persianReason(outcome, settings));
                         }
                     });
}

void printDepartureManifest(PassengerListWindow& list) {
    const std::optional<store::ServiceKey> key = list.listedService();
    if (!key) {
        showError(&list, text(texts::ticket::kNothingListed));
        return;
    }
    store::TicketStore* tickets = list.ticketStore();
    if (!tickets)
        return;
    ticket_print::Manifest manifest;
    manifest.office = ticketSettings().office;
    manifest.key = *key;
    // As stored now, every passenger: not only the lines the lists show.
    const store::StoreResult read = tickets->visitService(
        *key, [&manifest](const store::StoredRow& row) { manifest.rows << row; });
    // Rows gathered before a failure are discarded, so a partial manifest is never printed.
    if (!read.ok()) {
        showError(&list, text(texts::list::kReadFailed));
        return;
    }
    shell::printPages(&list, [&manifest](QPrinter& printer) {
        return ticket_print::printManifest(printer, manifest);
    });
}

} // namespace passenger_list
