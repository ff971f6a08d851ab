#pragma once

#include "store/database.h"
#include "store/recordset.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace shell {

// A window's record cursor with its navigation bar: first, previous, next and last row,
// with the caption between them. The bar never takes the focus, so using it runs no
// focus-lost handler of the window's boxes.
class DataControl final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
public:
    explicit DataControl(QWidget* parent = nullptr);
    ~DataControl() override;

    store::Recordset& recordset();

    // Opens the cursor over the database setting (store::databasePath()), on the first row.
    store::OpenStatus open();

    QString caption() const;
    void setCaption(const QString& caption);

    // Asked before the bar moves the cursor; returning false keeps it where it is
    // (a window asks the clerk about a pending new row here).
    void setMoveGuard(std::function<bool()> guard);

protected:
    void resizeEvent(QResizeEvent* event) override;

signals:
    // The clerk moved the cursor with the bar (after the move).
    void navigated();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace shell
