/*
 * Installs handlers for five fatal signals that write a text dump and then let the signal end the
 * process. On a crash, handleSignal collects the signal, instruction and fault addresses, writes
 * registers, a backtrace and /proc/self/maps through writeDump, calls the stored callback, and
 * then either restores the default action or puts back the saved handlers. setCrashDumpFolder
 * prepares dumpFolder, dumpId and dumpFile outside any handler. It must run before a crash for a
 * dump to be written, because an empty dumpFile turns writing off. The exported formatting,
 * appending and process-starting helpers use no allocation, so the callback can call them.
 */
#include "platform/crashhandler.h"

#include <QUuid>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

// Declared for execve, so that a program started from the handler inherits this process's
// environment.
extern char **environ;

namespace platform {

namespace {

// The index into this array is also the index into previousActions, so the saved action for
// kSignals[i] is always previousActions[i].
const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
// SA_ONSTACK runs the handler here. A SIGSEGV caused by exhausting the normal stack can then still
// be handled, provided this stack holds the handler's frames, including copyFile's 4096-byte chunk
// and writeDump's 64-pointer frame array.
constexpr std::size_t kAltStackBytes = 64 * 1024;
// Caps the backtrace; frames deeper than 64 are not written.
constexpr int kMaxFrames = 64;

// Filled before any crash; the handler only reads them.
char dumpFolder[kMaxDumpFolderBytes + 1];
// Holds a brace-less UUID, which is 36 characters plus NUL.
char dumpId[64];
// Holds folder + '/' + id + ".dmp". At most that is 3072 + 1 + 36 + 4 = 3113 bytes plus NUL, which
// fits in 3200.
char dumpFile[kMaxDumpFolderBytes + 128];
alignas(16) char altStack[kAltStackBytes];

// Atomic because installCrashHandler may replace the callback while a handler on another thread
// loads it.
std::atomic<CrashCallback> crashCallback{nullptr};
// The exchange in installCrashHandler lets the one-time setup run only once until
// removeCrashHandler clears the flag.
std::atomic_bool installed{false};
// The first handler to run sets this flag, and nothing clears it, because that handler ends the
// process.
std::atomic_bool handling{false};
// installCrashHandler fills these. Both removeCrashHandler and an unhandled crash put them back.
struct sigaction previousActions[kSignalCount];

// Loops because write may accept only part of the buffer, and retries on EINTR. Any other failure
// or a zero-byte write is dropped silently, since nothing can be reported from inside the handler.
void writeAll(int fd, const char *text, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= std::size_t(written);
    }
}

void writeText(int fd, const char *text)
{
    writeAll(fd, text, std::strlen(text));
}

// For example, the label "fault address: " with value 0x1f gives the line "fault address: 0x1f".
// Thirty-two bytes hold the 16 digits of a 64-bit value.
void writeHexLine(int fd, const char *label, std::uintptr_t value)
{
    char hex[32];
    formatHex(hex, sizeof hex, value);
    writeText(fd, label);
    writeText(fd, "0x");
    writeText(fd, hex);
    writeText(fd, "\n");
}

// context is the ucontext_t passed to an SA_SIGINFO handler. On architectures other than x86-64
// and aarch64, only the heading is written.
void writeRegisters(int fd, const void *context)
{
    if (!context)
        return;
    const ucontext_t *uc = static_cast<const ucontext_t *>(context);
    writeText(fd, "registers:\n");
#if defined(__x86_64__)
    // These names follow the glibc gregs index order on x86-64, from REG_R8 at 0 to REG_CR2 at 22.
    static const char *const names[] = {"r8", "r9", "r10", "r11", "r12", "r13", "r14", "r15",
                                        "rdi", "rsi", "rbp", "rbx", "rdx", "rax", "rcx", "rsp",
                                        "rip", "eflags", "csgsfs", "err", "trapno", "oldmask", "cr2"};
    for (int i = 0; i < NGREG && i < int(sizeof names / sizeof names[0]); ++i) {
        writeText(fd, "  ");
        writeText(fd, names[i]);
        writeHexLine(fd, " ", std::uintptr_t(uc->uc_mcontext.gregs[i]));
    }
#elif defined(__aarch64__)
    // For i = 12 the label becomes "  x12 ", which is 6 characters plus NUL within 16 bytes.
    char label[16];
    for (int i = 0; i < 31; ++i) {
        label[0] = '\0';
        appendText(label, sizeof label, "  x");
        char number[8];
        formatDecimal(number, sizeof number, i);
        appendText(label, sizeof label, number);
        appendText(label, sizeof label, " ");
        writeHexLine(fd, label, std::uintptr_t(uc->uc_mcontext.regs[i]));
    }
    writeHexLine(fd, "  sp ", std::uintptr_t(uc->uc_mcontext.sp));
    writeHexLine(fd, "  pc ", std::uintptr_t(uc->uc_mcontext.pc));
    writeHexLine(fd, "  pstate ", std::uintptr_t(uc->uc_mcontext.pstate));
#else
    (void)uc;
#endif
}

// Reads the saved program counter out of the signal context, or returns 0 without a context or on
// an unlisted architecture.
std::uintptr_t instructionPointer(const void *context)
{
    if (!context)
        return 0;
    const ucontext_t *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return std::uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return std::uintptr_t(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return std::uintptr_t(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

// Streams the file into fd using only open, read and write. A file that cannot be opened adds
// nothing.
void copyFile(int fd, const char *path)
{
    const int source = ::open(path, O_RDONLY | O_CLOEXEC);
    if (source < 0)
        return;
    char chunk[4096];
    for (;;) {
        const ssize_t count = ::read(source, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        writeAll(fd, chunk, std::size_t(count));
    }
    ::close(source);
}

// Returns false when no folder has been set or the open fails. O_TRUNC overwrites an earlier dump
// with the same id, and O_NOFOLLOW refuses a link at that name.
bool writeDump(const CrashReport &report, const void *context)
{
    if (dumpFile[0] == '\0')
        return false;
    const int fd = ::open(dumpFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    char number[32];
    writeText(fd, "TavoCloud crash dump\nsignal: ");
    formatDecimal(number, sizeof number, report.signal);
    writeText(fd, number);
    writeText(fd, "\ncode: ");
    formatHex(number, sizeof number, report.exceptionCode);
    writeText(fd, number);
    writeText(fd, "\n");
    writeHexLine(fd, "instruction address: ", report.instructionAddress);
    writeHexLine(fd, "fault address: ", report.faultAddress);
    writeRegisters(fd, context);
    writeText(fd, "backtrace:\n");
    void *frames[kMaxFrames];
    // The unwinder is already loaded, because installCrashHandler made a first call to backtrace.
    const int count = ::backtrace(frames, kMaxFrames);
    for (int i = 0; i < count; ++i)
        writeHexLine(fd, "  ", std::uintptr_t(frames[i]));
    writeText(fd, "memory map:\n");
    // The mappings let the raw backtrace addresses be matched to the loaded files.
    copyFile(fd, "/proc/self/maps");
    ::close(fd);
    return true;
}

void restorePreviousActions()
{
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &previousActions[i], nullptr);
}

void handleSignal(int signal, siginfo_t *info, void *context)
{
    // The first thread to get here proceeds. Later threads, including a second fault, park until
    // that first thread's re-raised signal ends the process.
    if (handling.exchange(true)) {
        // Another thread crashed first; its handler ends the process.
        for (;;)
            ::pause();
    }
    CrashReport report;
    report.signal = signal;
    report.instructionAddress = instructionPointer(context);
    report.faultAddress = info ? std::uintptr_t(info->si_addr) : 0;
    report.exceptionCode = exceptionCodeForSignal(signal);
    report.dumpFolder = dumpFolder;
    report.dumpId = dumpId;
    // The dump is written before the callback, so the callback sees whether the file exists.
    report.dumpWritten = writeDump(report, context);

    const CrashCallback callback = crashCallback.load();
    // A missing callback counts as not handled.
    const bool handled = callback && callback(report);
    // A handled crash dies with the default action. Otherwise the handlers that were in place
    // before installCrashHandler receive the re-raised or retried signal.
    if (handled) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        sigemptyset(&action.sa_mask);
        action.sa_handler = SIG_DFL;
        ::sigaction(signal, &action, nullptr);
    } else {
        restorePreviousActions();
    }
    // A fault from the hardware comes again when the instruction is retried
    // and now takes its course; a sent signal (kill, abort) must be sent anew.
    if (!info || info->si_code <= 0 || signal == SIGABRT) {
        if (::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signal) < 0)
            ::_exit(1);
    }
}

} // namespace

unsigned int exceptionCodeForSignal(int signal)
{
    switch (signal) {
    case SIGSEGV:
    case SIGBUS:
        return 0xc0000005u;   // access violation
    case SIGILL:
        return 0xc000001du;   // illegal instruction
    case SIGFPE:
        return 0xc0000094u;   // integer division by zero
    case SIGABRT:
        return 0x40000015u;   // fatal application exit
    default:
        return 0;
    }
}

// The callback is stored before the installed check, so a second call only swaps the callback and
// returns true.
bool installCrashHandler(CrashCallback callback)
{
    crashCallback.store(callback);
    if (installed.exchange(true))
        return true;
    // The first backtrace loads the unwinder, which allocates: do it now,
    // not inside the handler.
    void *frames[2];
    ::backtrace(frames, 2);

    // sigaltstack applies only to the calling thread. A failure is only warned about, and the
    // handlers are still installed.
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = altStack;
    stack.ss_size = sizeof altStack;
    if (::sigaltstack(&stack, nullptr) != 0)
        qWarning("installCrashHandler: sigaltstack failed (errno %d)", errno);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    // Blocking all five signals during the handler keeps a second signal of this set from
    // interrupting it.
    for (int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_sigaction = handleSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int i = 0; i < kSignalCount; ++i) {
        if (::sigaction(kSignals[i], &action, &previousActions[i]) != 0) {
            qWarning("installCrashHandler: sigaction %d failed (errno %d)", kSignals[i], errno);
            return false;
        }
    }
    return true;
}

// Does nothing unless installed. The alternate stack stays registered.
void removeCrashHandler()
{
    if (!installed.exchange(false))
        return;
    restorePreviousActions();
    crashCallback.store(nullptr);
}

// Text with a NUL is refused because the handler uses these buffers as C strings. Each successful
// call picks a new UUID, so each call names a new dump file.
bool setCrashDumpFolder(const QByteArray &folder)
{
    if (std::size_t(folder.size()) > kMaxDumpFolderBytes || folder.contains('\0'))
        return false;
    const QByteArray id = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    // The handler may read these at any moment: a crash during this copy
    // finds an empty file name and writes no dump.
    dumpFile[0] = '\0';
    std::memcpy(dumpFolder, folder.constData(), std::size_t(folder.size()));
    dumpFolder[folder.size()] = '\0';
    std::memcpy(dumpId, id.constData(), std::size_t(id.size()));
    dumpId[id.size()] = '\0';
    // For example, folder "/tmp/d" gives "/tmp/d/<uuid>.dmp".
    const QByteArray file = folder + '/' + id + ".dmp";
    std::memcpy(dumpFile, file.constData(), std::size_t(file.size()));
    dumpFile[file.size()] = '\0';
    return true;
}

// Returns an empty array before setCrashDumpFolder, because the static buffer starts zeroed.
QByteArray crashDumpFolder()
{
    return QByteArray(dumpFolder);
}

QByteArray crashDumpId()
{
    return QByteArray(dumpId);
}

// Digits are collected least significant first and then written out reversed. For example, 0x2a
// gives 'a','2', which becomes "2a" with a return value of 2. The whole value must fit, or out
// becomes empty.
std::size_t formatHex(char *out, std::size_t size, std::uintptr_t value)
{
    char digits[2 * sizeof(std::uintptr_t)];
    std::size_t count = 0;
    do {
        digits[count++] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);
    if (size < count + 1) {
        if (size > 0)
            out[0] = '\0';
        return 0;
    }
    for (std::size_t i = 0; i < count; ++i)
        out[i] = digits[count - 1 - i];
    out[count] = '\0';
    return count;
}

std::size_t formatDecimal(char *out, std::size_t size, long value)
{
    char digits[24];
    std::size_t count = 0;
    const bool negative = value < 0;
    // Subtracting from 0ul gives the magnitude even for LONG_MIN, whose negation would overflow a
    // long. For example, -305 gives magnitude 305, digits '5','0','3', output "-305" and length 4.
    unsigned long magnitude = negative ? 0ul - static_cast<unsigned long>(value)
                                       : static_cast<unsigned long>(value);
    do {
        digits[count++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const std::size_t length = count + (negative ? 1 : 0);
    if (size < length + 1) {
        if (size > 0)
            out[0] = '\0';
        return 0;
    }
    std::size_t at = 0;
    if (negative)
        out[at++] = '-';
    for (std::size_t i = 0; i < count; ++i)
        out[at++] = digits[count - 1 - i];
    out[at] = '\0';
    return length;
}

// buffer must already hold a NUL-terminated string. The copy includes text's terminator.
bool appendText(char *buffer, std::size_t size, const char *text)
{
    const std::size_t used = std::strlen(buffer);
    const std::size_t length = std::strlen(text);
    if (used + length + 1 > size)
        return false;
    std::memcpy(buffer + used, text, length + 1);
    return true;
}

int startProcessFromSignalHandler(const char *program, char *const argv[])
{
    // The child reports a failed exec through this pipe; a successful exec
    // closes it (close-on-exec), so the parent reads end of file.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    // A raw clone rather than fork(): fork runs the library's fork handlers,
    // which take locks the crashed thread may hold.
    const long pid = ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
    if (pid == 0) {
        ::close(report[0]);
        // The handler's signals are blocked here; the new program must not
        // start with them blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program, argv, environ);
        // The raw bytes of errno go through the pipe, and exit code 127 ends the child.
        const int error = errno;
        writeAll(report[1], reinterpret_cast<const char *>(&error), sizeof error);
        ::_exit(127);
    }
    // errno is saved before close can change it.
    const int cloneError = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return cloneError;
    }
    // A successful exec closes the child's copy of the write end, so the read sees end of file and
    // returns 0. A failed exec delivers exactly sizeof(int) bytes.
    int error = 0;
    ssize_t count;
    do {
        count = ::read(report[0], &error, sizeof error);
    } while (count < 0 && errno == EINTR);
    ::close(report[0]);
    if (count == ssize_t(sizeof error)) {
        ::waitpid(pid_t(pid), nullptr, 0);
        // Reports ENOEXEC if the received number is 0.
        return error != 0 ? error : ENOEXEC;
    }
    return 0;
}

void writeToStandardError(const char *text)
{
    writeText(STDERR_FILENO, text);
}

} // namespace platform
