#pragma once

#include <QString>
#include <QStringList>

// The seven values the client's crash hook passes on the command line:
// "/V" version, "/A" exception address, "/E" exception code, "/D" dump path,
// "/C" check address, "/S" upload address, "/N" client name.
struct CrashArguments
{
    QString dumpPath;
    QString clientName;
    QString version;
    QString address;
    QString code;
    QString uploadAddress;
    QString checkAddress;

    // The arguments after the program path. Options count anywhere and in
    // any letter case, each takes the next argument as its value, a repeated
    // one keeps the last value, and anything else is passed over. An option
    // with nothing after it gets an empty value.
    static CrashArguments parse(const QStringList &arguments);
};
