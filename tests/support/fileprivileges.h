#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Makes the calling thread obey file modes while it lives, also when the
// tests run as root: the capabilities that override read, write and search
// permission and the owner check leave the thread's effective set, and come
// back at the end (they stay in the permitted set). Capabilities belong to
// one thread, so the code under test must run on the thread that made this.
class FileModesEnforced
{
public:
    FileModesEnforced()
    {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;
        if (::syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        const unsigned dropped = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
        reduced[0].effective &= ~dropped;
        active = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    ~FileModesEnforced()
    {
        if (active)
            ::syscall(SYS_capset, &header, saved);
    }
    FileModesEnforced(const FileModesEnforced &) = delete;
    FileModesEnforced &operator=(const FileModesEnforced &) = delete;

    bool isActive() const { return active; }

private:
    __user_cap_header_struct header {};
    __user_cap_data_struct saved[2] {};
    bool active = false;
};
