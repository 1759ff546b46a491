/*
 * Gathers machine facts from /proc, /sys and the toolkit; each reader stands alone and shares no
 * state. Files are read only up to 64 KiB, and sysfs values are trimmed of surrounding whitespace
 * and newline before use.
 */
#include "platform/machineproperties.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <pwd.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace platform {

namespace {

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // A bounded read is used because procfs and sysfs files report no useful size.
    return file.read(64 * 1024);
}

QString sysfsText(const QString &path)
{
    return QString::fromLatin1(readSmallFile(path).trimmed());
}

} // namespace

QString homeFolder()
{
    return QDir::homePath();
}

bool processorName(QString &name)
{
    const QList<QByteArray> lines = readSmallFile(QStringLiteral("/proc/cpuinfo")).split('\n');
    for (const QByteArray &line : lines) {
        const int colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != "model name")
            continue;
        name = QString::fromUtf8(line.mid(colon + 1).trimmed());
        return !name.isEmpty();
    }
    return false;
}

bool totalMemoryBytes(quint64 &bytes)
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return false;
    // totalram counts units of mem_unit bytes; a zero unit is taken as one byte.
    const quint64 total = quint64(info.totalram) * quint64(info.mem_unit ? info.mem_unit : 1);
    const quint64 gib = quint64(1) << 30;
    // Rounds to the nearest GiB: 15.6 GiB gives (15.6 + 0.5) / 1 = 16, so 16 GiB; 16.4 GiB gives
    // 16 as well.
    bytes = (total + gib / 2) / gib * gib;
    return true;
}

QString hardwareAddresses()
{
    const QDir net(QStringLiteral("/sys/class/net"));
    QStringList names = net.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    // Sorting fixes the order of the joined text from run to run, as directory listing order is
    // not guaranteed.
    names.sort();
    QString joined;
    for (const QString &name : names) {
        // Only interfaces with a device behind them are hardware.
        if (!QFileInfo::exists(net.filePath(name + QStringLiteral("/device"))))
            continue;
        const QString address = sysfsText(net.filePath(name + QStringLiteral("/address"))).toUpper();
        // An interface whose address file is missing or empty adds nothing to the text.
        if (!address.isEmpty())
            joined += address;
    }
    return joined;
}

bool operatingSystemVersion(QString &version)
{
    const QString product = QSysInfo::productType();
    if (product.isEmpty() || product == QLatin1String("unknown"))
        return false;
    version = product + QLatin1Char(' ') + QSysInfo::productVersion();
    return true;
}

QString displayAdapterIds()
{
    const QDir pci(QStringLiteral("/sys/bus/pci/devices"));
    QStringList devices = pci.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    devices.sort();
    for (const QString &device : devices) {
        // PCI base class 0x03: display controllers.
        if (!sysfsText(pci.filePath(device + QStringLiteral("/class"))).startsWith(QLatin1String("0x03")))
            continue;
        // The first display controller in sorted order wins; the ids are kept as sysfs shows them,
        // for example 0x1234:0x5678.
        return sysfsText(pci.filePath(device + QStringLiteral("/vendor"))) + QLatin1Char(':')
               + sysfsText(pci.filePath(device + QStringLiteral("/device")));
    }
    return QString();
}

bool computerAndUserName(QString &names)
{
    const QString host = QSysInfo::machineHostName();
    QString user;
    // getpwuid gives null for a uid without a passwd entry; the user then stays empty and false is
    // returned.
    if (const passwd *entry = getpwuid(getuid()))
        user = QString::fromLocal8Bit(entry->pw_name);
    if (host.isEmpty() || user.isEmpty())
        return false;
    names = host + QLatin1Char(' ') + user;
    return true;
}

} // namespace platform
