/*
 * Walks a folder one entry ahead: findNext() reads the next name from the directory stream into
 * pending, and next() moves it into current and reads again, closing the stream once nothing is
 * left. A failed open or a failing read is kept in errorNumber for failed().
 */
#include "store/diriterator.h"

#include "common/utility.h"
#include "platform/directorystream.h"

DirIterator::DirIterator(const QString &dirPath)
    : dirPath(dirPath)
{
    auto stream = std::make_unique<platform::DirectoryStream>(dirPath);
    if (stream->isOpen())
        searchHandle = std::move(stream);
    else
        errorNumber = stream->error();
    // Read ahead here so hasNext() can answer without touching the stream.
    findNext();
}

DirIterator::~DirIterator()
{
    close();
}

bool DirIterator::hasNext() const
{
    return searchHandle && hasPending;
}

QString DirIterator::next()
{
    // Past the end the last entry comes back again, and before any entry an empty path.
    if (!hasNext())
        return current.filePath();
    current = pending;
    findNext();
    if (!hasPending)
        close();
    return current.filePath();
}

QFileInfo DirIterator::fileInfo() const
{
    return current;
}

QString DirIterator::filePath() const
{
    return current.filePath();
}

QString DirIterator::fileName() const
{
    return current.fileName();
}

bool DirIterator::failed() const
{
    return errorNumber != 0;
}

void DirIterator::close()
{
    searchHandle.reset();
}

void DirIterator::findNext()
{
    hasPending = false;
    if (!searchHandle)
        return;
    QString name;
    if (searchHandle->nextName(name)) {
        pending = QFileInfo(joinPath(dirPath, name));
        hasPending = true;
    } else if (searchHandle->error() != 0) {
        errorNumber = searchHandle->error();
    }
}
