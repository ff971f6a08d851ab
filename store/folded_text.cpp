#include "store/folded_text.h"

namespace store {

namespace {

bool isInvisibleMark(char16_t unit) {
    return unit == 0x200B || unit == 0x200C || unit == 0x200D || unit == 0x200E || unit == 0x200F ||
           unit == 0x061C || unit == 0xFEFF || (unit >= 0x202A && unit <= 0x202E) ||
           (unit >= 0x2066 && unit <= 0x2069);
}

// Tatweel stretches a word and the short vowels and other marks sit on its letters: a word is
// the same word with or without them.
bool isStretchOrDiacritic(char16_t unit) {
    return unit == 0x0640 || (unit >= 0x064B && unit <= 0x065F) || unit == 0x0670;
}

char16_t foldedUnit(char16_t unit) {
    if (unit >= 0x06F0 && unit <= 0x06F9) // Persian digits
        return char16_t(u'0' + (unit - 0x06F0));
    if (unit >= 0x0660 && unit <= 0x0669) // Arabic-Indic digits
        return char16_t(u'0' + (unit - 0x0660));
    if (unit == 0x06CC || unit == 0x0649) // Persian yeh, alef maksura
        return 0x064A;
    if (unit == 0x0643) // Arabic kaf
        return 0x06A9;
    return unit;
}

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Letter by letter: what does not count goes, look-alikes become one letter.
QString foldedLetters(QStringView text) {
    QString folded;
    folded.reserve(text.size());
    for (const QChar c : text) {
        if (!isInvisibleMark(c.unicode()) && !isStretchOrDiacritic(c.unicode()))
            folded += QChar(foldedUnit(c.unicode()));
    }
    return folded;
}

// 1403-07-01, 1403.07.01 and 1403/07/01 are one date: a separator between digits is "/".
void foldDateSeparators(QString& text) {
    for (qsizetype i = 1; i + 1 < text.size(); ++i) {
        const QChar c = text.at(i);
        if ((c == u'-' || c == u'.') && isDigit(text.at(i - 1)) && isDigit(text.at(i + 1)))
            text[i] = u'/';
    }
}

// 08:30 and 8:30 are one time, 1405/01/05 and 1405/1/5 one date: a number's leading zeros go,
// all but its last digit.
void dropLeadingZeros(QString& text) {
    QString kept;
    kept.reserve(text.size());
    bool leading = false; // among a number's leading zeros
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!isDigit(c)) {
            leading = false;
            kept += c;
            continue;
        }
        if (i == 0 || !isDigit(text.at(i - 1)))
            leading = true;
        if (leading && c == u'0' && i + 1 < text.size() && isDigit(text.at(i + 1)))
            continue;
        leading = false;
        kept += c;
    }
    text = kept;
}

} // namespace

QString foldedText(QStringView text) {
    QString folded = foldedLetters(text);
    foldDateSeparators(folded);
    dropLeadingZeros(folded);
    return folded.trimmed().toCaseFolded();
}

} // namespace store
