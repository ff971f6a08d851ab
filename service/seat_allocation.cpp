#include "service/seat_allocation.h"
namespace service {
Allocation allocateSeats(store::Recordset&, const SaleEntry&, const QList<qint64>&) { return {}; }
store::StoreResult withdrawCompanions(store::Recordset&, const QList<qint64>&) { return {}; }
} // namespace service
