#pragma once

#include <QDate>
#include <QDateTime>
#include <QStringView>
#include <QTime>

// Departure dates and times as the clerk types them. The office's calendar is the Jalali one;
// the texts themselves stay as typed wherever they are a service's key.

namespace service {

// A date box's text: yyyy/mm/dd in the Jalali calendar, digits Persian, Arabic-Indic or Latin,
// month and day of one or two digits, blanks at either end ignored.
struct JalaliText {
    bool shaped = false; // the text reads as yyyy/mm/dd
    QDate date;          // the day it names; invalid when shaped but no such day, or not shaped
};
JalaliText readJalaliDate(QStringView text);

// A time box's text: h:mm or hh:mm, hours 0 to 23, in any of the three digit forms. Invalid
// when the text is not such a time.
QTime readClockTime(QStringView text);

// The departure as a local moment; invalid unless both texts read.
QDateTime readDeparture(QStringView date, QStringView time);

// What the date box says of a typed date when it is left. Nothing for a text that is not a
// date at all: the office may write its dates another way.
enum class DateNote { None, NoSuchDay, Past };
DateNote dateNote(QStringView text, QDate today);

} // namespace service
