#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

// Reads the seven machine properties, by index: 0 home folder, 1 processor
// name, 2 physical memory, 3 network hardware addresses, 4 operating system
// version, 5 display adapter, 6 computer and user name. Each reader copies
// at most length - 1 bytes of its text into buffer, zero-fills the rest and
// returns 0, or returns -4 when the property cannot be read.
class IFPGenerator
{
public:
    static constexpr int kPropertyCount = 7;
    static constexpr int kReadFailed = -4;

    virtual ~IFPGenerator() = default;

    virtual bool isAvailable() = 0;
    virtual int homePath(char *buffer, int length) = 0;
    virtual int cpuName(char *buffer, int length) = 0;
    virtual int totalMemory(char *buffer, int length) = 0;
    virtual int macAddresses(char *buffer, int length) = 0;
    virtual int windowsVersion(char *buffer, int length) = 0;
    virtual int displayAdapter(char *buffer, int length) = 0;
    virtual int computerUserName(char *buffer, int length) = 0;

    // Copies text into buffer as the readers above do.
    static void copyText(const QByteArray &text, char *buffer, int length);
};

// The text of property index (an index outside 0..6 reads property 0), read
// through a zero-filled 4096-byte buffer: at most 4095 bytes, and the empty
// text when the property cannot be read.
QByteArray readMachineProperty(IFPGenerator &source, int index);

// Sets generator to a new property source of this machine and returns its
// isAvailable(). The caller owns the generator.
bool createFingerprintGenerator(IFPGenerator *&generator);

// Tests replace the machine with a source of their own; an empty factory
// restores the real one.
using FingerprintGeneratorFactory = std::function<std::unique_ptr<IFPGenerator>()>;
void setFingerprintGeneratorFactory(FingerprintGeneratorFactory factory);
