#pragma once

// The lock that guards the session's sending step.
class IPalvaneLock
{
public:
    virtual ~IPalvaneLock() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};
