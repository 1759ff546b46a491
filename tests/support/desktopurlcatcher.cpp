/*
 * Routes http, https and file addresses opened through QDesktopServices to this object's open
 * slot, which records them, until uninstall removes the handlers.
 */
#include "support/desktopurlcatcher.h"

#include <QDesktopServices>

namespace {
const char *const kSchemes[] = {"http", "https", "file"};
}

void DesktopUrlCatcher::install()
{
    for (const char *scheme : kSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

void DesktopUrlCatcher::uninstall()
{
    for (const char *scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}
