#include "service/service_scan.h"
namespace service {
bool matches(const store::Recordset&, const ServiceKey&) { return false; }
qint64 scan(store::Recordset&, const ServiceKey&, const std::function<void()>&) { return 0; }
qint64 scanWalk(store::Recordset&, const ServiceKey&, const std::function<void()>&) { return 0; }
} // namespace service
