#pragma once

#include "shell/form.h"
#include "store/service_key.h"
#include "store/ticket_store.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

namespace Ui {
class Form5;
}

namespace passenger_list {

class CommandColumn;
class LinkedLists;

// The passenger list, `Form5`.
class PassengerListWindow final : public shell::Form {
    Q_OBJECT
public:
    explicit PassengerListWindow(QWidget* parent = nullptr);
    ~PassengerListWindow() override;

    // The stored row of the chosen line, if a line is chosen.
    std::optional<store::RowId> chosenRow() const;
    // The chosen line's ticket as stored now, for a button that acts on it. None, told to the
    // clerk, when no line is chosen or the ticket has left this service meanwhile (the lists
    // are read again then).
    std::optional<store::StoredRow> chosenTicket();
    // The window's connection, opened again if need be; null, told, when there is none.
    store::TicketStore* ticketStore();
    // The departure typed in the four boxes, as they stand.
    store::ServiceKey typedKey() const;
    // The connection as it stands, null while there is none; for suggestions, which must not
    // tell the clerk at every key.
    store::TicketStore* storeIfOpen() const { return m_store.get(); }
    // Lists the service again after a change, keeping the chosen ticket chosen.
    void refreshLists();
    // The service the lists show; none before a listing.
    const std::optional<store::ServiceKey>& listedService() const { return m_listedKey; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void listPassengers();
    // Fills the three lists with the service's rows; false, told, when they could not be read.
    bool fillLists(const store::ServiceKey& key);
    void back();
    void printForm();
    bool ensureStore();

    std::unique_ptr<Ui::Form5> m_ui;
    std::unique_ptr<store::TicketStore> m_store; // the window's connection, opened on load
    LinkedLists* m_lines = nullptr;
    std::unique_ptr<CommandColumn> m_commands;    // the buttons under the print button
    QList<store::RowId> m_rowIds;                 // the stored row of each listed line
    std::optional<store::ServiceKey> m_listedKey; // the service the lists show
    bool m_closing = false;
};

} // namespace passenger_list
