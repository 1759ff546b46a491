/*
 * Forwards lock and unlock straight to the one QMutex it owns.
 */
#include "push/palvaneqtlock.h"

void PalvaneQtLock::lock()
{
    m_mutex.lock();
}

void PalvaneQtLock::unlock()
{
    m_mutex.unlock();
}
