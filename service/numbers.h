#pragma once

#include <QString>
#include <QStringView>
#include <QVariant>
#include <optional>

// The one place where a box's text becomes a number and a number a box's text.
//
// Contract: readNumber(writeNumber(x)) == x for every finite double x, and a text that
// writeNumber() made is always a valid strictNumber() with the same value. writeNumber() of a
// value that is not finite gives a text that strictNumber() refuses, so it is never stored.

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

// What a number column makes of a box's text at the save, stricter than reading: blanks
// around one number in "." decimal notation with an optional E exponent; Persian and
// Arabic-Indic digits allowed. The empty text (or only blanks) is a valid "no value".
struct StrictNumber {
    bool valid = false;          // false: the text is not a number
    bool outOfRange = false;     // a number written plainly, too large for a double
    std::optional<double> value; // empty when the text holds no value
};
StrictNumber strictNumber(QStringView text);

// Persian (U+06F0..U+06F9) and Arabic-Indic (U+0660..U+0669) digits become ASCII digits;
// everything else is kept.
QString toAsciiDigits(QStringView text);

} // namespace service
