#include "store/file_kind.h"

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

FileKind fileKindOf(const QString& path) {
    // On the system's own calls, unbuffered: every counter's opening asks, and a buffered file
    // object would read kilobytes for these twenty bytes.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return FileKind::Unreadable;
    struct stat info = {};
    char bytes[20] = {};
    const bool regular = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
    const ssize_t got = regular ? ::read(descriptor, bytes, sizeof bytes) : -1;
    ::close(descriptor);
    if (got < 0)
        return FileKind::Unreadable;
    const QByteArray header(bytes, int(got));
    if (header.startsWith(QByteArray("SQLite format 3\0", 16)))
        return FileKind::Sqlite;
    if (header.mid(4, 15) == "Standard Jet DB" || header.mid(4, 15) == "Standard ACE DB")
        return FileKind::Access;
    return FileKind::Other;
}

} // namespace store
