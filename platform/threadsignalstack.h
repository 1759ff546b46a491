#pragma once

#include <cstddef>

namespace platform {

// An alternate signal stack for the calling thread while the object lives.
// The crash handlers run on the alternate stack of the thread that crashed;
// a thread without one has nowhere to run them after a stack overflow, and
// the process would die with no dump and no report. Every thread the
// program starts makes one first thing in its run, on its own stack.
class ThreadSignalStack
{
public:
    ThreadSignalStack();
    // Takes the stack away from the thread again; the same thread only.
    ~ThreadSignalStack();
    ThreadSignalStack(const ThreadSignalStack &) = delete;
    ThreadSignalStack &operator=(const ThreadSignalStack &) = delete;

    bool isInstalled() const { return memory != nullptr; }

private:
    void *memory = nullptr;
    std::size_t size = 0;
};

} // namespace platform
