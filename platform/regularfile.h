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

// Reading, also for a link that leads to a regular file.
int openRegularFileForReading(const QString &path);

// For a descriptor that no file object took over.
void closeDescriptor(int fd);

} // namespace platform
