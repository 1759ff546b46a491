/*
 * Turns the crash hook's command-line options into a CrashArguments, mapping each known option to
 * the field it fills.
 */
#include "crashreporter/crasharguments.h"

namespace {

QString *valueFor(CrashArguments &args, const QString &option)
{
    // The option is upper-cased first, so "/v" and "/V" fill the same field.
    const QString name = option.toUpper();
    if (name == QLatin1String("/N"))
        return &args.clientName;
    if (name == QLatin1String("/V"))
        return &args.version;
    if (name == QLatin1String("/A"))
        return &args.address;
    if (name == QLatin1String("/E"))
        return &args.code;
    if (name == QLatin1String("/D"))
        return &args.dumpPath;
    if (name == QLatin1String("/C"))
        return &args.checkAddress;
    if (name == QLatin1String("/S"))
        return &args.uploadAddress;
    return nullptr;
}

} // namespace

CrashArguments CrashArguments::parse(const QStringList &arguments)
{
    CrashArguments args;
    for (int i = 0; i < arguments.size(); ++i) {
        QString *value = valueFor(args, arguments.at(i));
        if (!value)
            continue;
        // The value is consumed along with its option, so a value that looks like an option is not
        // read as one: {"/N", "/V"} sets clientName to "/V", and {"/D"} alone leaves dumpPath
        // empty.
        ++i;
        *value = i < arguments.size() ? arguments.at(i) : QString();
    }
    return args;
}
