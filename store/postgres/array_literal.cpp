/*
 * Writes values as PostgreSQL array literal text, quoting elements so that commas, braces and
 * blanks inside them stay data.
 */
#include "store/postgres/array_literal.h"

#include <QLocale>

namespace store::postgres {

QString textArray(const QStringList& values) {
    QStringList quoted;
    for (QString value : values) {
        // Backslashes go first; otherwise those added before quotes would be doubled.
        value.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        quoted << QLatin1Char('"') + value + QLatin1Char('"');
    }
    return QLatin1Char('{') + quoted.join(u',') + QLatin1Char('}');
}

QString arrayElement(const QVariant& value) {
    // Unquoted NULL is the null element; in quotes it would be a four-letter text.
    if (value.isNull())
        return QStringLiteral("NULL");
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    QString text = value.toString();
    text.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace store::postgres
