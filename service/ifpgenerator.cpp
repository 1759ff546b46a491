/*
 * Provides the text copy that every property reader shares, the index-to-reader dispatch used when
 * properties are read, and the creation of property sources. createFingerprintGenerator first asks
 * an installed factory, under the same mutex that setFingerprintGeneratorFactory takes. It falls
 * back to the platform reader when no factory is set or the factory returns null.
 */
#include "service/fingerprintwithqt.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstring>

namespace {

QMutex factoryMutex;
FingerprintGeneratorFactory &factory()
{
    static FingerprintGeneratorFactory installed;
    return installed;
}

} // namespace

void IFPGenerator::copyText(const QByteArray &text, char *buffer, int length)
{
    // A null buffer or a non-positive length writes nothing.
    if (!buffer || length <= 0)
        return;
    // One byte is kept back so the text always ends in a zero. For example, a 10-byte text copied
    // with length 4 copies 3 bytes, and byte 3 stays zero from the memset.
    const int count = qMin(int(text.size()), length - 1);
    std::memset(buffer, 0, size_t(length));
    if (count > 0)
        std::memcpy(buffer, text.constData(), size_t(count));
}

QByteArray readMachineProperty(IFPGenerator &source, int index)
{
    const int kBufferLength = 4096;
    char buffer[kBufferLength] = {};
    int result = IFPGenerator::kReadFailed;
    switch (index) {
    case 1: result = source.cpuName(buffer, kBufferLength); break;
    case 2: result = source.totalMemory(buffer, kBufferLength); break;
    case 3: result = source.macAddresses(buffer, kBufferLength); break;
    case 4: result = source.windowsVersion(buffer, kBufferLength); break;
    case 5: result = source.displayAdapter(buffer, kBufferLength); break;
    case 6: result = source.computerUserName(buffer, kBufferLength); break;
    default: result = source.homePath(buffer, kBufferLength); break;
    }
    // This forces a terminator even if a reader filled all 4096 bytes, so QByteArray(buffer) stops
    // inside the array.
    buffer[kBufferLength - 1] = 0;
    const QByteArray text = result == 0 ? QByteArray(buffer) : QByteArray();
    // The stack copy of the property text is wiped before returning. Only the returned QByteArray
    // keeps it.
    std::memset(buffer, 0, sizeof buffer);
    return text;
}

bool createFingerprintGenerator(IFPGenerator *&generator)
{
    generator = nullptr;
    {
        QMutexLocker locker(&factoryMutex);
        // An empty std::function tests false here. A factory that returns a null pointer also
        // leaves generator null, so both cases reach the fallback below.
        if (factory())
            generator = factory()().release();
    }
    if (!generator)
        generator = new FingerPrintWithQt;
    return generator->isAvailable();
}

void setFingerprintGeneratorFactory(FingerprintGeneratorFactory replacement)
{
    QMutexLocker locker(&factoryMutex);
    factory() = std::move(replacement);
}

