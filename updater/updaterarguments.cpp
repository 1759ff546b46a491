/*
 * Turns the updater's command line into the installer address and signature, matching option names
 * in any letter case.
 */
#include "updater/updaterarguments.h"

UpdaterArguments parseUpdaterArguments(const QStringList &arguments)
{
    UpdaterArguments result;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString *target = nullptr;
        if (arguments.at(i).compare(QLatin1String("-url"), Qt::CaseInsensitive) == 0)
            target = &result.url;
        else if (arguments.at(i).compare(QLatin1String("-updatefilesig"), Qt::CaseInsensitive) == 0)
            target = &result.signature;
        if (!target)
            continue;
        // The value is consumed here, so it is never read as an option; a repeated option keeps
        // its last value.
        ++i;
        *target = i < arguments.size() ? arguments.at(i) : QString();
    }
    return result;
}
