// A plain connection of a store test's own, beside the store's, to look into the database or
// to do what the program never does.
#pragma once

#include "store/connection.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace store_tests {

class RawConnection final {
public:
    // Opened on the database `where` names. A file never waits for a lock: a test that meets
    // one is told at once.
    explicit RawConnection(const store::Connection& where);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // Runs the statement; the engine's error text, empty when it ran.
    QString tryExec(const QString& sql, const QVariantList& values = {});
    // Runs the statement, warning when it fails.
    bool exec(const QString& sql, const QVariantList& values = {});
    // The first column of every row.
    QVariantList column(const QString& sql, const QVariantList& values = {});
    QVariant value(const QString& sql, const QVariantList& values = {}) {
        return column(sql, values).value(0);
    }

private:
    QString m_name;
    QSqlDatabase m_db;
};

} // namespace store_tests
