#pragma once

#include "service/sale.h"
#include "shell/form.h"
#include "store/row_cursor.h"
#include "store/ticket_store.h"

#include <QList>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace Ui {
class Form2;
}

namespace shell {
class TextBox;
} // namespace shell

namespace ticket_print {
struct PrintOutcome;
}

namespace sale {

// The sale window, `Form2`.
class SaleWindow final : public shell::Form {
    Q_OBJECT
public:
    explicit SaleWindow(QWidget* parent = nullptr);
    ~SaleWindow() override;

    // The clerk's exit with a sale being typed: the unsaved-sale question, in front.
    bool settleBeforeExit() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    enum class Leaving { Other, Persons, Remaining };

    // Handlers.
    void clearOnActivation();
    void newPassenger();
    void printForm();
    void back();
    void noteDate();
    void showSoldCount();
    void allocateSeats();
    // Leaving the price or paid box: an amount no sale has goes no further.
    void checkAmountOnLeaving(shell::TextBox* box, int column);
    // The seats the sale took, beside the persons box.
    void showSeats(const store::Allocation& allocation, int companions);
    // The departure's free seats cannot take the sale: say so, naming it and its free seats.
    void reportNoSeats(const store::Allocation& refused, const service::SaleTexts& typed);
    void updateTotal();
    void updateBalance();
    void saveOnLeaving();

    // Stores the pending sale as leaving the remaining box does; false when it stays pending.
    bool save(Leaving from);
    // With a ticket printer set: the stored sale's tickets, printed on their own thread.
    void printTickets(store::RowId ownRow);
    void ticketsPrinted(int job, const ticket_print::PrintOutcome& outcome);
    // Before the pending sale is left behind: ask, then store or drop it. False: stay.
    bool settlePending();
    bool discardPending();
    bool hasTypedSale() const;
    service::SaleTexts typedSale() const;

    void showCurrentRow();
    void setBoxesEditable(bool editable);
    bool ensureStore();
    // Both bars on the store's first row.
    void attachCursors();
    void reportStoreFailure(const store::StoreResult& result, Leaving from);
    // Focus the program moves (activation, back to a refused box) is not the clerk leaving a
    // box: no focus-lost handler runs for it.
    void moveFocusQuietly(QWidget* widget);

    // A box bound to a column of `Data1`.
    struct BoundBox {
        shell::TextBox* box;
        int column;
    };

    std::unique_ptr<Ui::Form2> m_ui;
    QList<BoundBox> m_bound; // in tab order
    // The window's connection, and the two bars' places on it; the sale being entered.
    std::unique_ptr<store::TicketStore> m_store;
    std::optional<store::RowCursor> m_data1Rows;
    std::optional<store::RowCursor> m_data2Rows;
    std::unique_ptr<service::Sale> m_sale;
    bool m_movingFocus = false;
    bool m_closing = false;
    bool m_hintShown = false; // the press-new-passenger hint, once until a sale starts
    QSet<int> m_printJobs;    // this window's tickets on their way to the printer
};

} // namespace sale
