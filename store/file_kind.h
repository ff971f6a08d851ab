#pragma once

#include <QString>

namespace store {

// What a file's first bytes say it is, so that the right reader opens it: a ticket file of
// this program's engine, or an office's old Access (Jet 3, Jet 4 or ACE) database.
enum class FileKind {
    Unreadable, // no file there, or it cannot be read
    Sqlite,
    Access,
    Other,
};

// Reads the header only; never writes. Not for a file this process has open in the engine:
// closing the descriptor would drop the engine's locks on it.
FileKind fileKindOf(const QString& path);

} // namespace store
