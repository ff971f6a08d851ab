#include "store/journal.h"

#include "store/json_text.h"
#include "store/row_values.h"
#include "store/ticket_table.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSysInfo>
#include <algorithm>
#include <array>
#include <cmath>

namespace store {

namespace {

QString& clerkSetting() {
    static QString name;
    return name;
}

QString& counterSetting() {
    static QString name;
    return name;
}

QString systemUser() {
    for (const char* variable : {"USER", "LOGNAME", "USERNAME"}) {
        const QString name = qEnvironmentVariable(variable);
        if (!name.isEmpty())
            return name;
    }
    return QStringLiteral("unknown");
}

} // namespace

QString keptByText(KeptBy by) {
    switch (by) {
    case KeptBy::Policy:
        return QStringLiteral("policy");
    case KeptBy::Clerk:
        return QStringLiteral("clerk");
    case KeptBy::None:
        break;
    }
    return {};
}

KeptBy keptByFromText(const QString& text) {
    if (text == QLatin1String("policy"))
        return KeptBy::Policy;
    if (text == QLatin1String("clerk"))
        return KeptBy::Clerk;
    return KeptBy::None;
}

void setClerk(const QString& name) {
    clerkSetting() = name.trimmed();
}

QString clerk() {
    return clerkSetting().isEmpty() ? systemUser() : clerkSetting();
}

void setCounterName(const QString& name) {
    counterSetting() = name.trimmed();
}

QString counterName() {
    return counterSetting().isEmpty() ? QSysInfo::machineHostName() : counterSetting();
}

JournalStamp journalStamp() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime local = now.toLocalTime();
    return {now.toString(Qt::ISODateWithMs),
            local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs), clerk(),
            counterName(), QCoreApplication::applicationPid()};
}

namespace {

// Every column's key with no value, and which column each key is in the object's own order.
struct RowShape {
    QJsonObject nulls;
    std::array<int, kColumnCount> columns{};
};

const RowShape& rowShape() {
    static const RowShape shape = [] {
        RowShape made;
        for (int ordinal = 0; ordinal < kColumnCount; ++ordinal)
            made.nulls.insert(columnNames().at(ordinal), QJsonValue::Null);
        int place = 0;
        for (auto it = made.nulls.constBegin(); it != made.nulls.constEnd(); ++it)
            made.columns[size_t(place++)] = int(columnNames().indexOf(it.key()));
        return made;
    }();
    return shape;
}

} // namespace

QJsonObject rowJson(const TicketRow& row) {
    // A copy of the null row filled in its own order: no key looked up or inserted.
    const RowShape& shape = rowShape();
    QJsonObject object = shape.nulls;
    size_t place = 0;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QVariant& value = row[size_t(shape.columns[place++])];
        if (!value.isValid() || value.isNull())
            continue;
        if (value.typeId() == QMetaType::QString)
            *it = value.toString();
        else
            *it = value.toDouble();
    }
    return object;
}

QString jsonText(const QJsonObject& object) {
    return object.isEmpty() ? QString() : compactJson(object);
}

QJsonObject jsonObject(const QString& text) {
    return text.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(text.toUtf8()).object();
}

QJsonObject keyJson(const ServiceKey& key) {
    const QStringList texts = keyTexts(key);
    return {{columnNames().at(Datee), texts.at(0)},
            {columnNames().at(Timee), texts.at(1)},
            {columnNames().at(From), texts.at(2)},
            {columnNames().at(Too), texts.at(3)}};
}

double paidShareOf(double price, double groupPaid, double usedByGroup) {
    const double left = groupPaid - usedByGroup;
    return std::max(0.0, std::min(std::max(price, 0.0), left));
}

Refund boundedRefund(Refund refund, double paidShare) {
    if (!std::isfinite(refund.refunded))
        refund.refunded = 0;
    refund.refunded = std::clamp(refund.refunded, 0.0, paidShare);
    refund.kept = paidShare - refund.refunded;
    return refund;
}

QList<RowId> derivedGroup(const StoredRow& ticket, const QList<StoredRow>& candidates,
                          const StoredRow** own) {
    const auto number = [](const StoredRow& row, int column) {
        return row.values[column].typeId() == QMetaType::Double ? row.values[column].toDouble()
                                                                : std::nan("");
    };
    const double seat = number(ticket, Seat);
    // The own row is the one that carries the sale's persons and money; its companions hold
    // 1 person and no money, on the seats after it.
    for (const StoredRow& candidate : candidates) {
        const double ownSeat = number(candidate, Seat);
        const double persons = std::floor(number(candidate, Tedad));
        if (!(persons >= 2) || !std::isfinite(ownSeat))
            continue;
        if (candidate.id != ticket.id && !(seat > ownSeat && seat <= ownSeat + persons - 1))
            continue;
        QList<RowId> group{candidate.id};
        for (const StoredRow& row : candidates) {
            const double rowSeat = number(row, Seat);
            if (row.id != candidate.id && rowSeat > ownSeat && rowSeat <= ownSeat + persons - 1 &&
                number(row, Money) == 0)
                group << row.id;
        }
        if (!group.contains(ticket.id))
            continue;
        *own = &candidate;
        return group;
    }
    *own = &ticket;
    return {ticket.id};
}

bool freeableSeat(const TicketRow& row) {
    for (const int column : {Datee, Timee, From, Too}) {
        if (row[column].typeId() != QMetaType::QString)
            return false;
    }
    if (row[Seat].typeId() != QMetaType::Double)
        return false;
    const double seat = row[Seat].toDouble();
    return seat >= 1 && seat == std::floor(seat) && seat < 1e9;
}

} // namespace store
