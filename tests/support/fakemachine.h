#pragma once

#include "service/ifpgenerator.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#include <array>
#include <memory>

// Stands in for the machine whose properties the credential store binds its
// keys to: seven fixed texts that a test can change one by one, as a new
// network card or another user name would. install() makes every property
// source of the process read these texts until the object goes.
//
// Header-only, because the support library does not link the service code.
class FakeMachine
{
public:
    FakeMachine()
    {
        for (int j = 0; j < IFPGenerator::kPropertyCount; ++j)
            texts[size_t(j)] = "machine property " + QByteArray::number(j);
    }
    // Only the installed machine uninstalls itself: a test may install a
    // second one for a while and then the first again.
    ~FakeMachine()
    {
        if (installed() == this) {
            setFingerprintGeneratorFactory(nullptr);
            installed() = nullptr;
        }
    }

    void install()
    {
        installed() = this;
        setFingerprintGeneratorFactory([this] { return std::make_unique<Source>(this); });
    }

    void set(int index, const QByteArray &text)
    {
        QMutexLocker locker(&mutex);
        texts[size_t(index)] = text;
        failing[size_t(index)] = false;
    }
    QByteArray text(int index) const
    {
        QMutexLocker locker(&mutex);
        return texts[size_t(index)];
    }
    // The property's reader answers -4 from now on.
    void fail(int index)
    {
        QMutexLocker locker(&mutex);
        failing[size_t(index)] = true;
    }

private:
    class Source : public IFPGenerator
    {
    public:
        explicit Source(FakeMachine *machine) : machine(machine) {}
        bool isAvailable() override { return true; }
        int homePath(char *b, int n) override { return machine->answer(0, b, n); }
        int cpuName(char *b, int n) override { return machine->answer(1, b, n); }
        int totalMemory(char *b, int n) override { return machine->answer(2, b, n); }
        int macAddresses(char *b, int n) override { return machine->answer(3, b, n); }
        int windowsVersion(char *b, int n) override { return machine->answer(4, b, n); }
        int displayAdapter(char *b, int n) override { return machine->answer(5, b, n); }
        int computerUserName(char *b, int n) override { return machine->answer(6, b, n); }

    private:
        FakeMachine *machine;
    };

    static FakeMachine *&installed()
    {
        static FakeMachine *machine = nullptr;
        return machine;
    }

    int answer(int index, char *buffer, int length)
    {
        QMutexLocker locker(&mutex);
        if (failing[size_t(index)])
            return IFPGenerator::kReadFailed;
        IFPGenerator::copyText(texts[size_t(index)], buffer, length);
        return 0;
    }

    mutable QMutex mutex;
    std::array<QByteArray, IFPGenerator::kPropertyCount> texts;
    std::array<bool, IFPGenerator::kPropertyCount> failing {};
};
