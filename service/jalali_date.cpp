/*
 * Turns typed date and time texts into QDate, QTime and QDateTime, and grades a date against
 * today. Digits are folded to Latin and blanks trimmed before a pattern is matched, so the
 * patterns need only 0-9. Failure is reported by an invalid value, not an error.
 */
#include "service/jalali_date.h"

#include "service/numbers.h"

#include <QCalendar>
#include <QRegularExpression>

namespace service {

namespace {

const QCalendar& jalali() {
    static const QCalendar calendar(QCalendar::System::Jalali);
    return calendar;
}

// Latin digits only once the text is read: QRegularExpression's \d takes every script's.
QString plainDigits(QStringView text) {
    return toAsciiDigits(text).trimmed();
}

} // namespace

JalaliText readJalaliDate(QStringView text) {
    static const QRegularExpression shape(QStringLiteral("^([0-9]{4})/([0-9]{1,2})/([0-9]{1,2})$"));
    const QRegularExpressionMatch match = shape.match(plainDigits(text));
    JalaliText read;
    if (!match.hasMatch())
        return read;
    read.shaped = true;
    const int year = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    // 1403/13/1 has the shape but no such month, so date stays invalid while shaped is true;
    // dateNote tells NoSuchDay from None by this.
    if (jalali().isDateValid(year, month, day))
        read.date = jalali().dateFromParts(year, month, day);
    return read;
}

QTime readClockTime(QStringView text) {
    static const QRegularExpression shape(QStringLiteral("^([0-9]{1,2}):([0-9]{2})$"));
    const QRegularExpressionMatch match = shape.match(plainDigits(text));
    if (!match.hasMatch())
        return {};
    // The pattern lets 24:00 and 10:60 through; QTime turns them into an invalid time.
    return QTime(match.captured(1).toInt(), match.captured(2).toInt());
}

QDateTime readDeparture(QStringView date, QStringView time) {
    const QDate day = readJalaliDate(date).date;
    const QTime at = readClockTime(time);
    if (!day.isValid() || !at.isValid())
        return {};
    return QDateTime(day, at);
}

DateNote dateNote(QStringView text, QDate today) {
    const JalaliText read = readJalaliDate(text);
    if (!read.shaped)
        return DateNote::None;
    if (!read.date.isValid())
        return DateNote::NoSuchDay;
    // Today itself is not past.
    return read.date < today ? DateNote::Past : DateNote::None;
}

} // namespace service
