#pragma once

#include "sale/sale_window.h"
#include "shell/message_box.h"
#include "tests/sale/window_database.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>

class QLineEdit;
class QWidget;

namespace window_test {

// The sale window as form Form2, driven by clicks, typing and Tab as a clerk drives it. The
// window tests derive from it, after QObject.
class SaleWindowDriver {
protected:
    // The service and passenger the tests sell to.
    static inline const QString kDate = QStringLiteral("1499/05/01");
    static inline const QString kTime = QStringLiteral("08:30");
    static inline const QString kFrom = QString::fromUtf8("تهران");
    static inline const QString kTo = QString::fromUtf8("مشهد");
    static inline const QString kTicket = QStringLiteral("A-17");
    static inline const QString kName = QString::fromUtf8("علي رضايي");
    // The boxes of a sale, in tab order.
    static constexpr const char* kBoxes[] = {"Text1", "Text2", "Text3",  "Text4",  "Text5", "Text6",
                                             "Text7", "Text9", "Text10", "Text11", "Text12"};

    static QString shownTexts(const QList<shell::testing::ShownMessage>& shown);
    // Key by key, Persian letters and digits included. What a key sets off (a list of
    // suggestions opening or closing) is done before the next key, as between a clerk's keys.
    static void typeText(QWidget* widget, const QString& text);
    // For a _data function: the column "name" and a row for each box whose leaving stores, the
    // persons box and the remaining box.
    static void addSavingBoxRows();
    // A fresh ticket database, the window's store on it, the sale window as Form2 and the main
    // menu, to leave it for and come back from, as Form1; no answers preset, no message kept.
    // False when the database could not be made.
    bool openTickets();
    // The forms gone; true once the window has closed.
    bool closeForms();

    sale::SaleWindow* openSale();
    QLineEdit* box(const char* name) const;
    // A sale is being entered: the boxes take typing.
    bool selling() const;
    // What the boxes show, in tab order.
    QStringList boxTexts() const;
    void tab();
    // Types into the focused box and Tabs on.
    void typeAndTab(const QString& text);
    // Goes into the box and Tabs out of it again.
    void leave(const char* name);
    // Price, total and paid, each left by Tab: the focus is on the remaining box.
    void enterFareUpToRemaining(const QString& price, const QString& paid);

    std::unique_ptr<TicketDatabase> m_db;
    QPointer<sale::SaleWindow> m_window;
};

} // namespace window_test
