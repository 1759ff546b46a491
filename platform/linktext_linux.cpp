/*
 * Reads a link's stored text relative to an open folder's descriptor.
 */
#include "platform/linktext.h"

#include <climits>
#include <unistd.h>

namespace platform {

QByteArray linkTextIn(const HeldFolder &folder, const QByteArray &name)
{
    if (!folder.isOpen() || name.isEmpty())
        return QByteArray();
    QByteArray text(PATH_MAX + 1, Qt::Uninitialized);
    const ssize_t length = ::readlinkat(folder.descriptor(), name.constData(), text.data(), size_t(text.size()));
    // readlinkat truncates silently, so a result filling the whole PATH_MAX+1 buffer is refused
    // like an error or empty text.
    if (length <= 0 || length >= text.size())
        return QByteArray();
    text.truncate(qsizetype(length));
    return text;
}

} // namespace platform
