/*
 * Implements the seven property readers for this machine by asking the platform layer for each
 * text and handing it to answer(), which copies it into the caller's buffer as UTF-8. The home
 * folder, hardware address and display adapter readers can never report a failed read here,
 * because they always pass ok as true.
 */
#include "service/fingerprintwithqt.h"

#include "platform/machineproperties.h"

namespace {

// When ok is false the reader returns -4 and leaves the buffer as it was. Otherwise at most length
// - 1 bytes are copied, the rest of the buffer is zero-filled and 0 is returned.
int answer(bool ok, const QString &text, char *buffer, int length)
{
    if (!ok)
        return IFPGenerator::kReadFailed;
    IFPGenerator::copyText(text.toUtf8(), buffer, length);
    return 0;
}

} // namespace

bool FingerPrintWithQt::isAvailable()
{
    return true;
}

int FingerPrintWithQt::homePath(char *buffer, int length)
{
    return answer(true, platform::homeFolder(), buffer, length);
}

int FingerPrintWithQt::cpuName(char *buffer, int length)
{
    QString text;
    const bool ok = platform::processorName(text);
    return answer(ok, text, buffer, length);
}

int FingerPrintWithQt::totalMemory(char *buffer, int length)
{
    // If the platform call fails, ok is false and answer() discards this value. Otherwise the
    // property is the decimal byte count, for example "8589934592" for 8 GiB.
    quint64 bytes = 0;
    const bool ok = platform::totalMemoryBytes(bytes);
    return answer(ok, QString::number(bytes), buffer, length);
}

int FingerPrintWithQt::macAddresses(char *buffer, int length)
{
    return answer(true, platform::hardwareAddresses(), buffer, length);
}

int FingerPrintWithQt::windowsVersion(char *buffer, int length)
{
    QString text;
    const bool ok = platform::operatingSystemVersion(text);
    return answer(ok, text, buffer, length);
}

int FingerPrintWithQt::displayAdapter(char *buffer, int length)
{
    return answer(true, platform::displayAdapterIds(), buffer, length);
}

int FingerPrintWithQt::computerUserName(char *buffer, int length)
{
    QString text;
    const bool ok = platform::computerAndUserName(text);
    return answer(ok, text, buffer, length);
}
