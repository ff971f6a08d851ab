/*
 * Totals use the lenient readNumber, where a text without a number counts as 0; the box checks go
 * by strictNumber's rules instead.
 */
#include "service/fares.h"

#include "service/numbers.h"
#include "store/ticket_table.h"

namespace service {

QString fareTotal(QStringView persons, QStringView price) {
    return writeNumber(readNumber(persons) * readNumber(price));
}

QString fareRemaining(QStringView total, QStringView paid) {
    return writeNumber(readNumber(total) - readNumber(paid));
}

AmountEntry checkFareAmount(int column, QStringView text) {
    return checkAmount(text, column == store::Mand);
}

Entry checkFareBox(int column, QStringView text) {
    // With kMaxPersons as the limit, ToConfirm cannot result: 10001 is already TooLarge.
    if (column == store::Tedad)
        return checkPersons(text, int(kMaxPersons)).verdict;
    return checkFareAmount(column, text).verdict;
}

} // namespace service
