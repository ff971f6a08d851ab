#pragma once

#include <QString>

namespace faults {

// Gives this process a mount namespace of its own, so that the small file systems and
// read-only views the storage tests mount are seen by nobody else and vanish with the process,
// also when it crashes. Call first thing in main(), while there is one thread. False where the
// process may not mount (not root, or a container without the right).
bool enterPrivateMountNamespace();
bool canMount();

// A tmpfs of `bytes` at `dir`: a disk that fills up.
bool mountSmallDisk(const QString& dir, qint64 bytes, QString* error);
// `target` shows `source` (a file or a folder), read-only or writable.
bool bindMount(const QString& source, const QString& target, bool readOnly, QString* error);
void unmount(const QString& target);

} // namespace faults
