#include "store/postgres/sale_functions.h"

#include "store/ticket_table.h"

namespace store::postgres {

namespace {

const QString kKey = QStringLiteral("p_datee text, p_timee text, p_from text, p_too text");
const QString kKeyTypes = QStringLiteral("text, text, text, text");
const QString kSale = QStringLiteral("p_sale text, p_counter bigint, ") + kKey +
                      QStringLiteral(", p_no text, p_name text, p_companions integer, "
                                     "p_default_seats integer, p_key_folded text[]");
const QString kSaleTypes = QStringLiteral("text, bigint, ") + kKeyTypes +
                           QStringLiteral(", text, text, integer, integer, text[]");
// The own row's fourteen values, in ordinal order, each of its column's kind.
QString rowParameters(bool named) {
    QStringList parameters;
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        const QString type =
            isNumberColumn(ordinal) ? QStringLiteral("double precision") : QStringLiteral("text");
        parameters << (named ? QStringLiteral("r%1 %2").arg(ordinal).arg(type) : type);
    }
    return parameters.join(QStringLiteral(", "));
}

QString storeParameters(bool named) {
    const QString tail =
        named ? QStringLiteral("p_confirmed text[], p_at_utc text, p_at_local text, p_clerk "
                               "text, p_host text, p_pid bigint, p_after_head text, "
                               "p_after_tail text, p_price double precision, p_paid double "
                               "precision, p_known_col integer[], p_known_text text[], "
                               "p_known_folded text[]")
              : QStringLiteral("text[], text, text, text, text, bigint, text, text, double "
                               "precision, double precision, integer[], text[], text[]");
    return (named ? kSale : kSaleTypes) + QStringLiteral(", ") + rowParameters(named) +
           QStringLiteral(", ") + tail;
}

// Rows are locked column by column in one order, so two counters selling the same day
// may wait for each other there but never deadlock; a text that is its column's most recent
// already stays first without a write, so selling one day's services all day never queues the
// counters on that day's row.
} // namespace

QString knownTextsInsert(const QString& rowSource, const QString& values) {
    return QStringLiteral(
               "INSERT INTO belit_text (col, text, folded, last_row) SELECT v.col, v.text, "
               "v.folded, r.row_id FROM (%1) AS r, %2 AS v (col, text, folded) WHERE NOT EXISTS "
               "(SELECT 1 FROM belit_text t WHERE t.col = v.col AND t.text = v.text AND "
               "t.last_row = (SELECT max(m.last_row) FROM belit_text m WHERE m.col = v.col)) ON "
               "CONFLICT (col, text) DO UPDATE SET last_row = greatest(belit_text.last_row, "
               "excluded.last_row)")
        .arg(rowSource, values);
}

QStringList saleFunctionSignatures() {
    return {QStringLiteral("belit_release(text, bigint)"),
            QStringLiteral("belit_take_seats(%1, integer, integer)").arg(kKeyTypes),
            QStringLiteral("belit_allocate(%1)").arg(kSaleTypes),
            QStringLiteral("belit_store(%1)").arg(storeParameters(false))};
}

QStringList saleFunctions(const TicketColumns& c) {
    const QString onService =
        QStringLiteral("b.%1 = p_datee AND b.%2 = p_timee AND b.%3 = p_from AND b.%4 = p_too")
            .arg(c.at(Datee), c.at(Timee), c.at(From), c.at(Too));
    const auto own = [](const QString& alias) {
        return QStringLiteral("%1.\"datee\" = p_datee AND %1.\"timee\" = p_timee AND "
                              "%1.\"from\" = p_from AND %1.\"too\" = p_too")
            .arg(alias);
    };
    QStringList rowValues;
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal)
        rowValues << (ordinal == Seat ? QStringLiteral("v_seat")
                                      : QStringLiteral("r%1").arg(ordinal));
    const QString columnList = c.join(QStringLiteral(", "));

    // The hold tables are small but change at every sale: their dead rows, until the server
    // tidies them, make a scan of the whole table cost more than the sale's other statements,
    // while a look by sale through the index skips them. Plans are made once per session,
    // when the tables look empty; this keeps them on the indexes.
    const QString byIndex = QStringLiteral("SET enable_seqscan TO off");
    // The steps' parts, written once and put together into each function: a call of one
    // function from another costs more than the statements it runs.
    // Dead counters' holds with their companion rows, and the sale's own hold.
    const QString release = QStringLiteral(
        "WITH gone AS (SELECT h.sale FROM belit_hold h WHERE h.sale = p_sale OR (h.counter <> "
        "p_counter AND pg_try_advisory_xact_lock((h.counter >> 31)::int4, (h.counter & "
        "2147483647)::int4))), rows AS (DELETE FROM belit_hold_row r WHERE r.sale IN (SELECT "
        "g.sale FROM gone g) OR r.sale = p_sale RETURNING r.row_id), holds AS (DELETE FROM "
        "belit_hold h WHERE h.sale IN (SELECT g.sale FROM gone g)) DELETE FROM belit b WHERE "
        "b.row_id IN (SELECT x.row_id FROM rows x); ");
    // The departure's lock, before the first read of its seats: in a function every statement
    // takes a new snapshot, which then holds every seat committed before the lock.
    const QString lock = QStringLiteral("PERFORM pg_advisory_xact_lock(hashtextextended("
                                        "concat_ws(chr(31), p_datee, p_timee, p_from, p_too), "
                                        "0)); ");
    // Under the lock: the first of `persons` consecutive seats into `first`, the lowest run of
    // freed seats long enough (struck off) or the seats after the highest; with a capacity,
    // only within it and while the free seats hold them all, and the seats left after them
    // into `left` (-1: no capacity). The seats held are counted only where a capacity needs
    // them: the count reads every ticket of the departure.
    const QString seatVariables =
        QStringLiteral("v_own integer; v_capacity integer; v_held bigint; v_highest double "
                       "precision; v_run double precision; v_next double precision; v_free "
                       "bigint; ");
    const auto takeSeats = [&](const QString& persons, const QString& first, const QString& left) {
        return QStringLiteral(
                   "SELECT k.seats INTO v_own FROM belit_capacity k WHERE %2; v_capacity := CASE "
                   "WHEN coalesce(v_own, 0) > 0 THEN v_own ELSE p_default_seats END; IF "
                   "v_capacity > 0 THEN SELECT (SELECT count(*) FROM belit b WHERE %3) + (SELECT "
                   "count(*) FROM belit_hold h WHERE %4) INTO v_held; END IF; SELECT "
                   "coalesce(floor(greatest((SELECT max(b.%5) FROM belit b WHERE %3), (SELECT "
                   "max(h.seat) FROM belit_hold h WHERE %4))), 0) INTO v_highest; SELECT "
                   "min(r.start) INTO v_run FROM (SELECT min(f.seat) AS start, count(*) AS length "
                   "FROM (SELECT s.seat, s.seat - row_number() OVER (ORDER BY s.seat) AS island "
                   "FROM belit_freed s WHERE %6) AS f GROUP BY f.island) AS r WHERE r.length >= "
                   "%1; v_run := coalesce(v_run, 0); v_next := floor(v_highest) + 1; %8 := -1; "
                   "IF v_capacity <= 0 THEN %7 := CASE WHEN v_run > 0 THEN v_run ELSE v_next "
                   "END; ELSE v_free := greatest(0, v_capacity - v_held); IF %1 <= v_free AND "
                   "v_run > 0 AND v_run + %1 - 1 <= v_capacity THEN %7 := v_run; ELSIF %1 <= "
                   "v_free AND v_next + %1 - 1 <= v_capacity THEN %7 := v_next; ELSE RAISE "
                   "EXCEPTION USING ERRCODE = '%9', MESSAGE = format('%s seats left, %s asked', "
                   "v_free, %1); END IF; %8 := v_free - %1; END IF; DELETE FROM belit_freed s "
                   "WHERE %6 AND s.seat >= %7 AND s.seat < %7 + %1; ")
            .arg(persons, own(QStringLiteral("k")), onService, own(QStringLiteral("h")), c.at(Seat),
                 own(QStringLiteral("s")), first, left, QLatin1String(kNoSeatsState));
    };
    // Under the lock: the sale's seats (the own one into `seat`), its companion rows and its
    // hold, which this counter's session lock keeps alive.
    const auto placeSale = [&](const QString& seat, const QString& left) {
        return takeSeats(QStringLiteral("(p_companions + 1)"), seat, left) +
               QStringLiteral(
                   "WITH companions AS (INSERT INTO belit (%1) SELECT p_from, p_too, p_no, "
                   "p_name, 1, %2 + g, 0, 0, 0, 0, 0, 0, p_datee, p_timee FROM generate_series(1, "
                   "p_companions) AS g ORDER BY g RETURNING row_id), held AS (INSERT INTO "
                   "belit_hold_row (sale, row_id) SELECT p_sale, x.row_id FROM companions x), "
                   "hold AS (INSERT INTO belit_hold (sale, \"datee\", \"timee\", \"from\", "
                   "\"too\", \"no\", \"name\", companions, seat, counter) VALUES (p_sale, "
                   "p_datee, p_timee, p_from, p_too, p_no, p_name, p_companions, %2, p_counter)) "
                   "%3; ")
                   .arg(columnList, seat,
                        knownTextsInsert(QStringLiteral("SELECT max(x.row_id) AS row_id FROM "
                                                        "companions x HAVING count(*) > 0"),
                                         QStringLiteral("unnest(ARRAY[%1, %2, %3, %4], "
                                                        "ARRAY[p_datee, p_timee, p_from, "
                                                        "p_too], p_key_folded)")
                                             .arg(Datee)
                                             .arg(Timee)
                                             .arg(From)
                                             .arg(Too)));
    };
    return {
        // PL/pgSQL keeps its plans for the session; an SQL function would plan its statement
        // at every call.
        QStringLiteral("CREATE OR REPLACE FUNCTION belit_release(p_sale text, p_counter bigint) "
                       "RETURNS void LANGUAGE plpgsql AS $$ BEGIN %1END $$")
            .arg(release),
        // A move's seat, under the lock its caller took.
        QStringLiteral("CREATE OR REPLACE FUNCTION belit_take_seats(%1, p_persons integer, "
                       "p_default_seats integer) RETURNS TABLE (o_first double precision, o_left "
                       "bigint) LANGUAGE plpgsql AS $$ DECLARE %2BEGIN %3RETURN NEXT; END $$")
            .arg(kKey, seatVariables,
                 takeSeats(QStringLiteral("p_persons"), QStringLiteral("o_first"),
                           QStringLiteral("o_left"))),
        // The hold a pending sale needs, in one statement that commits quickly: a crash that
        // loses it is made good by the store, which numbers the sale again. (The setting holds
        // until the end of the statement's own transaction.) A sale stored by a commit whose
        // answer was lost is found instead (o_row).
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION belit_allocate(%1) RETURNS TABLE (o_seat double "
            "precision, o_row bigint, o_left bigint) LANGUAGE plpgsql AS $$ DECLARE %2BEGIN "
            "PERFORM set_config('synchronous_commit', 'off', true); %3%4SELECT s.row_id, s.seat "
            "INTO o_row, o_seat FROM belit_stored_sale s WHERE s.sale = p_sale; IF FOUND THEN "
            "RETURN NEXT; RETURN; END IF; %5RETURN NEXT; END $$")
            .arg(kSale, seatVariables, release, lock,
                 placeSale(QStringLiteral("o_seat"), QStringLiteral("o_left"))),
        // The sale stored: its hold's seat (numbered again when the hold is gone or no longer
        // matches), the own row with its known texts, the end of the hold, the journal's entry
        // and the sale's record, which a later try of a sale whose answer was lost finds
        // (o_recorded). The entry's text is the caller's with the seat put in.
        QStringLiteral(
            "CREATE OR REPLACE FUNCTION belit_store(%1) RETURNS TABLE (o_seat double precision, "
            "o_row bigint, o_left bigint, o_recorded boolean) LANGUAGE plpgsql %10 AS $$ DECLARE "
            "v_hold record; v_seat double precision; v_after text; %2BEGIN o_recorded := false; "
            "SELECT h.\"datee\", h.\"timee\", h.\"from\", h.\"too\", h.\"no\", h.\"name\", "
            "h.companions, h.seat INTO v_hold FROM belit_hold h WHERE h.sale = p_sale FOR "
            "UPDATE; IF FOUND THEN IF coalesce(v_hold.\"datee\", '') = p_datee AND "
            "coalesce(v_hold.\"timee\", '') = p_timee AND coalesce(v_hold.\"from\", '') = p_from "
            "AND coalesce(v_hold.\"too\", '') = p_too AND coalesce(v_hold.\"no\", '') = p_no AND "
            "coalesce(v_hold.\"name\", '') = p_name AND v_hold.companions = p_companions THEN "
            "v_seat := v_hold.seat; END IF; ELSE SELECT s.row_id, s.seat INTO o_row, o_seat FROM "
            "belit_stored_sale s WHERE s.sale = p_sale; IF FOUND THEN o_recorded := true; RETURN "
            "NEXT; RETURN; END IF; END IF; IF v_seat IS NULL THEN %3%4%5END IF; v_after := "
            "p_after_head || CASE WHEN v_seat = floor(v_seat) AND abs(v_seat) < 1e15 THEN "
            "v_seat::bigint::text ELSE v_seat::text "
            "END || p_after_tail; WITH own AS (INSERT INTO belit (%6) VALUES (%7) RETURNING "
            "row_id), held AS (DELETE FROM belit_hold_row r WHERE r.sale = p_sale RETURNING "
            "r.row_id), hold AS (DELETE FROM belit_hold h WHERE h.sale = p_sale), done AS "
            "(DELETE FROM belit_stored_sale s WHERE s.sale = ANY (p_confirmed)), record AS "
            "(INSERT INTO belit_stored_sale (sale, row_id, seat) SELECT p_sale, o.row_id, v_seat "
            "FROM own o), entry AS (INSERT INTO belit_journal (kind, ticket, at_utc, at_local, "
            "clerk, host, pid, after, price, paid) SELECT 'sold', o.row_id, p_at_utc, "
            "p_at_local, p_clerk, p_host, p_pid, v_after, p_price, p_paid FROM own o RETURNING "
            "belit_journal.entry, belit_journal.ticket), links AS (INSERT INTO "
            "belit_journal_ticket (entry, ticket, place) SELECT e.entry, t.row_id, t.place FROM "
            "entry e, (SELECT e2.ticket AS row_id, 1 AS place FROM entry e2 UNION ALL SELECT "
            "h.row_id, 1 + row_number() OVER (ORDER BY b.%8, h.row_id) FROM held h JOIN belit b "
            "USING (row_id)) AS t), known AS (%9) SELECT o.row_id INTO o_row FROM own o; o_seat "
            ":= v_seat; RETURN NEXT; END $$")
            .arg(storeParameters(true), seatVariables, release, lock,
                 placeSale(QStringLiteral("v_seat"), QStringLiteral("o_left")), columnList,
                 rowValues.join(QStringLiteral(", ")), c.at(Seat),
                 knownTextsInsert(QStringLiteral("SELECT o.row_id FROM own o"),
                                  QStringLiteral("unnest(p_known_col, p_known_text, "
                                                 "p_known_folded)")))
            .arg(byIndex),
    };
}

} // namespace store::postgres
