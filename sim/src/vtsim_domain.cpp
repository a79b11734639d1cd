/*
 * Links the simulator processes of one user into a named domain through a shared memory file: a
 * header with process slots, bus names and endpoint claims, followed by one inbox per slot. Each
 * inbox holds a robust process-shared mutex and a byte ring. Join takes a free slot and holds that
 * slot's file-lock byte, which marks the process alive, then starts a receive thread that drains
 * the inbox into receiver batches. Post stages items per bus, and Flush copies them into every
 * listening peer's inbox. Header changes are made under the global lock, and dead peers are swept
 * periodically.
 */
#include "vtsim_domain.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <thread>

#include "vtsim_clock.h"

namespace vtsim {
namespace {

constexpr const char* kSegmentDir = "/dev/shm";
constexpr uint32_t kMagic = 0x5654534Du;  // "VTSM"
constexpr uint32_t kLayoutVersion = 1;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kMaxDomainName = 64;
// Period of the receive thread's dead-peer sweep, and also the longest single futex sleep.
constexpr int64_t kHousekeepingNs = 250000000;
// SweepStale only considers segment files whose last modification is at least this many seconds
// old.
constexpr int kStaleSegmentSeconds = 30;

// Record kinds in a ring: a real item, or a pad that marks the unused end of the ring before the
// next record starts again at offset 0.
constexpr uint16_t kItemKind = 1;
constexpr uint16_t kPadKind = 2;

// Precedes each record in a ring. The payload follows, rounded up to 8 bytes so the next head
// stays aligned: a 13-byte payload takes 16 + 16 bytes.
struct ItemHead {
    uint32_t size;
    uint16_t bus;
    uint16_t kind;
    int64_t stampNs;
};
static_assert(sizeof(ItemHead) == 16);

struct BusEntry {
    // Buses are matched by hash alone. The name is kept only for inspection and is cut to 119
    // characters by BusIndex.
    uint64_t hash;  // 0: free
    char name[120];
};

// Claims an endpoint identifier for one process. Slot and generation together name the owner, so a
// process that later reuses the slot does not inherit the claim.
struct EndpointEntry {
    char identifier[256];  // empty: free
    int32_t slot;
    uint32_t reserved;
    uint64_t generation;
};

static_assert(std::atomic<uint32_t>::is_always_lock_free && std::atomic<uint64_t>::is_always_lock_free,
              "the segment's counters are shared between processes");

// RoundUp(13, 8) is 16, and RoundUp(16, 8) stays 16.
constexpr std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

uint64_t HashName(const std::string& text)
{
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    // Zero is mapped to 1 because a zero hash marks a free bus entry.
    return h == 0 ? 1 : h;
}

bool ValidDomainName(const std::string& name)
{
    // Limits the name to letters, digits, '.', '_' and '-', with no leading '.'. This keeps the
    // name from adding a directory or hiding the file.
    if (name.empty() || name.size() > kMaxDomainName || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

// The user id in the prefix keeps different users' segments apart. SweepStale only looks at the
// current user's files.
std::string SegmentPrefix() { return "vtsim-" + std::to_string(getuid()) + "-"; }

// Open-file-description locks on single bytes of the segment file.
bool FileLock(int fd, off_t byte, short type, bool wait)
{
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = byte;
    l.l_len = 1;
    for (;;) {
        // Retries when a signal interrupts. With wait false, a conflicting lock fails at once.
        if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &l) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Whether some other open file description holds a lock in [byte, byte + len).
bool LockHeld(int fd, off_t byte, off_t len)
{
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = byte;
    l.l_len = len;
    if (fcntl(fd, F_OFD_GETLK, &l) != 0) return true;  // when in doubt, alive
    // Only locks held through another open file description are reported, so a slot byte held by a
    // live peer shows as held. Locks taken through this fd never show.
    return l.l_type != F_UNLCK;
}

constexpr off_t kGlobalLockByte = 0;
// Byte 0 is the global lock. Byte 1 + s is held by the process in slot s for as long as it stays
// in the domain.
constexpr off_t SlotLockByte(int slot) { return 1 + slot; }

// Robust and shared between processes.
void InitSharedMutex(pthread_mutex_t* mutex)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    // Robustness means a later locker gets EOWNERDEAD instead of blocking forever when the owner
    // died holding the mutex.
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

// waitNs < 0: as long as it takes.
bool LockRobust(pthread_mutex_t* mutex, int64_t waitNs = -1)
{
    // A free mutex is taken without reading the clock. Only a busy one waits.
    int r = pthread_mutex_trylock(mutex);
    if (r == EBUSY) {
        if (waitNs < 0) {
            r = pthread_mutex_lock(mutex);
        } else {
            timespec until{};
            // The deadline is absolute on CLOCK_REALTIME, as pthread_mutex_timedlock expects. A
            // tv_nsec of 900000000 plus a 200000000 wait carries into one more second with
            // 100000000 ns.
            clock_gettime(CLOCK_REALTIME, &until);
            const int64_t ns = until.tv_nsec + waitNs;
            until.tv_sec += static_cast<time_t>(ns / kNsPerSecond);
            until.tv_nsec = static_cast<long>(ns % kNsPerSecond);
            r = pthread_mutex_timedlock(mutex, &until);
        }
    }
    if (r == EOWNERDEAD) {
        // Its owner died inside: what it wrote past the tail was never published.
        pthread_mutex_consistent(mutex);
        return true;
    }
    // A timeout or any other error gives false, and the caller does not own the mutex.
    return r == 0;
}

// A writer gives up on an inbox whose reader holds it while stopped (Ctrl-Z,
// a debugger) after this long, and then does not wait for it again for a
// while: the bus never hangs on a peer. A reader that is merely not running
// (a loaded machine) is waited for up to the patience: nothing is lost to it.
constexpr int64_t kWriterWaitNs = 2000000;
constexpr int64_t kWriterPatienceNs = 1000000000;
// How long a writer skips a peer whose lock it could not get before waiting for it again.
constexpr int64_t kStalledPeerNs = 200000000;
// Longest the receive thread waits for its own inbox lock. On failure it simply tries again on its
// next pass.
constexpr int64_t kReaderWaitNs = 50000000;

bool ProcessStopped(pid_t pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;  // gone: the robust lock is reclaimed on the next try
    char text[512];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    // "pid (name) S ...": the name may hold anything, the state follows its last ')'.
    const char* end = std::strrchr(text, ')');
    // A stat line without ") " after the name is treated as stopped, so the writer stops waiting.
    if (end == nullptr || end[1] != ' ') return true;
    // 'T' is stopped by a signal and 't' is stopped by a tracer.
    return end[2] == 'T' || end[2] == 't';
}

long Futex(std::atomic<uint32_t>* word, int op, uint32_t value, const timespec* timeout)
{
    // Passes the atomic's storage as the futex word, which relies on the lock-free atomic having
    // the layout of a plain uint32_t.
    return syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), op, value, timeout, nullptr, 0);
}

}  // namespace

std::string DomainFromEnvironment()
{
    const char* value = std::getenv(kDomainVariable);
    // Unset or empty selects kDefaultDomain. The value kLocalDomain gives an empty name, which
    // Join treats as a bus local to the process.
    if (value == nullptr || *value == '\0') return kDefaultDomain;
    if (std::strcmp(value, kLocalDomain) == 0) return {};
    return value;
}

struct BusDomain::Slot {
    std::atomic<uint32_t> state;  // 1: a process is in it
    int32_t pid;
    // Taken from nextGeneration on each join, so a reused slot gets a new value.
    std::atomic<uint64_t> generation;
    // Bit b is set when the process wants items of bus index b.
    std::atomic<uint64_t> listening;  // bus mask
};

struct BusDomain::Header {
    uint32_t magic;
    uint32_t version;
    uint32_t slotCount;
    uint32_t inboxBytes;
    // Changed only by Join under the global lock, so each join gets a distinct generation.
    uint64_t nextGeneration;
    Slot slots[kMaxProcesses];
    BusEntry buses[kMaxBuses];
    EndpointEntry endpoints[kMaxEndpoints];
};

// Sits in the page-sized head of a slot's inbox, with the ring following it. head and tail are
// byte counters that only grow and are taken modulo the ring size. head == tail means empty, and
// tail - head never exceeds the ring size.
struct BusDomain::Inbox {
    pthread_mutex_t mutex;
    uint64_t generation;  // of the slot's process; writers check it
    uint64_t head;
    uint64_t tail;
    std::atomic<uint64_t> lost[kMaxBuses];  // also counted by writers that could not get in
    std::atomic<uint32_t> sequence;         // futex word: moves after every write
    // Set while the receive thread may be in FUTEX_WAIT, so writers only issue a wake when it
    // might be needed.
    std::atomic<uint32_t> sleeping;
};

namespace {
// The header is rounded up to whole pages so the first inbox starts on a page boundary.
std::size_t HeaderBytes() { return RoundUp(sizeof(BusDomain::Header), kPage); }
constexpr std::size_t kInboxHeadBytes = kPage;
}  // namespace

BusDomain::BusDomain(const char* kind, uint32_t inboxBytes)
    : m_kind(kind), m_inboxBytes(inboxBytes), m_outgoing(kMaxBuses), m_lostSeen(kMaxBuses, 0)
{
    static_assert(sizeof(Inbox) <= kInboxHeadBytes);
}

BusDomain::~BusDomain() { Leave(); }

BusDomain::Inbox* BusDomain::InboxOf(int slot) const
{
    // Layout: header pages, then for each slot one page of Inbox followed by its ring. Slot 2
    // starts at HeaderBytes() + 2 * (4096 + inboxBytes).
    return reinterpret_cast<Inbox*>(m_base + HeaderBytes() +
                                    static_cast<std::size_t>(slot) * (kInboxHeadBytes + m_inboxBytes));
}

uint8_t* BusDomain::RingOf(int slot) const { return reinterpret_cast<uint8_t*>(InboxOf(slot)) + kInboxHeadBytes; }

bool BusDomain::LockGlobal()
{
    // The in-process mutex comes first because OFD locks taken through the one shared fd do not
    // exclude this process's own threads from each other. The file lock then excludes other
    // processes.
    m_globalMutex.lock();
    if (FileLock(m_fd, kGlobalLockByte, F_WRLCK, true)) return true;
    m_globalMutex.unlock();
    return false;
}

void BusDomain::UnlockGlobal()
{
    FileLock(m_fd, kGlobalLockByte, F_UNLCK, false);
    m_globalMutex.unlock();
}

bool BusDomain::SlotAlive(int slot) const
{
    const Header* h = reinterpret_cast<const Header*>(m_base);
    if (h->slots[slot].state.load() != 1) return false;
    // The own slot counts as alive without the check, since this description's own lock does not
    // show through F_OFD_GETLK.
    return slot == m_slot || LockHeld(m_fd, SlotLockByte(slot), 1);
}

int BusDomain::LiveProcesses() const
{
    int n = 0;
    for (int s = 0; s < kMaxProcesses; ++s) n += SlotAlive(s) ? 1 : 0;
    return n;
}

void BusDomain::CleanDeadPeers()
{
    // Called only with the global lock held. It first frees slots whose process no longer holds
    // its lock byte, then drops endpoint claims whose slot is free or now carries a different
    // generation.
    Header* h = reinterpret_cast<Header*>(m_base);
    for (int s = 0; s < kMaxProcesses; ++s) {
        if (s == m_slot || h->slots[s].state.load() != 1 || SlotAlive(s)) continue;
        h->slots[s].listening.store(0);
        h->slots[s].state.store(0);
    }
    for (auto& e : h->endpoints) {
        if (e.identifier[0] == '\0') continue;
        if (e.slot < 0 || e.slot >= kMaxProcesses || h->slots[e.slot].state.load() != 1 ||
            h->slots[e.slot].generation.load() != e.generation)
            e.identifier[0] = '\0';
    }
}

void BusDomain::InitSegment()
{
    // Zeroes the header and builds every inbox head with a fresh robust mutex. Rings keep their
    // bytes, but head == tail == 0 makes them empty.
    std::memset(m_base, 0, HeaderBytes());
    Header* h = new (m_base) Header{};
    h->magic = kMagic;
    h->version = kLayoutVersion;
    h->slotCount = kMaxProcesses;
    h->inboxBytes = m_inboxBytes;
    for (auto& e : h->endpoints) e.slot = -1;
    for (int s = 0; s < kMaxProcesses; ++s) {
        Inbox* inbox = InboxOf(s);
        std::memset(static_cast<void*>(inbox), 0, sizeof(Inbox));
        new (inbox) Inbox{};
        InitSharedMutex(&inbox->mutex);
    }
}

bool BusDomain::SegmentMatches() const
{
    const Header* h = reinterpret_cast<const Header*>(m_base);
    return h->magic == kMagic && h->version == kLayoutVersion && h->slotCount == kMaxProcesses &&
           h->inboxBytes == m_inboxBytes;
}

void BusDomain::ResetInbox(int slot, uint64_t generation)
{
    Inbox* inbox = InboxOf(slot);
    if (!LockRobust(&inbox->mutex)) {
        // Unusable (a dead owner was never repaired): start it afresh; nobody
        // else can be inside, the slot is being taken under the global lock.
        InitSharedMutex(&inbox->mutex);
        LockRobust(&inbox->mutex);
    }
    // The new generation tells writers the inbox now belongs to the joining process. The ring and
    // every lost counter restart from zero.
    inbox->generation = generation;
    inbox->head = inbox->tail = 0;
    for (auto& l : inbox->lost) l.store(0);
    pthread_mutex_unlock(&inbox->mutex);
    inbox->sleeping.store(0);
}

bool BusDomain::Map(std::string* error)
{
    // Expected file size: header pages plus, for each slot, one head page and inboxBytes of ring.
    const std::size_t total = HeaderBytes() + kMaxProcesses * (kInboxHeadBytes + m_inboxBytes);
    // Retries only when the file was replaced between open and lock. Every other failure returns
    // at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        m_fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            *error = "cannot open " + m_path + ": " + std::strerror(errno);
            return false;
        }
        if (!LockGlobal()) {
            *error = "cannot lock " + m_path + ": " + std::strerror(errno);
            close(m_fd);
            m_fd = -1;
            return false;
        }
        struct stat held {
        }, named{};
        // The last process of the domain may have removed the file meanwhile.
        if (fstat(m_fd, &held) != 0 || stat(m_path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
            held.st_dev != named.st_dev) {
            UnlockGlobal();
            close(m_fd);
            m_fd = -1;
            continue;
        }
        // Any size other than the expected total means the file is new or laid out for another
        // build.
        const bool fresh = static_cast<std::size_t>(held.st_size) != total;
        if (fresh) {
            // A wrongly sized, non-empty file whose slot bytes are held is in use by other
            // processes and is left untouched.
            if (held.st_size != 0 && LockHeld(m_fd, SlotLockByte(0), kMaxProcesses)) {
                *error = "domain \"" + m_name + "\" is in use by a simulator of another layout";
                UnlockGlobal();
                close(m_fd);
                m_fd = -1;
                return false;
            }
            // Truncating to 0 first discards old contents, so the resized file reads as zeros.
            if (ftruncate(m_fd, 0) != 0 || ftruncate(m_fd, static_cast<off_t>(total)) != 0) {
                *error = "cannot size " + m_path + ": " + std::strerror(errno);
                UnlockGlobal();
                close(m_fd);
                m_fd = -1;
                return false;
            }
        }
        void* base = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (base == MAP_FAILED) {
            *error = "cannot map " + m_path + ": " + std::strerror(errno);
            UnlockGlobal();
            close(m_fd);
            m_fd = -1;
            return false;
        }
        m_base = static_cast<uint8_t*>(base);
        m_size = total;
        // A segment whose processes all died is started afresh.
        if (fresh || !SegmentMatches() || !LockHeld(m_fd, SlotLockByte(0), kMaxProcesses)) InitSegment();
        return true;  // with the global lock held
    }
    *error = "cannot join domain \"" + m_name + "\": its segment keeps changing";
    return false;
}

bool BusDomain::Join(const std::string& name, Receiver receiver, std::string* error)
{
    // Any previous domain is always left first, including when the new name is empty.
    Leave();
    if (name.empty()) return true;  // a bus local to the process
    if (!ValidDomainName(name)) {
        *error = std::string(kDomainVariable) + " \"" + name +
                 "\": use letters, digits, '.', '_' and '-' (at most 64 characters)";
        return false;
    }
    static std::once_flag swept;
    // This user's stale segment files are swept once per process, before the first join.
    std::call_once(swept, [] { SweepStale(); });

    m_name = name;
    // User 1000, domain lab and kind k give /dev/shm/vtsim-1000-lab.k.
    m_path = std::string(kSegmentDir) + "/" + SegmentPrefix() + name + "." + m_kind;
    if (!Map(error)) {
        m_name.clear();
        return false;
    }
    Header* h = reinterpret_cast<Header*>(m_base);
    CleanDeadPeers();
    int slot = -1;
    // A free slot is one marked unused whose lock byte can be taken without waiting.
    for (int s = 0; s < kMaxProcesses && slot < 0; ++s)
        if (h->slots[s].state.load() == 0 && FileLock(m_fd, SlotLockByte(s), F_WRLCK, false)) slot = s;
    const std::size_t inboxOffset =
        HeaderBytes() + static_cast<std::size_t>(std::max(slot, 0)) * (kInboxHeadBytes + m_inboxBytes);
    int allocated = 0;
    // Reserves the backing pages of this slot's inbox now, so a full file system fails the join
    // instead of raising a fault on a later write to the mapping.
    if (slot >= 0)
        allocated =
            posix_fallocate(m_fd, static_cast<off_t>(inboxOffset), static_cast<off_t>(kInboxHeadBytes + m_inboxBytes));
    if (slot < 0 || allocated != 0) {
        *error = slot < 0 ? "domain \"" + name + "\" already has " + std::to_string(kMaxProcesses) + " processes"
                          : "cannot reserve the inbox in " + m_path + ": " + std::strerror(allocated);
        if (slot >= 0) FileLock(m_fd, SlotLockByte(slot), F_UNLCK, false);
        UnlockGlobal();
        munmap(m_base, m_size);
        close(m_fd);
        m_base = nullptr;
        m_fd = -1;
        m_name.clear();
        return false;
    }
    m_slot = slot;
    m_generation = ++h->nextGeneration;
    ResetInbox(slot, m_generation);
    Slot& mine = h->slots[slot];
    mine.pid = static_cast<int32_t>(getpid());
    mine.listening.store(0);
    mine.generation.store(m_generation);
    // state is stored last, after pid, listening and generation, so a peer that sees 1 finds the
    // rest already set.
    mine.state.store(1);
    UnlockGlobal();

    std::fill(m_lostSeen.begin(), m_lostSeen.end(), 0);
    m_receiver = std::move(receiver);
    m_stop = false;
    // The receive thread starts only after the global lock is released.
    m_thread = std::thread([this] { ReceiveLoop(); });
    return true;
}

void BusDomain::StopReceiving()
{
    if (!m_thread.joinable()) return;
    m_stop = true;
    Inbox* inbox = InboxOf(m_slot);
    // Bumping the futex word before the wake makes a thread about to wait return at once, so it
    // sees m_stop without waiting out its timeout.
    inbox->sequence.fetch_add(1);
    Futex(&inbox->sequence, FUTEX_WAKE, INT32_MAX, nullptr);
    m_thread.join();
}

void BusDomain::Leave()
{
    StopReceiving();
    // Joins a HoldInbox helper first, so its hold on the inbox has ended before the mapping goes
    // away.
    if (m_holder.joinable()) m_holder.join();
    if (m_base == nullptr) return;
    Header* h = reinterpret_cast<Header*>(m_base);
    // Without the global lock the slot is still given up, but the file is never unlinked.
    const bool locked = LockGlobal();
    for (auto& e : h->endpoints)
        if (e.identifier[0] != '\0' && e.slot == m_slot && e.generation == m_generation) e.identifier[0] = '\0';
    h->slots[m_slot].listening.store(0);
    h->slots[m_slot].state.store(0);
    FileLock(m_fd, SlotLockByte(m_slot), F_UNLCK, false);
    if (locked) {
        // The last live process removes the file. Map copes with a file unlinked under it.
        if (LiveProcesses() == 0) unlink(m_path.c_str());
        UnlockGlobal();
    }
    munmap(m_base, m_size);
    close(m_fd);
    m_base = nullptr;
    m_fd = -1;
    m_slot = -1;
    m_name.clear();
    // Items staged but not yet flushed are discarded.
    for (auto& s : m_outgoing) {
        s.bytes.clear();
        s.count = 0;
    }
    m_outgoingMask = 0;
    std::fill(std::begin(m_stalledUntil), std::end(m_stalledUntil), 0);
}

int BusDomain::BusIndex(const std::string& bus)
{
    // Returns the shared index for a bus name, adding the name to the first free entry. It returns
    // -1 outside a domain, when the lock fails, or when all kMaxBuses entries are in use. Within
    // one segment, the same name always maps to the same index.
    if (m_base == nullptr || !LockGlobal()) return -1;
    Header* h = reinterpret_cast<Header*>(m_base);
    const uint64_t hash = HashName(bus);
    int found = -1;
    for (int i = 0; i < kMaxBuses && found < 0; ++i)
        if (h->buses[i].hash == hash) found = i;
    for (int i = 0; i < kMaxBuses && found < 0; ++i) {
        if (h->buses[i].hash != 0) continue;
        h->buses[i].hash = hash;
        std::strncpy(h->buses[i].name, bus.c_str(), sizeof h->buses[i].name - 1);
        found = i;
    }
    UnlockGlobal();
    return found;
}

bool BusDomain::Claim(const std::string& identifier)
{
    // Reports whether this process may use the identifier. Outside a domain, for identifiers too
    // long to store, or when the lock fails, it reports true and nothing is recorded.
    if (m_base == nullptr || identifier.size() >= sizeof(EndpointEntry::identifier) || !LockGlobal()) return true;
    Header* h = reinterpret_cast<Header*>(m_base);
    CleanDeadPeers();
    EndpointEntry* entry = nullptr;
    for (auto& e : h->endpoints)
        if (e.identifier[0] != '\0' && identifier == e.identifier) entry = &e;
    bool claimed = true;
    // Only a live owner of another generation blocks the claim. A claim that is already ours
    // succeeds again.
    if (entry != nullptr && !(entry->slot == m_slot && entry->generation == m_generation)) {
        claimed = false;  // CleanDeadPeers left only live owners
    } else if (entry == nullptr) {
        // With no free entry left the claim is not recorded, but the result stays true.
        for (auto& e : h->endpoints) {
            if (e.identifier[0] != '\0') continue;
            std::memcpy(e.identifier, identifier.c_str(), identifier.size() + 1);
            e.slot = m_slot;
            e.generation = m_generation;
            break;
        }
    }
    UnlockGlobal();
    return claimed;
}

void BusDomain::Release(const std::string& identifier)
{
    if (m_base == nullptr || !LockGlobal()) return;
    Header* h = reinterpret_cast<Header*>(m_base);
    // Only this process's own claim on the identifier is dropped.
    for (auto& e : h->endpoints)
        if (e.identifier[0] != '\0' && identifier == e.identifier && e.slot == m_slot && e.generation == m_generation)
            e.identifier[0] = '\0';
    UnlockGlobal();
}

void BusDomain::ReleaseAll()
{
    if (m_base == nullptr || !LockGlobal()) return;
    Header* h = reinterpret_cast<Header*>(m_base);
    for (auto& e : h->endpoints)
        if (e.identifier[0] != '\0' && e.slot == m_slot && e.generation == m_generation) e.identifier[0] = '\0';
    UnlockGlobal();
}

void BusDomain::SetListening(uint64_t busMask)
{
    if (m_base == nullptr) return;
    // Writers in other processes read this mask before delivering, so no lock is needed.
    reinterpret_cast<Header*>(m_base)->slots[m_slot].listening.store(busMask);
}

bool BusDomain::PeersListen(int bus) const
{
    if (m_base == nullptr || bus < 0 || bus >= kMaxBuses) return false;
    const Header* h = reinterpret_cast<const Header*>(m_base);
    const uint64_t bit = 1ull << bus;
    // Relaxed loads are enough for a hint that may already be stale when returned.
    for (int s = 0; s < kMaxProcesses; ++s)
        if (s != m_slot && h->slots[s].state.load(std::memory_order_relaxed) == 1 &&
            (h->slots[s].listening.load(std::memory_order_relaxed) & bit))
            return true;
    return false;
}

void BusDomain::Post(int bus, int64_t stampNs, const void* bytes, uint32_t size)
{
    // Items larger than a quarter of the ring are not staged, so every staged item fits a ring
    // that is empty enough.
    if (m_base == nullptr || bus < 0 || bus >= kMaxBuses || size > m_inboxBytes / 4) return;
    Staged& s = m_outgoing[bus];
    const ItemHead head{size, static_cast<uint16_t>(bus), kItemKind, stampNs};
    const std::size_t at = s.bytes.size();
    // Staged in the same head-plus-padded-payload form the rings use, so WriteItems copies records
    // unchanged.
    s.bytes.resize(at + sizeof head + RoundUp(size, 8));
    std::memcpy(s.bytes.data() + at, &head, sizeof head);
    std::memcpy(s.bytes.data() + at + sizeof head, bytes, size);
    ++s.count;
    m_outgoingMask |= 1ull << bus;
}

// Copies whole items into the slot's ring and publishes them with the tail;
// items that do not fit are counted as lost on their bus.
bool BusDomain::WriteItems(int slot, const uint8_t* staged, std::size_t size, int count)
{
    Inbox* inbox = InboxOf(slot);
    const Header* h = reinterpret_cast<const Header*>(m_base);
    ItemHead first;
    std::memcpy(&first, staged, sizeof first);
    const int64_t now = MonotonicNs();
    // A peer still marked stalled gets a single try without waiting.
    const bool stalled = now < m_stalledUntil[slot];
    bool locked = LockRobust(&inbox->mutex, stalled ? 0 : kWriterWaitNs);
    int64_t waited = kWriterWaitNs;
    // Otherwise the writer waits in 2 ms steps up to 1 s in total. It stops early once the
    // reader's process is seen stopped.
    while (!locked && !stalled && waited < kWriterPatienceNs && !ProcessStopped(h->slots[slot].pid)) {
        locked = LockRobust(&inbox->mutex, kWriterWaitNs);
        waited += kWriterWaitNs;
    }
    if (!locked) {
        // Every item of the call counts as lost on the first item's bus. The peer is skipped for
        // kStalledPeerNs, but a mark that is still running is not extended.
        if (now >= m_stalledUntil[slot]) m_stalledUntil[slot] = now + kStalledPeerNs;
        inbox->lost[first.bus].fetch_add(static_cast<uint64_t>(count));
        return false;
    }
    m_stalledUntil[slot] = 0;
    // The slot belongs to a newer process than this inbox's owner, so nothing is written or
    // counted.
    if (inbox->generation != h->slots[slot].generation.load()) {
        pthread_mutex_unlock(&inbox->mutex);
        return false;
    }
    uint8_t* ring = RingOf(slot);
    const uint64_t capacity = m_inboxBytes;
    uint64_t tail = inbox->tail;
    std::size_t pos = 0;
    int written = 0;
    int bus = 0;
    while (pos < size) {
        ItemHead head;
        std::memcpy(&head, staged + pos, sizeof head);
        bus = head.bus;
        const std::size_t need = sizeof head + RoundUp(head.size, 8);
        // With a 4096-byte ring, a tail at offset 4080 and an item needing 32 bytes, room is 16.
        // So 16 bytes are skipped and the item starts at offset 0, provided 48 bytes are free.
        const uint64_t offset = tail % capacity;
        const uint64_t room = capacity - offset;
        const uint64_t skip = room < need ? room : 0;  // an item never wraps
        // Once one item does not fit, none of the items after it is tried.
        if (capacity - (tail - inbox->head) < skip + need) break;
        // A pad head is written only when the gap can hold one. Drain skips a smaller gap by its
        // size alone.
        if (skip >= sizeof(ItemHead)) {
            const ItemHead pad{0, 0, kPadKind, 0};
            std::memcpy(ring + offset, &pad, sizeof pad);
        }
        tail += skip;
        std::memcpy(ring + tail % capacity, staged + pos, need);
        tail += need;
        pos += need;
        ++written;
    }
    // The tail is published under the mutex, and the reader reads it under the same mutex, so the
    // copied bytes are visible with it.
    inbox->tail = tail;
    // Items that did not fit are added to the lost counter of the bus being written.
    if (written < count) inbox->lost[bus].fetch_add(static_cast<uint64_t>(count - written));
    pthread_mutex_unlock(&inbox->mutex);
    // The reader's futex wait compares against this word. The wake is skipped when the reader is
    // not marked sleeping.
    inbox->sequence.fetch_add(1);
    if (inbox->sleeping.load()) Futex(&inbox->sequence, FUTEX_WAKE, 1, nullptr);
    return true;
}

void BusDomain::Flush()
{
    // Sends each bus's staged items to every other live slot listening on that bus. Staging is
    // cleared whether or not delivery succeeded. m_posted counts items once per receiving process.
    if (m_outgoingMask == 0) return;
    const Header* h = reinterpret_cast<const Header*>(m_base);
    for (int bus = 0; bus < kMaxBuses; ++bus) {
        if (!(m_outgoingMask & (1ull << bus))) continue;
        Staged& s = m_outgoing[bus];
        for (int slot = 0; slot < kMaxProcesses; ++slot) {
            if (slot == m_slot || h->slots[slot].state.load() != 1 ||
                !(h->slots[slot].listening.load() & (1ull << bus)))
                continue;
            if (WriteItems(slot, s.bytes.data(), s.bytes.size(), s.count)) m_posted += static_cast<uint64_t>(s.count);
        }
        s.bytes.clear();
        s.count = 0;
    }
    m_outgoingMask = 0;
}

void BusDomain::HoldInbox(uint32_t milliseconds)
{
    // Test aid: a helper thread locks this process's own inbox for the given time, so writers meet
    // a held reader. The call returns once the lock is taken.
    if (m_base == nullptr) return;
    if (m_holder.joinable()) m_holder.join();
    std::promise<void> held;
    std::future<void> isHeld = held.get_future();
    // The robust lock must be released by the thread that took it.
    m_holder = std::thread([this, milliseconds, held = std::move(held)]() mutable {
        Inbox* inbox = InboxOf(m_slot);
        const bool locked = LockRobust(&inbox->mutex);
        held.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        if (locked) pthread_mutex_unlock(&inbox->mutex);
    });
    isHeld.wait();
}

void BusDomain::DieMidItem(int bus, const void* bytes, uint32_t size)
{
    // Test aid: for each listening peer, it takes the inbox lock, writes a head and half the
    // payload at the tail without moving the tail, then keeps the lock. This process is then
    // killed, so the peer's next lock returns EOWNERDEAD and the half item stays unpublished.
    if (m_base != nullptr && bus >= 0 && bus < kMaxBuses) {
        const Header* h = reinterpret_cast<const Header*>(m_base);
        for (int slot = 0; slot < kMaxProcesses; ++slot) {
            if (slot == m_slot || h->slots[slot].state.load() != 1 ||
                !(h->slots[slot].listening.load() & (1ull << bus)))
                continue;
            Inbox* inbox = InboxOf(slot);
            if (!LockRobust(&inbox->mutex)) continue;
            const uint64_t offset = inbox->tail % m_inboxBytes;
            // Writes the partial record only when the item would fit before the end of the ring.
            if (m_inboxBytes - offset >= sizeof(ItemHead) + size) {
                const ItemHead head{size, static_cast<uint16_t>(bus), kItemKind, MonotonicNs()};
                std::memcpy(RingOf(slot) + offset, &head, sizeof head);
                std::memcpy(RingOf(slot) + offset + sizeof head, bytes, size / 2);
            }
            // The lock stays held: the process dies inside it.
        }
    }
    kill(getpid(), SIGKILL);
    for (;;) pause();
}

bool BusDomain::Drain(Batch* batch)
{
    Inbox* inbox = InboxOf(m_slot);
    // Copies every published item's payload into batch under the lock, so the ring space can be
    // reused at once.
    if (!LockRobust(&inbox->mutex, kReaderWaitNs)) return false;
    const uint8_t* ring = RingOf(m_slot);
    const uint64_t capacity = m_inboxBytes;
    uint64_t head = inbox->head;
    const uint64_t tail = inbox->tail;
    // A pair that cannot occur, with tail behind head or more than a ring apart, marks the ring
    // unreadable.
    bool corrupt = tail < head || tail - head > capacity;
    while (!corrupt && head < tail) {
        const uint64_t offset = head % capacity;
        const uint64_t room = capacity - offset;
        // A gap too small for a head, or a pad record, means the writer continued at the ring
        // start.
        if (room < sizeof(ItemHead)) {
            head += room;
            continue;
        }
        ItemHead item;
        std::memcpy(&item, ring + offset, sizeof item);
        if (item.kind == kPadKind) {
            head += room;
            continue;
        }
        const uint64_t need = sizeof item + RoundUp(item.size, 8);
        // An unknown kind, a bus out of range, or an item crossing the ring end or the tail ends
        // the scan.
        if (item.kind != kItemKind || item.bus >= kMaxBuses || need > room || need > tail - head) {
            corrupt = true;
            break;
        }
        batch->items.push_back(Item{item.bus, item.stampNs, static_cast<uint32_t>(batch->bytes.size()), item.size});
        batch->bytes.insert(batch->bytes.end(), ring + offset + sizeof item, ring + offset + sizeof item + item.size);
        head += need;
    }
    inbox->head = corrupt ? tail : head;  // a ring we cannot read is dropped, not trusted
    // Lost counters only grow, so the difference from the last value seen is reported: 7 seen
    // before and 10 now reports 3.
    for (int bus = 0; bus < kMaxBuses; ++bus) {
        const uint64_t lost = inbox->lost[bus].load();
        if (lost == m_lostSeen[bus]) continue;
        batch->lost.emplace_back(bus, lost - m_lostSeen[bus]);
        m_lostSeen[bus] = lost;
    }
    pthread_mutex_unlock(&inbox->mutex);
    return true;
}

void BusDomain::ReceiveLoop()
{
    Inbox* inbox = InboxOf(m_slot);
    int64_t nextHousekeeping = MonotonicNs() + kHousekeepingNs;
    while (!m_stop.load()) {
        // The sequence is sampled before draining, so a write that lands during the drain changes
        // it and the wait below returns at once.
        const uint32_t seen = inbox->sequence.load();
        Batch batch;
        if (Drain(&batch) && (!batch.items.empty() || !batch.lost.empty())) {
            m_received += batch.items.size();
            for (const auto& [bus, count] : batch.lost) m_lost += count;
            // The receiver runs on this thread, after the inbox lock has been released.
            m_receiver(batch);
        }
        if (MonotonicNs() >= nextHousekeeping) {
            // Peers that died: their slots and endpoints become free.
            if (LockGlobal()) {
                CleanDeadPeers();
                UnlockGlobal();
            }
            nextHousekeeping = MonotonicNs() + kHousekeepingNs;
        }
        // sleeping is set before the sequence is checked again, and writers bump the sequence
        // before reading sleeping. So each write is either seen here or causes a wake.
        inbox->sleeping.store(1);
        if (inbox->sequence.load() == seen && !m_stop.load()) {
            // The wait is bounded by the housekeeping period, so dead peers are swept even when no
            // items arrive.
            const timespec timeout{0, static_cast<long>(kHousekeepingNs)};
            Futex(&inbox->sequence, FUTEX_WAIT, seen, &timeout);
        }
        inbox->sleeping.store(0);
    }
}

BusDomain::Counters BusDomain::Stats()
{
    Counters c;
    c.posted = m_posted.load();
    c.received = m_received.load();
    c.lost = m_lost.load();
    // The live-process count is filled in only inside a domain and only when the global lock is
    // taken.
    if (m_base != nullptr && LockGlobal()) {
        CleanDeadPeers();
        c.processes = static_cast<uint32_t>(LiveProcesses());
        UnlockGlobal();
    }
    return c;
}

void BusDomain::SweepStale()
{
    DIR* dir = opendir(kSegmentDir);
    if (dir == nullptr) return;
    const std::string prefix = SegmentPrefix();
    const time_t now = time(nullptr);
    while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        const std::string path = std::string(kSegmentDir) + "/" + entry->d_name;
        struct stat named {};
        // Only files of this user's prefix that are unmodified for kStaleSegmentSeconds are
        // opened.
        if (stat(path.c_str(), &named) != 0 || now - named.st_mtime < kStaleSegmentSeconds) continue;
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {};
        // The file is unlinked only when nobody holds the global lock, the name still refers to
        // the opened file, and no slot byte is held.
        if (FileLock(fd, kGlobalLockByte, F_WRLCK, false) && fstat(fd, &held) == 0 && held.st_ino == named.st_ino &&
            !LockHeld(fd, SlotLockByte(0), kMaxProcesses))
            unlink(path.c_str());
        close(fd);  // drops the lock
    }
    closedir(dir);
}

}  // namespace vtsim
