#include "service/service_scan.h"

#include "store/ticket_table.h"

namespace service {

namespace {

QList<QPair<int, QString>> keyColumns(const ServiceKey& key) {
    return {{store::Datee, key.date},
            {store::Timee, key.time},
            {store::From, key.from},
            {store::Too, key.to}};
}

} // namespace

bool matches(const store::Recordset& cursor, const ServiceKey& key) {
    for (const auto& [ordinal, text] : keyColumns(key)) {
        const QVariant value = cursor.field(ordinal);
        // Only a text equals a text: no value, or a number, never matches.
        if (value.typeId() != QMetaType::QString || value.toString() != text)
            return false;
    }
    return true;
}

qint64 scan(store::Recordset& cursor, const ServiceKey& key, const std::function<void()>& onMatch) {
    return cursor.walkMatching(keyColumns(key), onMatch);
}

qint64 scanWalk(store::Recordset& cursor, const ServiceKey& key,
                const std::function<void()>& onMatch) {
    cursor.moveFirst();
    qint64 count = 0;
    const qint64 rows = cursor.recordCount();
    for (qint64 i = 0; i < rows; ++i) {
        if (matches(cursor, key)) {
            ++count;
            if (onMatch)
                onMatch();
        }
        cursor.moveNext();
    }
    return count;
}

} // namespace service
