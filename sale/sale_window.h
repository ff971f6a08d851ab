#pragma once

#include "shell/form.h"
#include "store/recordset.h"

#include <QList>
#include <QString>
#include <memory>

namespace Ui {
class Form2;
}

namespace shell {
class TextBox;
class DataControl;
} // namespace shell

namespace sale {

// The sale window, `Form2`.
class SaleWindow final : public shell::Form {
    Q_OBJECT
public:
    explicit SaleWindow(QWidget* parent = nullptr);
    ~SaleWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Leaving { Other, Persons, Remaining };

    // Handlers.
    void clearOnActivation();
    void newPassenger();
    void printForm();
    void back();
    void showSoldCount();
    void allocateSeats();
    void updateTotal();
    void updateBalance();
    void saveOnLeaving();

    // Stores the pending sale as leaving the remaining box does; false when it stays pending.
    bool save(Leaving from);
    // Before the pending sale is left behind: ask, then store or drop it. False: stay.
    bool settlePending();
    bool discardPending();
    bool hasTypedSale() const;

    void showCurrentRow();
    void setBoxesEditable(bool editable);
    bool ensureOpen(shell::DataControl* control);
    void reportStoreFailure(const store::StoreResult& result, Leaving from);
    void returnFocusTo(QWidget* box);

    // A box bound to a column of `Data1`.
    struct BoundBox {
        shell::TextBox* box;
        const char* column;
    };

    std::unique_ptr<Ui::Form2> m_ui;
    QList<BoundBox> m_bound; // in tab order
    // Companion rows stored for the pending sale, withdrawn when it is allocated again or dropped.
    QList<qint64> m_companions;
    bool m_showingRow = false;     // the boxes show a row: not an edit, the fare handlers hold back
    bool m_activating = false;     // the activation's own focus move is not the clerk leaving a box
    bool m_returningFocus = false; // focus sent back to a failed box is not the clerk leaving one
    bool m_saving = false;         // the stored row keeps the texts the clerk saw
    bool m_closing = false;
};

} // namespace sale
