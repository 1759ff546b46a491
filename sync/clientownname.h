#pragma once

#include <QLatin1String>
#include <QString>

// The names of the files the client itself keeps in its folders (the share
// marker, the downloads' temporary folder, the sync folder's own marker,
// the folder look), in any letter case. A server listing never writes one
// of these, and no walk sends one.
inline bool isClientOwnName(const QString &name)
{
    for (const char *marker : {".tcinfo", ".tctemp", ".tcmark", "desktop.ini"}) {
        if (name.compare(QLatin1String(marker), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
