#include "platform/threadsignalstack.h"

#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mman.h>

namespace platform {

namespace {

// Room for the dump writer's backtrace and formatting, well above
// SIGSTKSZ; the page below it stays unmapped, so an overflow of the
// handler itself faults instead of writing over other memory.
constexpr std::size_t kStackBytes = 256 * 1024;
constexpr std::size_t kGuardBytes = 4096;

} // namespace

ThreadSignalStack::ThreadSignalStack()
{
    void *block = ::mmap(nullptr, kStackBytes + kGuardBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (block == MAP_FAILED) {
        qWarning("ThreadSignalStack: no memory for a signal stack (errno %d)", errno);
        return;
    }
    ::mprotect(block, kGuardBytes, PROT_NONE);
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = static_cast<char *>(block) + kGuardBytes;
    stack.ss_size = kStackBytes;
    if (::sigaltstack(&stack, nullptr) != 0) {
        qWarning("ThreadSignalStack: sigaltstack failed (errno %d)", errno);
        ::munmap(block, kStackBytes + kGuardBytes);
        return;
    }
    memory = block;
    size = kStackBytes + kGuardBytes;
}

ThreadSignalStack::~ThreadSignalStack()
{
    if (!memory)
        return;
    // Only our own stack is taken away; a handler running on it would mean
    // this is called from inside a signal, which never happens.
    stack_t current;
    if (::sigaltstack(nullptr, &current) == 0
        && current.ss_sp == static_cast<char *>(memory) + kGuardBytes) {
        stack_t off;
        std::memset(&off, 0, sizeof off);
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
    ::munmap(memory, size);
}

} // namespace platform
