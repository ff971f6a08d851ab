#pragma once

#include <QString>
#include <QStringList>

namespace store {

// Ordinals of the ticket table `belit`. The order is a contract: the sale window
// writes by name, the scan and the companion rows by ordinal.
enum Column : int {
    From = 0,
    Too = 1,
    No = 2,
    Name = 3,
    Tedad = 4,
    Seat = 5,
    Money = 6,
    Total = 7,
    Pay = 8,
    Mand = 9,
    Spare1 = 10,
    Spare2 = 11,
    Datee = 12,
    Timee = 13,
};

inline constexpr int kColumnCount = 14;
inline constexpr auto kTableName = "belit";

// Column names in ordinal order.
const QStringList& columnNames();

// Ordinal of a column name, ignoring case; -1 when there is no such column.
int columnOrdinal(const QString& name);

bool isNumberColumn(int ordinal);

// The SQL that creates an empty ticket table and its service index.
QStringList schemaStatements();

} // namespace store
