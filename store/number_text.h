#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace store {

// Persian (U+06F0..U+06F9) and Arabic-Indic (U+0660..U+0669) digits become ASCII digits;
// everything else is kept.
QString toAsciiDigits(QStringView text);

// What a number column makes of a text the clerk typed.
struct StrictNumber {
    bool valid = false;          // false: the text is not a number
    std::optional<double> value; // empty text (or only blanks) is valid and holds no value
};

// Strict reading: blanks around one number in "." decimal notation; Persian digits allowed.
StrictNumber parseStrictNumber(QStringView text);

} // namespace store
