// The simulator's lock. It inherits priority: when the replay thread runs
// under a real-time policy (VTBUSAPI_SIM_REPLAY_PRIORITY) and waits for the
// lock, the caller's thread that holds it is lifted to that priority, so a
// due record never waits behind a holder that other processes keep off the
// CPU.
#pragma once

#include <pthread.h>

namespace vtsim {

class SimMutex {
public:
    SimMutex()
    {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&m_mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~SimMutex() { pthread_mutex_destroy(&m_mutex); }
    SimMutex(const SimMutex&) = delete;
    SimMutex& operator=(const SimMutex&) = delete;

    void lock() { pthread_mutex_lock(&m_mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }
    void unlock() { pthread_mutex_unlock(&m_mutex); }

private:
    pthread_mutex_t m_mutex;
};

}  // namespace vtsim
