/*
 * Routes http, https and file URLs opened through QDesktopServices to this object's open slot
 * until uninstall removes the handlers.
 */
#include "support/urlcatcher.h"

#include <QDesktopServices>

namespace {
const char *const kSchemes[] = {"http", "https", "file"};
}

void UrlCatcher::install()
{
    for (const char *scheme : kSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

void UrlCatcher::uninstall()
{
    for (const char *scheme : kSchemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}
