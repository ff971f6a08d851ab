#include "store/number_text.h"
namespace store {
QString toAsciiDigits(QStringView text) { return text.toString(); }
StrictNumber parseStrictNumber(QStringView) { return {}; }
} // namespace store
