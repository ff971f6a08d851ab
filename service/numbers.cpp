/*
 * Converts between typed text and doubles. readNumber is lenient: it takes the longest numeric
 * start and yields 0 when there is none, so sums can be computed mid-typing. strictNumber accepts
 * only a text that is a number from end to end, or empty, and flags one that is too large. Both
 * fold Persian and Arabic-Indic digits and hand a plain ASCII copy of decimal text to
 * std::from_chars, which ignores the locale; strictNumber also calls readNumber to tell overflow
 * from underflow.
 */
#include "service/numbers.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace service {

namespace {

char asciiDigit(char16_t unit) {
    if (unit >= u'0' && unit <= u'9')
        return char(unit);
    if (unit >= 0x06F0 && unit <= 0x06F9) // Persian
        return char('0' + (unit - 0x06F0));
    if (unit >= 0x0660 && unit <= 0x0669) // Arabic-Indic
        return char('0' + (unit - 0x0660));
    // Zero means not a digit; the digit '0' itself is the non-zero character code 48, so callers
    // can test the result directly.
    return 0;
}

int hexDigit(char16_t unit) {
    if (const char digit = asciiDigit(unit))
        return digit - '0';
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}

bool isIgnored(char16_t unit) {
    return unit == u' ' || unit == u'\t' || unit == u'\n';
}

// &H / &O: a whole number of any length, as its plain (unsigned) value.
double readRadix(const std::u16string& s, std::size_t i, int radix) {
    double value = 0;
    for (; i < s.size(); ++i) {
        const int digit = hexDigit(s[i]);
        // Stops at the first digit the radix lacks: &O18 gives 1, &H1G gives 1.
        if (digit < 0 || digit >= radix)
            break;
        value = value * radix + digit;
    }
    return value;
}

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

} // namespace

double readNumber(QStringView text) {
    std::u16string s;
    s.reserve(std::size_t(text.size()));
    // Blanks go wherever they stand, so "1 000" reads as 1000, while "1,000" stops at the comma
    // and gives 1.
    for (const QChar c : text) {
        if (!isIgnored(c.unicode()))
            s += c.unicode();
    }
    std::size_t i = 0;
    if (s.size() >= 2 && s[0] == u'&') {
        if (s[1] == u'H' || s[1] == u'h')
            return readRadix(s, 2, 16);
        if (s[1] == u'O' || s[1] == u'o')
            return readRadix(s, 2, 8);
        return 0;
    }

    std::string plain; // [-]digits[.digits][e[-]digits], for an exactly rounded conversion
    // from_chars takes no leading plus, so only a minus is copied.
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        if (s[i] == u'-')
            plain += '-';
        ++i;
    }
    // Where the first significant digit stands, for telling overflow from underflow.
    long long magnitude = 0;
    bool significant = false;
    long long integerDigits = 0;
    long long leadingFractionZeros = 0;
    int digits = 0;
    for (char d; i < s.size() && (d = asciiDigit(s[i])); ++i, ++digits) {
        plain += d;
        if (d != '0')
            significant = true;
        if (significant)
            ++integerDigits;
    }
    if (i < s.size() && s[i] == u'.') {
        plain += '.';
        for (char d; ++i < s.size() && (d = asciiDigit(s[i]));) {
            plain += d;
            ++digits;
            if (d != '0' && !significant) {
                significant = true;
            } else if (!significant) {
                ++leadingFractionZeros;
            }
        }
    }
    if (digits == 0)
        return 0;
    if (!significant)
        return 0; // also for "-0": zero has no sign here
    // The power of ten of the first significant digit: 250 gives 2, 0.004 gives -3.
    magnitude = integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1);

    if (i < s.size() && (s[i] == u'E' || s[i] == u'e' || s[i] == u'D' || s[i] == u'd')) {
        // j runs ahead of i so that an exponent letter without digits is dropped: "5E" reads as 5.
        // A D is written to plain as e, the form from_chars knows.
        std::size_t j = i + 1;
        bool negative = false;
        if (j < s.size() && (s[j] == u'+' || s[j] == u'-'))
            negative = s[j++] == u'-';
        long long exponent = 0;
        bool any = false;
        for (char d; j < s.size() && (d = asciiDigit(s[j])); ++j) {
            any = true;
            if (exponent < 100000) // beyond this every value overflows or underflows anyway
                exponent = exponent * 10 + (d - '0');
        }
        if (any) {
            if (negative)
                exponent = -exponent;
            plain += 'e';
            plain += std::to_string(exponent);
            magnitude += exponent;
        }
    }

    double value = 0;
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // from_chars reports both directions with the same error and leaves value untouched, so
    // magnitude decides: 1e400 has 400 and becomes infinity, 1e-400 has -400 and becomes 0.
    if (error == std::errc::result_out_of_range) {
        const bool negative = plain.front() == '-';
        value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return negative && value != 0 ? -value : value;
    }
    (void)end;
    return error == std::errc() ? value : 0;
}

// A value that is not negative gets a leading blank in the sign's place; readNumber skips it and
// strictNumber trims it.
QString writeNumber(double value) {
    // Never a text that a number column takes, so such an amount is never stored.
    if (std::isnan(value))
        return QStringLiteral(" NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral(" Infinity") : QStringLiteral("-Infinity");
    if (value == 0)
        return QStringLiteral(" 0");

    // Plain digits from 10^-6 up to 10^21; beyond, the shortest exponent form ("1E+21").
    // Either way the shortest text that reads back as the same number.
    const double magnitude = std::fabs(value);
    const bool plain = magnitude >= 1e-6 && magnitude < 1e21;
    char buffer[64];
    // The fixed form stays short because plain keeps it between 10^-6 and 10^21, so the buffer
    // holds it; 1e300 in fixed form would need 301 digits.
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value,
                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    if (error != std::errc())
        return QStringLiteral(" NaN");
    QString text = QString::fromLatin1(buffer, end - buffer);
    if (!plain)
        text.replace(QLatin1Char('e'), QLatin1Char('E'));
    if (value > 0)
        text.prepend(QLatin1Char(' '));
    return text;
}

QString displayText(const QVariant& value) {
    if (value.isNull())
        return QString();
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double v = value.toDouble();
        if (v == 0.0)
            return QStringLiteral("0"); // also for -0
        if (!std::isfinite(v))
            return value.toString();
        // Written out without exponent or leading blank, unlike writeNumber: 1e21 shows as 1 and
        // 21 zeros.
        return QString::number(v, 'f', QLocale::FloatingPointShortest);
    }
    default:
        return value.toString();
    }
}

QString toAsciiDigits(QStringView text) {
    // Each unit maps to exactly one unit, so the length is kept and the loop fills every
    // uninitialised place.
    QString out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        const char digit = asciiDigit(unit);
        out[i] = digit ? QChar(digit) : QChar(unit);
    }
    return out;
}

StrictNumber strictNumber(QStringView text) {
    const QString ascii = toAsciiDigits(text.trimmed());
    StrictNumber result;
    // Valid with value left unset is how callers recognise an empty box.
    if (ascii.isEmpty()) {
        result.valid = true;
        return result;
    }
    // [sign] digits [. digits] [E [sign] digits], with at least one mantissa digit.
    qsizetype i = 0;
    const qsizetype n = ascii.size();
    std::string plain;
    if (ascii.at(i) == u'+' || ascii.at(i) == u'-') {
        if (ascii.at(i) == u'-')
            plain += '-';
        ++i;
    }
    int mantissaDigits = 0;
    for (; i < n && isAsciiDigit(ascii.at(i)); ++i, ++mantissaDigits)
        plain += char(ascii.at(i).unicode());
    if (i < n && ascii.at(i) == u'.') {
        plain += '.';
        for (++i; i < n && isAsciiDigit(ascii.at(i)); ++i, ++mantissaDigits)
            plain += char(ascii.at(i).unicode());
    }
    if (mantissaDigits == 0)
        return result;
    if (i < n && (ascii.at(i) == u'E' || ascii.at(i) == u'e')) {
        plain += 'e';
        ++i;
        // A plus is copied here, since from_chars accepts one inside the exponent.
        if (i < n && (ascii.at(i) == u'+' || ascii.at(i) == u'-'))
            plain += char(ascii.at(i++).unicode());
        int exponentDigits = 0;
        for (; i < n && isAsciiDigit(ascii.at(i)); ++i, ++exponentDigits)
            plain += char(ascii.at(i).unicode());
        if (exponentDigits == 0)
            return result;
    }
    // Anything left over refuses the whole text: "1,000", "1 000" and "12a" end up here, though
    // readNumber finds a number in each.
    if (i != n)
        return result;
    double value = 0;
    // For 1e400 readNumber returns infinity, which sets outOfRange; for 1e-400 it returns 0, so
    // the text is merely not valid.
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    // Out of range, either way, is refused rather than stored as something else.
    if (error != std::errc() || end != plain.data() + plain.size() || !std::isfinite(value)) {
        // Too small is refused too, but only too large is told as such.
        result.outOfRange =
            error == std::errc::result_out_of_range && std::isinf(readNumber(ascii));
        return result;
    }
    result.valid = true;
    result.value = value;
    return result;
}

} // namespace service
