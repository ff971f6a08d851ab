#include "store/access/access_file.h"

#include "store/ticket_table.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

// glib first: mdbtools.h uses its types.
#include <glib.h>
#include <mdbtools.h>

#include <charconv>
#include <cstring>
#include <vector>

namespace store::access {

namespace {

constexpr int kJet3Page = 2048;
constexpr int kJet4Page = 4096;
constexpr int kRowOffsetMask = 0x1fff; // row offsets carry delete/overflow flags above
constexpr size_t kTextBind = 16384;    // mdbtools' own default for a text value

// The twelve columns found by name; the remaining two ordinals (the spares)
// take whatever two other columns the table has, in its order.
struct Named {
    const char* name;
    int ordinal;
};
constexpr std::array<Named, 12> kNamed{{
    {"from", store::From},
    {"too", store::Too},
    {"no", store::No},
    {"name", store::Name},
    {"tedad", store::Tedad},
    {"seat", store::Seat},
    {"money", store::Money},
    {"total", store::Total},
    {"pay", store::Pay},
    {"mand", store::Mand},
    {"datee", store::Datee},
    {"timee", store::Timee},
}};
constexpr std::array<int, 2> kSpares{store::Spare1, store::Spare2};
constexpr std::array<const char*, 2> kSpareNames{"spare1", "spare2"};

bool isTextOrdinal(int ordinal) {
    return ordinal == store::From || ordinal == store::Too || ordinal == store::No ||
           ordinal == store::Name || ordinal == store::Datee || ordinal == store::Timee;
}

bool isTextType(int type) {
    return type == MDB_TEXT || type == MDB_MEMO;
}

bool isNumberType(int type) {
    switch (type) {
    case MDB_BOOL:
    case MDB_BYTE:
    case MDB_INT:
    case MDB_LONGINT:
    case MDB_MONEY:
    case MDB_FLOAT:
    case MDB_DOUBLE:
    case MDB_NUMERIC:
        return true;
    default:
        return false;
    }
}

const char* typeName(int type) {
    switch (type) {
    case MDB_BOOL:
        return "Boolean";
    case MDB_BYTE:
        return "Byte";
    case MDB_INT:
        return "Integer";
    case MDB_LONGINT:
        return "Long";
    case MDB_MONEY:
        return "Currency";
    case MDB_FLOAT:
        return "Single";
    case MDB_DOUBLE:
        return "Double";
    case MDB_DATETIME:
        return "Date/Time";
    case MDB_BINARY:
        return "Binary";
    case MDB_TEXT:
        return "Text";
    case MDB_OLE:
        return "OLE";
    case MDB_MEMO:
        return "Memo";
    case MDB_REPID:
        return "GUID";
    case MDB_NUMERIC:
        return "Numeric";
    default:
        return "unknown";
    }
}

Status failed(Failure failure, const QString& detail) {
    Status s;
    s.failure = failure;
    s.detail = detail;
    return s;
}

// The header hides bytes 0x18.. under a fixed RC4 stream.
QByteArray headerKeystream(int length) {
    static const std::array<unsigned char, 4> key{0xc7, 0xda, 0x39, 0x6b};
    std::array<unsigned char, 256> s{};
    for (int i = 0; i < 256; ++i)
        s[size_t(i)] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[size_t(i)] + key[size_t(i) % key.size()]) & 0xff;
        std::swap(s[size_t(i)], s[size_t(j)]);
    }
    QByteArray out(length, '\0');
    for (int n = 0, i = 0, j = 0; n < length; ++n) {
        i = (i + 1) & 0xff;
        j = (j + s[size_t(i)]) & 0xff;
        std::swap(s[size_t(i)], s[size_t(j)]);
        out[n] = char(s[size_t((s[size_t(i)] + s[size_t(j)]) & 0xff)]);
    }
    return out;
}

// A database password sits at 0x42 of the header: 20 bytes of code-page text
// in Jet 3, 40 bytes of UCS-2 in Jet 4 and later, there also masked with the
// whole days of the creation date. We only call it a password when it decodes
// to a plausible one, so that a header laid out otherwise than we expect is
// not turned away as protected.
bool hasPassword(const QByteArray& header, bool jet3) {
    const int length = jet3 ? 20 : 40;
    if (header.size() < 0x42 + length || header.size() < 0x7a)
        return false;
    const QByteArray stream = headerKeystream(0x7a - 0x18);
    QByteArray plain = header.mid(0x18, 0x7a - 0x18);
    for (int i = 0; i < plain.size(); ++i)
        plain[i] = char(plain[i] ^ stream[i]);
    QByteArray password = plain.mid(0x42 - 0x18, length);
    if (!jet3) {
        const double created = qFromLittleEndian<double>(plain.constData() + (0x72 - 0x18));
        if (!(created > -1e9 && created < 1e9))
            return false;
        const auto mask = quint32(qint32(created));
        for (int i = 0; i < length; ++i)
            password[i] = char(password[i] ^ char(mask >> (8 * (i % 4))));
    }
    const int unit = jet3 ? 1 : 2;
    int chars = 0;
    bool ended = false;
    for (int i = 0; i < length; i += unit) {
        const ushort c =
            jet3 ? uchar(password[i]) : ushort(uchar(password[i]) | (uchar(password[i + 1]) << 8));
        if (c == 0) {
            ended = true;
        } else {
            if (ended || c < 0x20)
                return false;
            ++chars;
        }
    }
    return chars > 0;
}

QString versionName(int version) {
    switch (version) {
    case MDB_VER_JET3:
        return QStringLiteral("JET3");
    case MDB_VER_JET4:
        return QStringLiteral("JET4");
    case MDB_VER_ACCDB_2007:
        return QStringLiteral("ACE12");
    case MDB_VER_ACCDB_2010:
        return QStringLiteral("ACE14");
    case MDB_VER_ACCDB_2013:
        return QStringLiteral("ACE15");
    case MDB_VER_ACCDB_2016:
        return QStringLiteral("ACE16");
    case MDB_VER_ACCDB_2019:
        return QStringLiteral("ACE17");
    default:
        return QString();
    }
}

// Shortest decimal that reads back as the same float, then as a double: a
// Single shown as 0.1 in Access becomes 0.1, not 0.100000001490116.
double singleToDouble(float f) {
    char text[64];
    const auto written = std::to_chars(text, text + sizeof text, f);
    double d = f;
    std::from_chars(text, written.ptr, d);
    return d;
}

} // namespace

QString reasonText(Failure failure) {
    switch (failure) {
    case Failure::None:
        return QString();
    case Failure::Missing:
        return QStringLiteral("پرونده پیدا نشد.");
    case Failure::NotJet:
        return QStringLiteral("این پرونده، پرونده اکسس نیست.");
    case Failure::Damaged:
        return QStringLiteral("پرونده اکسس آسیب دیده است.");
    case Failure::Encrypted:
        return QStringLiteral("پرونده اکسس رمز دارد؛ نخست رمز آن را در اکسس بردارید.");
    case Failure::NoTable:
        return QStringLiteral("جدول بلیت‌ها (belit) در پرونده نیست.");
    case Failure::BadColumns:
        return QStringLiteral("ستون‌های جدول بلیت‌ها درست نیست.");
    case Failure::Unreadable:
        return QStringLiteral("پرونده خوانده نشد.");
    }
    return QString();
}

struct AccessFile::State {
    ~State() {
        if (table)
            mdb_free_tabledef(table);
        if (mdb)
            mdb_close(mdb);
    }
    MdbHandle* mdb = nullptr;
    MdbTableDef* table = nullptr;
    int version = -1;
    qint64 pages = 0;
    std::array<int, kTicketColumns> source{}; // file column index for each ordinal
};

AccessFile::AccessFile() = default;
AccessFile::~AccessFile() = default;

bool AccessFile::isOpen() const {
    return m_state != nullptr;
}
void AccessFile::close() {
    m_state.reset();
}

QString AccessFile::version() const {
    return m_state ? versionName(m_state->version) : QString();
}

qint64 AccessFile::rowCount() const {
    return m_state ? qint64(m_state->table->num_rows) : 0;
}

QStringList AccessFile::fileColumns() const {
    QStringList names;
    if (!m_state)
        return names;
    for (guint i = 0; i < m_state->table->num_cols; ++i) {
        const auto* col = static_cast<MdbColumn*>(g_ptr_array_index(m_state->table->columns, i));
        names << QString::fromUtf8(col->name);
    }
    return names;
}

Status AccessFile::open(const QString& path) {
    close();
    const QFileInfo info(path);
    if (!info.exists())
        return failed(Failure::Missing, QStringLiteral("%1 does not exist").arg(path));
    if (!info.isFile())
        return failed(Failure::Unreadable, QStringLiteral("%1 is not a file").arg(path));

    // Look at the header ourselves first: mdbtools says little about why it
    // refuses a file.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(Failure::Unreadable,
                      QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    const QByteArray header = file.read(kJet4Page);
    const qint64 size = file.size();
    file.close();
    static const QByteArray jetMagic("\x00\x01\x00\x00Standard Jet DB\x00", 20);
    static const QByteArray aceMagic("\x00\x01\x00\x00Standard ACE DB\x00", 20);
    if (!header.startsWith(jetMagic) && !header.startsWith(aceMagic))
        return failed(Failure::NotJet, QStringLiteral("%1 is not an Access database").arg(path));
    if (header.size() < 0x18)
        return failed(Failure::Damaged, QStringLiteral("%1 ends inside its header").arg(path));
    const int version = qFromLittleEndian<qint32>(header.constData() + 0x14);
    if (versionName(version).isEmpty())
        return failed(Failure::Unreadable,
                      QStringLiteral("%1 has unknown Jet version %2").arg(path).arg(version));
    const bool jet3 = version == MDB_VER_JET3;
    const int pageSize = jet3 ? kJet3Page : kJet4Page;
    // Jet writes whole pages; the catalog's definition is on page 2.
    if (size < 3 * pageSize || size % pageSize != 0)
        return failed(Failure::Damaged, QStringLiteral("%1 is %2 bytes, not whole %3-byte pages")
                                            .arg(path)
                                            .arg(size)
                                            .arg(pageSize));
    if (hasPassword(header, jet3))
        return failed(Failure::Encrypted,
                      QStringLiteral("%1 is protected by a database password").arg(path));

    auto state = std::make_unique<State>();
    state->version = version;
    state->pages = size / pageSize;
    const QByteArray local = QFile::encodeName(path);
    state->mdb = mdb_open(local.constData(), MDB_NOFLAGS);
    if (!state->mdb)
        return failed(Failure::Damaged, QStringLiteral("mdbtools cannot open %1").arg(path));
    MdbHandle* mdb = state->mdb;
    // Page 2 is always the catalog's table definition; anything else there
    // means the pages are scrambled: encrypted when the header says so or in
    // an ACE file (whose encryption we cannot see in the header), else broken.
    if (mdb_read_pg(mdb, 2) != pageSize || mdb->pg_buf[0] != MDB_PAGE_TABLE) {
        const bool scrambled = mdb->f->db_key != 0 || version >= MDB_VER_ACCDB_2007;
        return failed(scrambled ? Failure::Encrypted : Failure::Damaged,
                      QStringLiteral("%1: page 2 is not the catalog definition").arg(path));
    }
    GPtrArray* catalog = mdb_read_catalog(mdb, MDB_TABLE);
    if (!catalog)
        return failed(Failure::Damaged, QStringLiteral("%1: the catalog cannot be read").arg(path));
    QByteArray tableName;
    QStringList tables;
    for (guint i = 0; i < catalog->len; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(catalog, i));
        if (!mdb_is_user_table(entry))
            continue;
        tables << QString::fromUtf8(entry->object_name);
        if (tableName.isEmpty() && qstricmp(entry->object_name, store::kTableName) == 0)
            tableName = entry->object_name;
    }
    if (tableName.isEmpty())
        return failed(Failure::NoTable,
                      QStringLiteral("%1 has no table %2; its tables: %3")
                          .arg(path, QLatin1String(store::kTableName),
                               tables.isEmpty() ? QStringLiteral("none") : tables.join(u", ")));
    state->table = mdb_read_table_by_name(mdb, tableName.data(), MDB_TABLE);
    if (!state->table || !mdb_read_columns(state->table))
        return failed(Failure::Damaged, QStringLiteral("%1: the definition of %2 cannot be read")
                                            .arg(path, QString::fromUtf8(tableName)));
    MdbTableDef* table = state->table;

    // A map page past the end means the file was cut short. mdbtools would
    // only warn and fall back to a page-by-page scan; say so plainly instead.
    if (table->usage_map && table->map_sz > 0 && table->usage_map[0] == 1) {
        for (size_t at = 1; at + 4 <= table->map_sz; at += 4) {
            const quint32 page = qFromLittleEndian<quint32>(table->usage_map + at);
            if (page != 0 && qint64(page) >= state->pages)
                return failed(Failure::Damaged,
                              QStringLiteral("%1: the map of %2 points past the end of the file")
                                  .arg(path, QString::fromUtf8(tableName)));
        }
    }

    // Match columns: the twelve by name, ignoring case; the spares by place.
    Status columns;
    std::array<int, kTicketColumns> source;
    source.fill(-1);
    std::vector<int> others;
    for (guint i = 0; i < table->num_cols; ++i) {
        const auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
        bool named = false;
        for (const Named& n : kNamed) {
            if (qstricmp(col->name, n.name) == 0 && source[size_t(n.ordinal)] < 0) {
                source[size_t(n.ordinal)] = int(i);
                named = true;
                break;
            }
        }
        if (!named)
            others.push_back(int(i));
    }
    for (const Named& n : kNamed) {
        if (source[size_t(n.ordinal)] < 0)
            columns.missing << QString::fromLatin1(n.name);
    }
    // With more than two others, keep as spares those named like ours, then
    // number columns, in file order; the rest are extra.
    const auto columnAt = [&](int i) {
        return static_cast<MdbColumn*>(g_ptr_array_index(table->columns, guint(i)));
    };
    std::vector<int> ranked = others;
    std::stable_sort(ranked.begin(), ranked.end(), [&](int a, int b) {
        const auto rank = [&](int i) {
            const MdbColumn* col = columnAt(i);
            for (const char* spare : kSpareNames) {
                if (qstricmp(col->name, spare) == 0)
                    return 0;
            }
            return isNumberType(col->col_type) ? 1 : 2;
        };
        return rank(a) < rank(b);
    });
    std::vector<int> spares(ranked.begin(), ranked.begin() + std::min<size_t>(2, ranked.size()));
    std::sort(spares.begin(), spares.end());
    for (size_t k = 0; k < kSpares.size(); ++k) {
        if (k < spares.size())
            source[size_t(kSpares[k])] = spares[k];
        else
            columns.missing << QString::fromLatin1(kSpareNames[k]);
    }
    for (int i : others) {
        if (std::find(spares.begin(), spares.end(), i) == spares.end())
            columns.extra << QString::fromUtf8(columnAt(i)->name);
    }
    QStringList wrongType;
    for (int ordinal = 0; ordinal < kTicketColumns; ++ordinal) {
        const int i = source[size_t(ordinal)];
        if (i < 0)
            continue;
        const MdbColumn* col = columnAt(i);
        const bool fits =
            isTextOrdinal(ordinal) ? isTextType(col->col_type) : isNumberType(col->col_type);
        if (!fits)
            wrongType << QStringLiteral("%1 is %2, %3 expected")
                             .arg(QString::fromUtf8(col->name),
                                  QLatin1String(typeName(col->col_type)),
                                  QLatin1String(isTextOrdinal(ordinal) ? "text" : "a number"));
    }
    if (!columns.missing.isEmpty() || !columns.extra.isEmpty() || !wrongType.isEmpty()) {
        columns.failure = Failure::BadColumns;
        QStringList parts;
        if (!columns.missing.isEmpty())
            parts << QStringLiteral("missing: %1").arg(columns.missing.join(u", "));
        if (!columns.extra.isEmpty())
            parts << QStringLiteral("extra: %1").arg(columns.extra.join(u", "));
        if (!wrongType.isEmpty())
            parts << QStringLiteral("wrong type: %1").arg(wrongType.join(u"; "));
        columns.detail = QStringLiteral("%1: columns of %2 do not fit; %3")
                             .arg(path, QString::fromUtf8(tableName), parts.join(u"; "));
        return columns;
    }
    state->source = source;
    m_state = std::move(state);
    return {};
}

Status AccessFile::forEachRow(const std::function<bool(const AccessRow&)>& visit) {
    if (!m_state)
        return failed(Failure::Unreadable, QStringLiteral("no file is open"));
    MdbHandle* mdb = m_state->mdb;
    MdbTableDef* table = m_state->table;
    const int pageSize = int(mdb->fmt->pg_size);
    const auto columnAt = [&](int i) {
        return static_cast<MdbColumn*>(g_ptr_array_index(table->columns, guint(i)));
    };
    qint64 read = 0;
    // The ticket's place in stored order, which the office can find in Access.
    const auto damaged = [&](const QString& what) {
        return failed(Failure::Damaged, QStringLiteral("%1 at ticket %2").arg(what).arg(read + 1));
    };

    std::vector<MdbField> fields(std::max<guint>(table->num_cols, 1));
    AccessRow row;
    mdb_rewind_table(table);
    mdb_set_bind_size(mdb, kTextBind);
    // mdb_fetch_row walks the data pages in stored order; nothing is bound, so
    // it does no conversions. The row is then split again here because only
    // the split fields tell no value from an empty text.
    while (mdb_fetch_row(table)) {
        int start = 0;
        size_t length = 0;
        if (table->cur_row == 0 || mdb_find_row(mdb, int(table->cur_row) - 1, &start, &length) != 0)
            return damaged(QStringLiteral("a row offset is out of its page"));
        start &= kRowOffsetMask;
        mdb_crack_row(table, start, length, fields.data());
        for (int ordinal = 0; ordinal < kTicketColumns; ++ordinal) {
            const int i = m_state->source[size_t(ordinal)];
            const MdbColumn* col = columnAt(i);
            const MdbField& f = fields[size_t(i)];
            QVariant& value = row.values[size_t(ordinal)];
            if (col->col_type == MDB_BOOL) {
                value = f.is_null ? 0.0 : 1.0; // the null bit carries the value
                continue;
            }
            if (f.is_null) {
                value = QVariant();
                continue;
            }
            if (f.start < 0 || f.siz < 0 || f.start + f.siz > pageSize)
                return damaged(QStringLiteral("a value lies outside its page"));
            const unsigned char* at = mdb->pg_buf + f.start;
            const auto need = [&](int bytes) { return f.siz >= bytes; };
            switch (col->col_type) {
            case MDB_TEXT:
            case MDB_MEMO: {
                if (f.siz == 0) {
                    value = QStringLiteral("");
                    break;
                }
                if (col->col_type == MDB_MEMO) {
                    if (!need(MDB_MEMO_OVERHEAD))
                        return damaged(QStringLiteral("a memo reference is cut short"));
                    // Room for the whole memo once converted to UTF-8.
                    const quint32 stored = qFromLittleEndian<quint32>(at) & 0x3fffffffu;
                    mdb_set_bind_size(mdb, std::max<size_t>(kTextBind, size_t(stored) * 3 + 16));
                }
                char* text = mdb_col_to_string(mdb, mdb->pg_buf, f.start, col->col_type, f.siz);
                if (col->col_type == MDB_MEMO)
                    mdb_set_bind_size(mdb, kTextBind);
                QString s = QString::fromUtf8(text ? text : "");
                g_free(text);
                value = s.isNull() ? QStringLiteral("") : s;
                break;
            }
            case MDB_BYTE:
                if (!need(1))
                    return damaged(QStringLiteral("a number is cut short"));
                value = double(at[0]);
                break;
            case MDB_INT:
                if (!need(2))
                    return damaged(QStringLiteral("a number is cut short"));
                value = double(qFromLittleEndian<qint16>(at));
                break;
            case MDB_LONGINT:
                if (!need(4))
                    return damaged(QStringLiteral("a number is cut short"));
                value = double(qFromLittleEndian<qint32>(at));
                break;
            case MDB_MONEY:
                if (!need(8))
                    return damaged(QStringLiteral("a number is cut short"));
                // ten-thousandths; one division keeps it the nearest double
                value = double(qFromLittleEndian<qint64>(at)) / 10000.0;
                break;
            case MDB_FLOAT:
                if (!need(4))
                    return damaged(QStringLiteral("a number is cut short"));
                value = singleToDouble(qFromLittleEndian<float>(at));
                break;
            case MDB_DOUBLE:
                if (!need(8))
                    return damaged(QStringLiteral("a number is cut short"));
                value = qFromLittleEndian<double>(at);
                break;
            case MDB_NUMERIC: {
                if (!need(17))
                    return damaged(QStringLiteral("a number is cut short"));
                // mdbtools renders the scaled decimal exactly; the nearest
                // double to that text is the best we can do.
                // mdbtools reads a column's precision into col_scale and its digits after the
                // point into col_prec, and takes them back so. More digits after the point
                // than in all is a damaged definition, which it would render past its buffer.
                bool ok = false;
                double d = 0;
                if (col->col_prec >= 0 && col->col_prec <= col->col_scale) {
                    char* text = mdb_numeric_to_string(mdb, f.start, col->col_scale, col->col_prec);
                    d = QByteArray(text ? text : "").toDouble(&ok);
                    g_free(text);
                }
                // A number that cannot be read is no empty value: the copy would lose it.
                if (!ok)
                    return damaged(QStringLiteral("the number in column %1 cannot be read")
                                       .arg(QString::fromUtf8(col->name)));
                value = d;
                break;
            }
            default:
                value = QVariant();
                break;
            }
        }
        ++read;
        if (!visit(row))
            return {};
    }
    if (read != qint64(table->num_rows))
        return failed(Failure::Damaged, QStringLiteral("read %1 of the %2 tickets the table holds")
                                            .arg(read)
                                            .arg(table->num_rows));
    return {};
}

} // namespace store::access
