#include "store/file_kind.h"

#include <QFile>
#include <QFileInfo>

namespace store {

FileKind fileKindOf(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return FileKind::Unreadable;
    const QByteArray header = file.read(20);
    if (header.startsWith(QByteArray("SQLite format 3\0", 16)))
        return FileKind::Sqlite;
    if (header.mid(4, 15) == "Standard Jet DB" || header.mid(4, 15) == "Standard ACE DB")
        return FileKind::Access;
    return FileKind::Other;
}

} // namespace store
