#pragma once

#include "platform/linksshortcut.h"

#include <QMutex>
#include <QStringList>

namespace platform {

// A shortcut backend that records each request ("create <target> -> <link>",
// "remove <link>") and answers with a result the test chooses.
class RecordingLinksShortcut : public LinksShortcut
{
public:
    bool available() const override;
    bool create(const QString &targetPath, const QString &linkPath) override;
    bool remove(const QString &linkPath) override;

    void setAvailable(bool on);
    void setResult(bool result);
    QStringList takeRequests();

private:
    mutable QMutex mutex;
    bool isAvailable = true;
    bool answer = true;
    QStringList requests;
};

} // namespace platform
