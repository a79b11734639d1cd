#pragma once
#include <pthread.h>

#include <cstdint>

// The runtime's lock order. A thread that holds one of these locks takes
// only locks further down the list, never one further up, and never a
// second lock of the same rank:
//
//   (the engine's diagram lock, taken by reconfiguration and element removal)
//   Core       ORDAComponent::m_coreMutex    Start, CallDynamic
//   Life       ORDAComponent::m_lifeMutex    sequential Birth, Core, Death
//   State      ORDAModule::m_stateMutex      state bits, element lists, property
//                                            sets with their checks and set hooks
//   Property   ORDAModule::m_propertyMutex   one stored property value
//   Output     ORDAOutputImplementation::outputMutex
//                                            connections, sequential calls
//   Input      ORDAInputImplementation::inputLock
//                                            the detach handshake flags
//   Fifo       ORDAFastIO::lock              slots, masks, reader marks
//   TimeState  the engine's time-state lock  one pass of a host-time wait
//
// A writer's StopWriting calls its sequential readers while it holds its
// output mutex; the reader's locks form a new level of this order (see
// ORDALockOrder::NewLevel): a reader never takes a lock of the components
// upstream of it, except their FIFO locks, which come last.
//
// Builds with ORDAVIX_LOCK_ORDER_CHECKS (debug and sanitizer builds) check
// every ranked lock as it is taken and abort with both lock names when the
// order is broken, so that a test finds an inversion before a user does.
// The engine and each package carry a copy of the runtime, each with its
// own record of the locks a thread holds; a mutex is checked in the record
// of the copy that built it, whichever copy's code takes or releases it.
enum class ORDALockRank : std::uint8_t {
    Unranked = 0,  // not checked: leaf locks and the bookkeeping of ORDAMutex2
    Core,
    Life,
    State,
    Property,
    Output,
    Input,
    Fifo,
    TimeState,
};

namespace ORDALockOrder {
#ifdef ORDAVIX_LOCK_ORDER_CHECKS
inline constexpr bool Checked = true;
// Before taking `mutex`: aborts when the calling thread holds a lock of
// the same or a later rank in its current level.
void Acquiring(const void* mutex, ORDALockRank rank);
void Acquired(const void* mutex, ORDALockRank rank);
void Released(const void* mutex);
// The three above, of this copy of the runtime.
struct Book {
    void (*acquiring)(const void*, ORDALockRank);
    void (*acquired)(const void*, ORDALockRank);
    void (*released)(const void*);
};
const Book* ThisCopysBook();
// While alive, the calling thread's locks taken so far are out of the
// comparison: the downstream component called in it starts its own level.
class NewLevel {
public:
    NewLevel();
    ~NewLevel();
    NewLevel(const NewLevel&) = delete;
    NewLevel& operator=(const NewLevel&) = delete;

private:
    int m_previousFloor;
};
#else
inline constexpr bool Checked = false;
inline void Acquiring(const void*, ORDALockRank) {}
inline void Acquired(const void*, ORDALockRank) {}
inline void Released(const void*) {}
class NewLevel {
public:
    NewLevel() {}
    NewLevel(const NewLevel&) = delete;
    NewLevel& operator=(const NewLevel&) = delete;
};
#endif
const char* RankName(ORDALockRank rank);
}

// Plain, non-recursive POSIX mutex.
class ORDAMutex {
public:
    explicit ORDAMutex(ORDALockRank rank = ORDALockRank::Unranked) : m_rank(rank)
    {
        pthread_mutex_init(&m_mutex, nullptr);
#ifdef ORDAVIX_LOCK_ORDER_CHECKS
        m_book = ORDALockOrder::ThisCopysBook();
#endif
    }
    ORDAMutex(const ORDAMutex&) = delete;
    ORDAMutex& operator=(const ORDAMutex&) = delete;
    virtual ~ORDAMutex() { pthread_mutex_destroy(&m_mutex); }

#ifdef ORDAVIX_LOCK_ORDER_CHECKS
    virtual void Lock()
    {
        if (m_rank != ORDALockRank::Unranked) m_book->acquiring(this, m_rank);
        pthread_mutex_lock(&m_mutex);
        if (m_rank != ORDALockRank::Unranked) m_book->acquired(this, m_rank);
    }
    virtual void Release()
    {
        if (m_rank != ORDALockRank::Unranked) m_book->released(this);
        pthread_mutex_unlock(&m_mutex);
    }
#else
    virtual void Lock() { pthread_mutex_lock(&m_mutex); }
    virtual void Release() { pthread_mutex_unlock(&m_mutex); }
#endif
    pthread_mutex_t* Native() { return &m_mutex; }
    ORDALockRank Rank() const { return m_rank; }

private:
    pthread_mutex_t m_mutex;
    ORDALockRank m_rank;
#ifdef ORDAVIX_LOCK_ORDER_CHECKS
    const ORDALockOrder::Book* m_book;
#endif
};

// Re-entrant for its owner thread. The base mutex is the lock an owner
// holds; hlMutex guards the bookkeeping.
class ORDAMutex2 : public ORDAMutex {
public:
    explicit ORDAMutex2(ORDALockRank rank = ORDALockRank::Unranked) : ORDAMutex(rank) {}

    void Lock() override
    {
        hlMutex.Lock();
        if (nbRef != 0 && pthread_equal(owner, pthread_self())) {
            ++nbRef;
        } else {
            requested = true;
            hlMutex.Release();
            ORDAMutex::Lock();
            hlMutex.Lock();
            requested = false;
            owner = pthread_self();
            nbRef = 1;
        }
        hlMutex.Release();
    }

    void Release() override
    {
        hlMutex.Lock();
        if (--nbRef == 0) ORDAMutex::Release();
        hlMutex.Release();
    }

    // Whether the calling thread holds it.
    bool IsOwnedByCaller()
    {
        hlMutex.Lock();
        const bool mine = nbRef != 0 && pthread_equal(owner, pthread_self());
        hlMutex.Release();
        return mine;
    }

    ORDAMutex hlMutex;
    pthread_t owner{};
    int nbRef = 0;
    bool requested = false;
};

// Holds a mutex for its scope, exceptional exits included.
template <typename M = ORDAMutex>
class ORDAMutexGuard {
public:
    explicit ORDAMutexGuard(M& m) : m_mutex(m) { m_mutex.Lock(); }
    ORDAMutexGuard(const ORDAMutexGuard&) = delete;
    ORDAMutexGuard& operator=(const ORDAMutexGuard&) = delete;
    ~ORDAMutexGuard()
    {
        if (m_locked) m_mutex.Release();
    }

    bool unlock_mtx()
    {
        if (!m_locked) return false;
        m_mutex.Release();
        m_locked = false;
        return true;
    }

    bool relock_mtx()
    {
        if (m_locked) return false;
        m_mutex.Lock();
        m_locked = true;
        return true;
    }

private:
    M& m_mutex;
    bool m_locked = true;
};
