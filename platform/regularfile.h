#pragma once

#include <QString>

namespace platform {

// Opens path only when it is a regular file, so that nothing else sitting at
// a name (a named pipe, a device, a folder) can hold the caller or take its
// data. Both return an open descriptor (close-on-exec, blocking) that the
// caller owns, or -1.

// Writing: a symbolic link at the name is never followed, so the bytes can
// only land in a file at exactly this path; a missing file is created with
// mode 0666 less the umask. truncate empties the file once it is known to be
// a regular one.
int openRegularFileForWriting(const QString &path, bool truncate);

// Reading, also for a link that leads to a regular file unless followLink
// is false: then a link at the name is never followed.
int openRegularFileForReading(const QString &path, bool followLink = true);

// For a descriptor that no file object took over.
void closeDescriptor(int fd);

// Makes the open file read-only and runnable by its owner alone (0500),
// through the descriptor, so it acts on the very file that was opened.
bool makeReadOnlyExecutable(int fd);

// True when path still names the file open as fd (same device and inode).
bool isSameFile(int fd, const QString &path);

} // namespace platform
