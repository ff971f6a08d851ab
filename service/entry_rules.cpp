/*
 * Judges the text of a persons or amount box and returns a verdict with the value it accepts. Both
 * checks parse with strictNumber and look at outOfRange before valid, because an overflowing text
 * is also not valid. The confirmation limit is a single process-wide setting, used when a sale
 * brings no capacity of its own.
 */
#include "service/entry_rules.h"

#include "service/numbers.h"

#include <QString>
#include <cmath>

namespace service {

namespace {

int& personsToConfirmSetting() {
    static int persons = kPersonsToConfirm;
    return persons;
}

// A text whose double is 2^53 itself may have been rounded to it (2^53 + 1 is): only the
// plain digits of 2^53, perhaps with zero decimals, are that very number.
bool spellsLargestExact(QStringView text) {
    QString digits = toAsciiDigits(text.trimmed());
    if (digits.startsWith(u'+') || digits.startsWith(u'-'))
        digits.remove(0, 1);
    // An exponent form of 2^53 fails this check too: in 9.007199254740992e15 the digits after the
    // point are not zeros, so checkAmount answers TooLarge.
    const qsizetype point = digits.indexOf(u'.');
    if (point >= 0) {
        for (qsizetype i = point + 1; i < digits.size(); ++i) {
            if (digits.at(i) != u'0')
                return false;
        }
        digits.truncate(point);
    }
    while (digits.startsWith(u'0'))
        digits.remove(0, 1);
    return digits == QLatin1String("9007199254740992");
}

} // namespace

void setPersonsToConfirm(int persons) {
    personsToConfirmSetting() = persons;
}

int personsToConfirm(std::optional<int> capacity) {
    // A capacity of zero or below counts as none.
    if (capacity && *capacity > 0)
        return *capacity;
    return personsToConfirmSetting();
}

PersonsEntry checkPersons(QStringView text, int toConfirm) {
    const StrictNumber number = strictNumber(text);
    if (number.outOfRange)
        return {Entry::TooLarge, 0};
    // An empty box is valid but has no value; here that is refused, while checkAmount accepts it
    // as Ok.
    if (!number.valid || !number.value)
        return {Entry::NotANumber, 0};
    const double n = *number.value;
    if (n < 1 || n != std::floor(n))
        return {Entry::NotWhole, 0};
    // Tested before the cast, so int(n) always fits. 10000 itself passes.
    if (n > kMaxPersons)
        return {Entry::TooLarge, 0};
    const int persons = int(n);
    return {persons > toConfirm ? Entry::ToConfirm : Entry::Ok, persons};
}

AmountEntry checkAmount(QStringView text, bool negativeAllowed) {
    const StrictNumber number = strictNumber(text);
    if (number.outOfRange)
        return {Entry::TooLarge, {}};
    if (!number.valid)
        return {Entry::NotANumber, {}};
    if (!number.value)
        return {Entry::Ok, {}};
    const double value = *number.value;
    // Past 2^53 the digits typed are not the number kept: refused, never rounded.
    if (std::fabs(value) > kLargestExactAmount ||
        (std::fabs(value) == kLargestExactAmount && !spellsLargestExact(text)))
        return {Entry::TooLarge, {}};
    if (value < 0 && !negativeAllowed)
        return {Entry::Negative, {}};
    return {Entry::Ok, value};
}

} // namespace service
