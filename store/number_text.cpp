/*
 * Turns typed text into a number under a fixed grammar. Digits are first mapped to ASCII, then the
 * text is checked piece by piece while a plain copy is built, and that copy is converted in one
 * step.
 */
#include "store/number_text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace store {

namespace {

char16_t asciiDigit(char16_t unit) {
    if (unit >= 0x06F0 && unit <= 0x06F9) // Persian
        return char16_t(u'0' + (unit - 0x06F0));
    if (unit >= 0x0660 && unit <= 0x0669) // Arabic-Indic
        return char16_t(u'0' + (unit - 0x0660));
    return unit;
}

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

} // namespace

QString toAsciiDigits(QStringView text) {
    QString out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        out[i] = QChar(asciiDigit(text.at(i).unicode()));
    return out;
}

// The result starts as not valid, so each early return below means refusal. Empty text is the
// exception: valid, with no value.
StrictNumber parseStrictNumber(QStringView text) {
    const QString ascii = toAsciiDigits(text.trimmed());
    StrictNumber result;
    if (ascii.isEmpty()) {
        result.valid = true;
        return result;
    }
    // [sign] digits [. digits] [E [sign] digits], with at least one mantissa digit.
    qsizetype i = 0;
    const qsizetype n = ascii.size();
    // The copy leaves out a leading plus, which std::from_chars does not accept; a minus is kept.
    // So +۱۲.۵ is converted as 12.5.
    std::string plain;
    if (ascii.at(i) == u'+' || ascii.at(i) == u'-') {
        if (ascii.at(i) == u'-')
            plain += '-';
        ++i;
    }
    // Counts digits on both sides of the point, so .5 and 5. pass while a lone point or sign is
    // refused.
    int mantissaDigits = 0;
    for (; i < n && isDigit(ascii.at(i)); ++i, ++mantissaDigits)
        plain += char(ascii.at(i).unicode());
    if (i < n && ascii.at(i) == u'.') {
        plain += '.';
        for (++i; i < n && isDigit(ascii.at(i)); ++i, ++mantissaDigits)
            plain += char(ascii.at(i).unicode());
    }
    if (mantissaDigits == 0)
        return result;
    if (i < n && (ascii.at(i) == u'E' || ascii.at(i) == u'e')) {
        plain += 'e';
        ++i;
        if (i < n && (ascii.at(i) == u'+' || ascii.at(i) == u'-'))
            plain += char(ascii.at(i++).unicode());
        // An exponent needs a digit of its own: 1e5 passes, 1e and 1e+ do not.
        int exponentDigits = 0;
        for (; i < n && isDigit(ascii.at(i)); ++i, ++exponentDigits)
            plain += char(ascii.at(i).unicode());
        if (exponentDigits == 0)
            return result;
    }
    // Anything left over refuses the whole text, such as 1,5 or 12 000.
    if (i != n)
        return result;
    double value = 0;
    // from_chars ignores the locale, so the point is the decimal sign everywhere. A text like
    // 1e999 fits the grammar but ends here.
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // Out of range, either way, is refused rather than stored as something else.
    if (error != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value))
        return result;
    result.valid = true;
    result.value = value;
    return result;
}

} // namespace store
