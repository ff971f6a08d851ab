#pragma once

#include "service/cash_report.h"

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;
class QTimer;

namespace shell {
class TextBox;
}

namespace cash {

// The cash window ("صندوق"): the open shift of this counter's clerk, its figures kept up to
// date, the opening float, X (print the figures), Z (count the cash, close the shift) and a Z
// printed again. Every figure comes from the service's one computation.
class CashWindow final : public QDialog {
    Q_OBJECT
public:
    CashWindow(std::function<store::TicketStore*()> store, QWidget* parent);

    const service::Shift& shift() const { return m_shift; }
    // The last report printed, as it was printed.
    const QString& printedText() const { return m_printed; }

    void refresh();
    void printX();
    void closeShift();
    void reprintZ();
    void saveFloat();

private:
    void print(const QString& text);

    std::function<store::TicketStore*()> m_store;
    service::Shift m_shift;
    QString m_printed;
    QLabel* m_heading;
    QLabel* m_figures;
    shell::TextBox* m_float;
    QTimer* m_live;
};

} // namespace cash
