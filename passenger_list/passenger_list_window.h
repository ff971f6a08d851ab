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

class LinkedLists;

// The passenger list, `Form5`.
class PassengerListWindow final : public shell::Form {
    Q_OBJECT
public:
    explicit PassengerListWindow(QWidget* parent = nullptr);
    ~PassengerListWindow() override;

    // The stored row of the chosen line, if a line is chosen.
    std::optional<store::RowId> chosenRow() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void listPassengers();
    // Lists the service again after a change, keeping the chosen ticket chosen.
    void refreshLists();
    // Fills the three lists with the service's rows; false, told, when they could not be read.
    bool fillLists(const store::ServiceKey& key);
    void back();
    void printForm();
    bool ensureStore();

    std::unique_ptr<Ui::Form5> m_ui;
    std::unique_ptr<store::TicketStore> m_store; // the window's connection, opened on load
    LinkedLists* m_lines = nullptr;
    QList<store::RowId> m_rowIds;                 // the stored row of each listed line
    std::optional<store::ServiceKey> m_listedKey; // the service the lists show
    bool m_closing = false;
};

} // namespace passenger_list
