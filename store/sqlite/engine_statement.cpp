#include "store/sqlite/engine_statement.h"

#include "store/sqlite/sqlite_connection.h"

#include <QDateTime>
#include <QStringList>
#include <sqlite3.h>

namespace store::sqlite {

EngineStatement::EngineStatement(sqlite3* handle, const QString& sql)
    : m_handle(handle), m_sql(sql) {
    if (!m_handle)
        return;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v3(m_handle, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT,
                           &m_statement, nullptr) == SQLITE_OK) {
        m_utf8.resize(size_t(sqlite3_bind_parameter_count(m_statement)));
        return;
    }
    m_statement = nullptr;
    m_unprepared = engineResult(sqlite3_extended_errcode(m_handle),
                                QString::fromUtf8(sqlite3_errmsg(m_handle)));
}

EngineStatement::~EngineStatement() {
    sqlite3_finalize(m_statement);
}

StoreResult EngineStatement::failure() const {
    if (!m_handle)
        return store::failure(StoreError::NotOpen, QStringLiteral("no engine handle"));
    // The message the engine has now is a later statement's.
    if (!m_statement && !m_unprepared.ok())
        return m_unprepared;
    StoreResult status = engineResult(sqlite3_extended_errcode(m_handle),
                                      QString::fromUtf8(sqlite3_errmsg(m_handle)));
    if (status.ok())
        status = store::failure(StoreError::Failed, QStringLiteral("cannot prepare: ") + m_sql);
    return status;
}

bool EngineStatement::start(const QStringList& texts) {
    if (!m_statement)
        return false;
    sqlite3_reset(m_statement);
    // A null text is an empty one, never no value.
    for (int i = 0; i < texts.size(); ++i)
        bindText(i + 1, texts.at(i));
    return true;
}

bool EngineStatement::startWith(const QVariantList& values) {
    if (!m_statement)
        return false;
    sqlite3_reset(m_statement);
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values.at(i));
    return true;
}

void EngineStatement::bind(int place, qint64 value) {
    if (m_statement)
        sqlite3_bind_int64(m_statement, place, value);
}

namespace {

bool isNullValue(const QVariant& value) {
    if (value.isNull())
        return true;
    switch (value.typeId()) {
    case QMetaType::QString:
        return static_cast<const QString*>(value.constData())->isNull();
    case QMetaType::QByteArray:
        return static_cast<const QByteArray*>(value.constData())->isNull();
    default:
        return false;
    }
}

// The text in UTF-8 exactly as the engine's own translation from UTF-16 would store it, or
// false where that translation gives something else: a lone surrogate, or a first character
// U+FEFF or U+FFFE, which the engine takes for a byte order mark.
bool toEngineUtf8(QStringView text, QByteArray* out) {
    if (!text.isEmpty() && (text.front() == u'\uFEFF' || text.front() == u'\uFFFE'))
        return false;
    // Kept between binds: the buffer's room is reused, not allocated again.
    out->resize(text.size() * 3);
    auto* const begin = reinterpret_cast<uchar*>(out->data());
    uchar* cursor = begin;
    const char16_t* unit = text.utf16();
    const char16_t* const end = unit + text.size();
    while (unit != end) {
        const char16_t c = *unit++;
        if (c < 0x80) {
            *cursor++ = uchar(c);
        } else if (c < 0x800) {
            *cursor++ = uchar(0xc0 | (c >> 6));
            *cursor++ = uchar(0x80 | (c & 0x3f));
        } else if (!QChar::isSurrogate(c)) {
            *cursor++ = uchar(0xe0 | (c >> 12));
            *cursor++ = uchar(0x80 | ((c >> 6) & 0x3f));
            *cursor++ = uchar(0x80 | (c & 0x3f));
        } else if (QChar::isHighSurrogate(c) && unit != end && QChar::isLowSurrogate(*unit)) {
            const char32_t point = QChar::surrogateToUcs4(c, *unit++);
            *cursor++ = uchar(0xf0 | (point >> 18));
            *cursor++ = uchar(0x80 | ((point >> 12) & 0x3f));
            *cursor++ = uchar(0x80 | ((point >> 6) & 0x3f));
            *cursor++ = uchar(0x80 | (point & 0x3f));
        } else {
            return false;
        }
    }
    out->resize(cursor - begin);
    return true;
}

} // namespace

void EngineStatement::bindText(int place, QStringView text) {
    // The view of a null text points nowhere, which the engine would bind as no value.
    if (text.isNull())
        text = u"";
    // The place let go first: refused (out of range, or the statement not reset), the buffer
    // it may still point into is left as it is.
    if (sqlite3_bind_null(m_statement, place) != SQLITE_OK || size_t(place) > m_utf8.size())
        return;
    // The file holds UTF-8: a UTF-16 text would be translated by the engine on every bind.
    QByteArray& utf8 = m_utf8[size_t(place - 1)];
    if (toEngineUtf8(text, &utf8)) {
        sqlite3_bind_text(m_statement, place, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
        return;
    }
    // As the driver binds, so that a text that is not well-formed is kept as it always was.
    sqlite3_bind_text16(m_statement, place, text.utf16(), int(text.size() * sizeof(char16_t)),
                        SQLITE_TRANSIENT);
}

void EngineStatement::bind(int place, const QVariant& value) {
    if (!m_statement)
        return;
    if (isNullValue(value)) {
        sqlite3_bind_null(m_statement, place);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::QByteArray: {
        const auto* bytes = static_cast<const QByteArray*>(value.constData());
        sqlite3_bind_blob(m_statement, place, bytes->constData(), int(bytes->size()),
                          SQLITE_TRANSIENT);
        break;
    }
    case QMetaType::Int:
    case QMetaType::Bool:
        sqlite3_bind_int(m_statement, place, value.toInt());
        break;
    case QMetaType::Double:
        sqlite3_bind_double(m_statement, place, value.toDouble());
        break;
    case QMetaType::UInt:
    case QMetaType::LongLong:
        sqlite3_bind_int64(m_statement, place, value.toLongLong());
        break;
    case QMetaType::QDateTime:
        bindText(place, value.toDateTime().toString(Qt::ISODateWithMs));
        break;
    case QMetaType::QString:
        bindText(place, *static_cast<const QString*>(value.constData()));
        break;
    default:
        bindText(place, value.toString());
        break;
    }
}

StoreResult EngineStatement::startOnRow(const QStringList& texts) {
    if (!start(texts))
        return failure();
    StoreResult status;
    if (next(&status))
        return status;
    reset();
    return status.ok() ? store::failure(StoreError::Failed, QStringLiteral("no row: ") + m_sql)
                       : status;
}

StoreResult EngineStatement::execute(const QVariantList& values) {
    if (!startWith(values))
        return failure();
    if (sqlite3_bind_parameter_count(m_statement) != values.size()) {
        reset();
        return store::failure(StoreError::Failed,
                              QStringLiteral("%1 values for the statement's %2: %3")
                                  .arg(values.size())
                                  .arg(sqlite3_bind_parameter_count(m_statement))
                                  .arg(m_sql));
    }
    const int step = sqlite3_step(m_statement);
    StoreResult status;
    if (step != SQLITE_ROW && step != SQLITE_DONE)
        status = failure();
    reset();
    return status;
}

qint64 EngineStatement::lastRowId() const {
    return m_handle ? sqlite3_last_insert_rowid(m_handle) : 0;
}

bool EngineStatement::next(StoreResult* status) {
    if (!m_statement) {
        *status = failure();
        return false;
    }
    const int step = sqlite3_step(m_statement);
    if (step == SQLITE_ROW)
        return true;
    if (step != SQLITE_DONE)
        *status = failure();
    return false;
}

void EngineStatement::reset() {
    if (m_statement)
        sqlite3_reset(m_statement);
}

qint64 EngineStatement::integer(int field) const {
    return sqlite3_column_int64(m_statement, field);
}

bool EngineStatement::hasTextAffinity(int field) const {
    if (!m_statement)
        return false;
    const QByteArray declared = QByteArray(sqlite3_column_decltype(m_statement, field)).toUpper();
    // The engine's own rule, in its order: INT first.
    return !declared.contains("INT") &&
           (declared.contains("CHAR") || declared.contains("CLOB") || declared.contains("TEXT"));
}

bool EngineStatement::isNull(int field) const {
    return sqlite3_column_type(m_statement, field) == SQLITE_NULL;
}

int EngineStatement::type(int field) const {
    return sqlite3_column_type(m_statement, field);
}

double EngineStatement::real(int field) const {
    return sqlite3_column_double(m_statement, field);
}

QString EngineStatement::text(int field) const {
    const char* utf8 = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, field));
    QString decoded = QString::fromUtf8(utf8, sqlite3_column_bytes(m_statement, field));
    // What the engine keeps of a text that was not well-formed UTF-16 (a lone surrogate) is not
    // UTF-8 either, and decodes with replacement characters: the engine's own decoding gives
    // it back as it was bound. (A replacement character that was typed takes that way too.)
    if (!decoded.contains(QChar::ReplacementCharacter))
        return decoded;
    const auto* text = static_cast<const QChar*>(sqlite3_column_text16(m_statement, field));
    return QString(text, sqlite3_column_bytes16(m_statement, field) / qsizetype(sizeof(QChar)));
}

QVariant EngineStatement::value(int field) const {
    switch (sqlite3_column_type(m_statement, field)) {
    case SQLITE_NULL:
        return {};
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(m_statement, field)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, field));
    case SQLITE_BLOB: {
        // The pointer first, then its size: the engine's own order.
        const char* bytes = static_cast<const char*>(sqlite3_column_blob(m_statement, field));
        return QVariant(QByteArray(bytes, sqlite3_column_bytes(m_statement, field)));
    }
    default:
        return QVariant(text(field));
    }
}

} // namespace store::sqlite
