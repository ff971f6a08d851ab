#include "shell/data_control.h"
namespace shell {
struct DataControl::Private {
    store::Recordset recordset;
    QString caption;
};
DataControl::DataControl(QWidget* parent) : QWidget(parent), d(std::make_unique<Private>()) {}
DataControl::~DataControl() = default;
store::Recordset& DataControl::recordset() { return d->recordset; }
store::OpenStatus DataControl::open() { return d->recordset.open(store::databasePath()); }
QString DataControl::caption() const { return d->caption; }
void DataControl::setCaption(const QString& caption) { d->caption = caption; }
void DataControl::setMoveGuard(std::function<bool()>) {}
} // namespace shell
