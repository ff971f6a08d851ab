/*
 * Writes a JSON object as compact text by walking it recursively and appending to one string.
 * Objects and arrays hand each member to the value writer, which picks the form by type and calls
 * back for nested ones. Strings are copied in runs and interrupted only where a character needs an
 * escape. Numbers take either an integer or a shortest-form path.
 */
#include "store/json_text.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QLocale>
#include <QVariant>
#include <cmath>

namespace store {

namespace {

// Declared ahead because objects and values write each other.
void appendValue(QString* out, const QJsonValue& value);

// `plain` marks the start of text not yet copied. For a"b the run a is copied when the quote is
// met, then the escaped quote, and b follows after the loop.
void appendString(QString* out, QStringView text) {
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    out->append(u'"');
    const char16_t* unit = text.utf16();
    const char16_t* const end = unit + text.size();
    const char16_t* plain = unit; // the start of the run copied as it is
    while (unit != end) {
        const char16_t* const here = unit;
        const char16_t c = *unit++;
        if (c >= 0x20 && c != u'"' && c != u'\\' && !QChar::isSurrogate(c))
            continue;
        // A complete surrogate pair stays in the run as it is; both halves are consumed here, so
        // the low one is not met alone on the next turn.
        if (QChar::isHighSurrogate(c) && unit != end && QChar::isLowSurrogate(*unit)) {
            ++unit;
            continue;
        }
        // The pending run has to go out before the escape, or the text would change order. The
        // next run starts behind the escaped character.
        out->append(QStringView(plain, here));
        plain = unit;
        char16_t escape = 0;
        switch (c) {
        case u'"':
        case u'\\':
            escape = c;
            break;
        case u'\b':
            escape = u'b';
            break;
        case u'\f':
            escape = u'f';
            break;
        case u'\n':
            escape = u'n';
            break;
        case u'\r':
            escape = u'r';
            break;
        case u'\t':
            escape = u't';
            break;
        default:
            break;
        }
        if (escape) {
            const char16_t pair[] = {u'\\', escape};
            out->append(QStringView(pair, 2));
        } else {
            // Other control characters, and a surrogate without its other half.
            const char16_t code[] = {
                u'\\',        u'u', kHex[c >> 12], kHex[(c >> 8) & 0xf], kHex[(c >> 4) & 0xf],
                kHex[c & 0xf]};
            out->append(QStringView(code, 6));
        }
    }
    // Copies what follows the last escape, or the whole text when nothing needed one.
    out->append(QStringView(plain, end));
    out->append(u'"');
}

// A stored 3.0 comes out as 3 and 2.5 as 2.5.
void appendNumber(QString* out, const QJsonValue& value) {
    // Qt keeps a whole number (one a double holds exactly, up to 2^53) as an integer and
    // writes it without an exponent; any other number in its shortest form, or null.
    const QVariant number = value.toVariant();
    if (number.typeId() == QMetaType::LongLong) {
        out->append(QString::number(number.toLongLong()));
        return;
    }
    // JSON has no form for infinity or NaN, hence the null.
    const double real = number.toDouble();
    if (std::isfinite(real))
        out->append(
            QLatin1StringView(QByteArray::number(real, 'g', QLocale::FloatingPointShortest)));
    else
        out->append(u"null");
}

void appendObject(QString* out, const QJsonObject& object) {
    out->append(u'{');
    // The iterator gives the object's own key order, on which the text depends.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it != object.begin())
            out->append(u',');
        appendString(out, it.key());
        out->append(u':');
        appendValue(out, it.value());
    }
    out->append(u'}');
}

// An undefined value is written as null, which keeps the text valid JSON.
void appendValue(QString* out, const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Bool:
        out->append(value.toBool() ? u"true" : u"false");
        break;
    case QJsonValue::Double:
        appendNumber(out, value);
        break;
    case QJsonValue::String:
        appendString(out, value.toString());
        break;
    case QJsonValue::Array: {
        out->append(u'[');
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out->append(u',');
            appendValue(out, array.at(i));
        }
        out->append(u']');
        break;
    }
    case QJsonValue::Object:
        appendObject(out, value.toObject());
        break;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out->append(u"null");
        break;
    }
}

} // namespace

QString compactJson(const QJsonObject& object) {
    QString text;
    // Only a starting capacity; longer text still grows.
    text.reserve(256); // a ticket's row
    appendObject(&text, object);
    return text;
}

} // namespace store
