/*
 * Keeps, per thread, a record of the ranked locks held and aborts the process when a thread takes
 * a ranked lock whose rank is not strictly later than every lock held in its current level.
 * ORDAMutex calls Acquiring before blocking, Acquired once it holds the lock and Released before
 * unlocking, through the Book of the runtime copy that constructed it. NewLevel raises a floor so
 * that locks taken before it are left out of the comparison. Without ORDAVIX_LOCK_ORDER_CHECKS
 * only RankName is built.
 */
#include "orda_mutex.h"

#include <cstdio>
#include <cstdlib>

namespace ORDALockOrder {

const char* RankName(ORDALockRank rank)
{
    // Gives the name printed in a lock order abort; a value outside the enumerators falls through
    // to "unknown lock".
    switch (rank) {
    case ORDALockRank::Unranked: return "unranked";
    case ORDALockRank::Core: return "core mutex";
    case ORDALockRank::Life: return "life mutex";
    case ORDALockRank::State: return "state mutex";
    case ORDALockRank::Property: return "property mutex";
    case ORDALockRank::Output: return "output mutex";
    case ORDALockRank::Input: return "input lock";
    case ORDALockRank::Fifo: return "FIFO lock";
    case ORDALockRank::TimeState: return "time-state lock";
    }
    return "unknown lock";
}

#ifdef ORDAVIX_LOCK_ORDER_CHECKS
namespace {
struct Held {
    const void* mutex;
    ORDALockRank rank;
};

// The ranked locks the thread holds, in the order taken; checks compare a
// new lock with those from `floor` on.
struct ThreadLocks {
    static constexpr int Capacity = 64;
    Held held[Capacity];
    int count = 0;
    int floor = 0;
};

thread_local ThreadLocks t_locks;
}

void Acquiring(const void* mutex, ORDALockRank rank)
{
    const ThreadLocks& t = t_locks;
    // Only entries from the floor on are compared, and never past the array, because count may
    // exceed the capacity.
    for (int i = t.floor; i < t.count && i < ThreadLocks::Capacity; ++i) {
        // Example: holding State, taking Property passes; taking Life or a second State aborts.
        if (t.held[i].rank < rank) continue;
        std::fprintf(stderr,
                     "Lock order broken: %s %p taken while holding %s %p; the order is core, life, state, property, "
                     "output, input, FIFO, time-state.\n",
                     RankName(rank), mutex, RankName(t.held[i].rank), t.held[i].mutex);
        std::abort();
    }
}

void Acquired(const void* mutex, ORDALockRank rank)
{
    ThreadLocks& t = t_locks;
    // Past the capacity the lock is only counted, so releases still balance the count.
    if (t.count < ThreadLocks::Capacity) t.held[t.count] = Held{mutex, rank};
    ++t.count;
}

void Released(const void* mutex)
{
    ThreadLocks& t = t_locks;
    const int top = t.count < ThreadLocks::Capacity ? t.count : ThreadLocks::Capacity;
    for (int i = top - 1; i >= 0; --i) {
        if (t.held[i].mutex != mutex) continue;
        // Shifting the later entries down keeps the rest in the order taken.
        for (int j = i; j + 1 < top; ++j) t.held[j] = t.held[j + 1];
        --t.count;
        // Keeps the floor no higher than the count, so a NewLevel floor never points past the held
        // locks.
        if (t.floor > t.count) t.floor = t.count;
        return;
    }
    // Beyond the capacity: only counted.
    if (t.count > ThreadLocks::Capacity) --t.count;
}

const Book* ThisCopysBook()
{
    // The static lives in this copy of the runtime, so each copy hands out its own functions and
    // thread record.
    static const Book book{&Acquiring, &Acquired, &Released};
    return &book;
}

NewLevel::NewLevel() : m_previousFloor(t_locks.floor) { t_locks.floor = t_locks.count; }

// Restores the previous floor, lowered to the count when locks under it were released meanwhile.
NewLevel::~NewLevel() { t_locks.floor = m_previousFloor < t_locks.count ? m_previousFloor : t_locks.count; }
#endif

}
