#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace platform {

// The client's own crash handler. Handlers for SIGSEGV, SIGBUS, SIGILL,
// SIGFPE and SIGABRT run on an alternate stack (installed for the thread
// that installs the handler; every other thread the program starts makes its
// own with ThreadSignalStack), write "<id>.dmp" into the dump folder (signal, addresses,
// registers, backtrace and the memory map, as text) and hand the particulars
// to the callback. Everything from the signal on uses only
// async-signal-safe calls and buffers filled beforehand.
//
// After the callback the process dies of the signal: with the default action
// when the callback handled the crash, otherwise through the handlers that
// were installed before ours.

struct CrashReport
{
    int signal = 0;
    std::uintptr_t instructionAddress = 0;   // where it happened
    std::uintptr_t faultAddress = 0;         // the address the fault concerns
    unsigned int exceptionCode = 0;          // see exceptionCodeForSignal
    const char *dumpFolder = "";             // as given to setCrashDumpFolder
    const char *dumpId = "";
    bool dumpWritten = false;
};

// Runs inside the signal handler: async-signal-safe work only. True when the
// crash was handled.
using CrashCallback = bool (*)(const CrashReport &report);

// Installs the handlers (again, replacing the callback, when called twice).
bool installCrashHandler(CrashCallback callback);
// Puts back the handlers that were there before.
void removeCrashHandler();

// Copies folder into the handler's buffer and chooses a new dump id; false
// (and nothing changes) when the text is longer than kMaxDumpFolderBytes.
constexpr std::size_t kMaxDumpFolderBytes = 3072;
bool setCrashDumpFolder(const QByteArray &folder);
QByteArray crashDumpFolder();
QByteArray crashDumpId();

// The Windows-style exception code that the crash reporter expects for a
// signal: SIGSEGV and SIGBUS c0000005, SIGILL c000001d, SIGFPE c0000094,
// SIGABRT 40000015; 0 for others.
unsigned int exceptionCodeForSignal(int signal);

// --- async-signal-safe helpers for the callback ---

// Writes value in lower-case hexadecimal without prefix or leading zeros,
// NUL-terminated; returns the length, 0 when size is too small.
std::size_t formatHex(char *out, std::size_t size, std::uintptr_t value);
// The same in decimal, with a sign.
std::size_t formatDecimal(char *out, std::size_t size, long value);
// Appends text to the NUL-terminated buffer of size bytes; false (and the
// buffer unchanged) when it does not fit.
bool appendText(char *buffer, std::size_t size, const char *text);
// Starts program with argv (NULL-terminated) and the process's environment,
// without waiting for it. 0 when it started, otherwise the errno of the
// failure (ENOENT when the program is missing).
int startProcessFromSignalHandler(const char *program, char *const argv[]);
void writeToStandardError(const char *text);

} // namespace platform
