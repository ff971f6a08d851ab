#pragma once

#include <QString>
#include <QStringView>

namespace store {

// A key text as a clerk may have meant it: letter case, blanks at either end, invisible marks
// (right-to-left and zero-width marks, the byte order mark), tatweel and Arabic diacritics, the
// Arabic and Persian forms of yeh and kaf, Persian, Arabic-Indic and Latin digits, and "-", "."
// or "/" between digits, and a number's leading zeros (08:30, 1405/01/05) do not count. Two texts
// that fold alike most likely name the same thing; a service still compares its texts exactly.
// Known texts stored folded another way are folded again when a counter opens the database.
QString foldedText(QStringView text);

// Raised whenever foldedText() folds any text otherwise than before: a file records the
// revision its known texts were folded with, and is folded again only when it differs.
inline constexpr int kFoldingRevision = 1;

} // namespace store
