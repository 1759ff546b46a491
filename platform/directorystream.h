#pragma once

#include <QString>

namespace platform {

// The names in one folder, in the order the file system lists them, without
// "." and "..". Opening fails for a missing path and for anything that is
// not a folder; the stream is closed when it runs out or is destroyed.
class DirectoryStream
{
public:
    explicit DirectoryStream(const QString &path);
    ~DirectoryStream();
    DirectoryStream(const DirectoryStream &) = delete;
    DirectoryStream &operator=(const DirectoryStream &) = delete;

    bool isOpen() const;
    // The system's error number when the folder could not be opened or a
    // read of its entries failed; 0 otherwise (running out is no error).
    int error() const;
    // The next name; false once the folder has no more entries.
    bool nextName(QString &name);
    void close();

private:
    void *handle = nullptr;
    int errorNumber = 0;
};

} // namespace platform
