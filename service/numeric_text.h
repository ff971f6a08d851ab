#pragma once

#include <QString>
#include <QStringView>
#include <QVariant>

namespace service {

// Reads the number at the start of a text, as a clerk's amount: blanks, tabs and line feeds
// are ignored anywhere, an optional sign, digits (ASCII, Persian or Arabic-Indic) with "."
// as the only decimal separator, an optional E/D exponent, or &H / &O whole numbers.
// Reading stops at the first character that cannot continue the number. Never fails:
// a text that does not start with a number reads as 0.
double readNumber(QStringView text);

// Writes a number for a box: a blank in place of the sign for zero and positive values,
// "-" for negative ones, "." as decimal separator, no thousands separators, whole
// numbers without a decimal point.
QString writeNumber(double value);

// A stored value as a window shows it: a text as stored, a number in plain decimal (no
// leading blank, no exponent, the shortest digits that read back), no value as empty text.
QString displayText(const QVariant& value);

} // namespace service
