#pragma once

#include "push/ipalvanelock.h"

#include <QMutex>

// A plain mutex: not recursive, so the holder must never take it again.
class PalvaneQtLock : public IPalvaneLock
{
public:
    void lock() override;
    void unlock() override;

private:
    QMutex m_mutex;
};
