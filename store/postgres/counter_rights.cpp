/*
 * Holds one list of table, sequence and function privileges and turns it into GRANT statements in
 * two ways. Setting up a role runs the whole list against the server; checking a session asks the
 * server which entries its current role lacks and hands back just those grants as text, without
 * running them. Both ways build their SQL through the same statement builder, so what is granted
 * and what is checked cannot drift apart. The setup stops at its first failed statement and leaves
 * ending the transaction to its caller.
 */
#include "store/postgres/counter_rights.h"

#include "store/postgres/sale_functions.h"

#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

namespace store::postgres {

namespace {

const QStringList kWorking = {QStringLiteral("SELECT"), QStringLiteral("INSERT"),
                              QStringLiteral("UPDATE"), QStringLiteral("DELETE")};
// The journal is only appended to; its triggers refuse the rest to every role anyway.
const QStringList kAppendOnly = {QStringLiteral("SELECT"), QStringLiteral("INSERT")};

} // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The functions come after the tables and sequences, and that order carries through to the
// grants made from the list.
const QList<TableRights>& counterRights() {
    static const QList<TableRights> rights = [] {
        QList<TableRights> list = {
            {QStringLiteral("belit"), kWorking},
            {QStringLiteral("belit_hold"), kWorking},
            {QStringLiteral("belit_hold_row"), kWorking},
            {QStringLiteral("belit_stored_sale"), kWorking},
            {QStringLiteral("belit_text"), kWorking},
            {QStringLiteral("belit_freed"), kWorking},
            {QStringLiteral("belit_capacity"), kWorking},
            {QStringLiteral("belit_journal"), kAppendOnly},
            {QStringLiteral("belit_journal_ticket"), kAppendOnly},
            // Upgrades are the owner's; a counter only reads which version it finds.
            {QStringLiteral("belit_schema"), {QStringLiteral("SELECT")}},
            // A copy into the server keeps the tickets' and entries' numbers, and then draws the
            // sequences on past them.
            {QStringLiteral("belit_row_id_seq"),
             {QStringLiteral("USAGE")},
             TableRights::Kind::Sequence},
            {QStringLiteral("belit_journal_entry_seq"),
             {QStringLiteral("USAGE")},
             TableRights::Kind::Sequence},
        };
        // The sale's steps. They run with the caller's rights on the tables, so the server's
        // default EXECUTE for everyone gives nothing more; the grant names them all the same.
        for (const QString& signature : saleFunctionSignatures())
            list.append({signature, {QStringLiteral("EXECUTE")}, TableRights::Kind::Function});
        return list;
    }();
    return rights;
}

// Doubles each quote inside the name and wraps the whole in quotes, so a"b becomes "a""b". Quoting
// also keeps capitals, which the server would otherwise fold to lower case.
QString quotedRole(const QString& role) {
    QString quoted = role;
    return QLatin1Char('"') + quoted.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// One statement per entry, in the list's order. A table needs no keyword, while a sequence or a
// function must be named as one: belit_journal for the role till gives GRANT SELECT, INSERT ON
// belit_journal TO "till"; and a sequence gives GRANT USAGE ON SEQUENCE and so on.
QStringList grantStatements(const QList<TableRights>& rights, const QString& role) {
    QStringList statements;
    for (const TableRights& table : rights)
        statements << QStringLiteral("GRANT %1 ON %2%3 TO %4;")
                          .arg(table.privileges.join(QStringLiteral(", ")),
                               table.kind == TableRights::Kind::Sequence
                                   ? QStringLiteral("SEQUENCE ")
                               : table.kind == TableRights::Kind::Function
                                   ? QStringLiteral("FUNCTION ")
                                   : QString(),
                               table.table, quotedRole(role));
    return statements;
}

// Asks about all the rights in one query and gets back a row for each one lacking. The status is
// written only when that query fails; the list is empty then too, so a caller must look at the
// status before taking an empty list as good news.
QStringList missingRights(QSqlDatabase& db, OpenMode mode, OpenStatus* status) {
    // The table names and rights are the program's own constants, never outside input.
    QStringList pairs;
    for (const TableRights& table : counterRights()) {
        // Reading needs no sequence.
        if (mode == OpenMode::ReadOnly && table.kind != TableRights::Kind::Table)
            continue;
        // One triple per privilege: for belit a read-only opening asks just ('belit', 'SELECT',
        // 't'), a working one asks four.
        const QStringList wanted =
            mode == OpenMode::ReadOnly ? QStringList{QStringLiteral("SELECT")} : table.privileges;
        for (const QString& privilege : wanted)
            pairs << QStringLiteral("('%1', '%2', '%3')")
                         .arg(table.table, privilege,
                              table.kind == TableRights::Kind::Sequence   ? QStringLiteral("s")
                              : table.kind == TableRights::Kind::Function ? QStringLiteral("f")
                                                                          : QStringLiteral("t"));
    }
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The CASE sends each name to the check for its kind, since the server raises an error when a
    // sequence check is given a table. A name that resolves to nothing is passed over, so
    // something not yet created does not count as a lacking right.
    if (!query.exec(
            QStringLiteral("SELECT current_user, t.name, t.privilege FROM (VALUES %1) AS "
                           "t(name, privilege, kind) WHERE CASE WHEN t.kind = 'f' THEN "
                           "to_regprocedure(t.name) IS NOT NULL AND NOT "
                           "has_function_privilege(to_regprocedure(t.name), t.privilege) WHEN "
                           "t.kind = 's' THEN to_regclass(t.name) IS NOT NULL AND NOT "
                           "has_sequence_privilege(to_regclass(t.name), t.privilege) ELSE "
                           "to_regclass(t.name) IS NOT NULL AND NOT "
                           "has_table_privilege(to_regclass(t.name), t.privilege) END")
                .arg(pairs.join(QStringLiteral(", "))))) {
        *status = {OpenError::Failed, query.lastError().text()};
        return {};
    }
    QString role;
    QHash<QString, QStringList> lacked;
    while (query.next()) {
        // The same role stands in each row. With no rows it stays empty, but then no grant is
        // built from it either.
        role = query.value(0).toString();
        lacked[query.value(1).toString()] << query.value(2).toString();
    }
    // Walks the list again rather than the hash, which has no order, so the grants come out in the
    // list's order with one statement per table.
    QList<TableRights> missing;
    for (const TableRights& table : counterRights()) {
        if (lacked.contains(table.table))
            missing.append({table.table, lacked.value(table.table), table.kind});
    }
    return grantStatements(missing, role);
}

OpenStatus grantCounterRights(QSqlDatabase& db, const QString& role) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Looked up by exact name, as the quoted name in the grants will be. Asking first gives a
    // missing role its own error instead of a failed GRANT.
    query.prepare(QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = ?"));
    query.addBindValue(role);
    if (!query.exec() || !query.next())
        return {OpenError::Failed, query.lastError().text()};
    if (query.value(0).toLongLong() == 0)
        return {OpenError::NoRole, QStringLiteral("no role \"%1\" on the server").arg(role),
                QStringLiteral("createuser --pwprompt %1").arg(role)};
    query.finish();
    // The first failure returns at once, because the server refuses further work in a transaction
    // after an error. The fix then lists all the grants, not just the failed one, since rolling
    // back undoes those already made.
    for (const QString& grant : grantStatements(counterRights(), role)) {
        if (!query.exec(grant))
            return {OpenError::NoRights, query.lastError().text(),
                    grantStatements(counterRights(), role).join(QLatin1Char('\n'))};
    }
    return {};
}

} // namespace store::postgres
