#pragma once

#include <QString>

namespace platform {

// Copies the content of the file from into a new file to, in chunks,
// checking *cancel (when given) between them. Never overwrites: the target
// is created exclusively. On failure or cancel a partly written target is
// removed. The copy keeps the source's permission bits and modification time.
bool copyFileContents(const QString &from, const QString &to, const bool *cancel);

// Reads a cancel flag that another thread may set while we copy. The read
// is atomic; the thread that sets the flag must store it atomically too
// (__atomic_store_n, or a std::atomic_bool whose value is this bool).
inline bool isCancelRequested(const bool *cancel)
{
    return cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED);
}

} // namespace platform
