// One simulated bus across the processes of one machine.
//
// Every process that loads a simulator library joins a bus domain: a shared
// memory segment /dev/shm/vtsim-<uid>-<domain>.<can|eth>. Processes of one
// domain share their buses (matched by bus or segment name) and their
// endpoints (an endpoint registered in one process is taken for the others);
// processes of different domains never see each other.
//
// The domain rule:
//   VTBUSAPI_SIM_DOMAIN unset or empty  the machine's default domain
//                                       ("default"): two terminals meet
//   VTBUSAPI_SIM_DOMAIN=NAME            domain NAME (letters, digits, '.', '_',
//                                       '-'; at most 64 characters)
//   VTBUSAPI_SIM_DOMAIN=local           no domain: the bus ends at the process
// The test main gives every test process a private domain, which the
// processes it starts inherit; the processes of one domain should read the
// same topology. A domain holds at most kMaxProcesses processes; one more
// runs alone (VTSIM_*GetDomainStats tells).
//
// The segment: a header (process slots, bus names, endpoint owners) and one
// inbox per process slot, a byte ring of items other processes put on the
// buses this process listens to, each with the time it went on the bus.
// - Membership, bus names and endpoint owners change under an exclusive
//   open-file-description lock on byte 0 of the segment file; every process
//   holds a lock on byte 1 + its slot while it is in the domain. The kernel
//   drops both when a process dies, so a dead peer is seen as dead at once:
//   its slot and its endpoints are taken back by the next process that looks
//   (at a join, a registration, or the receive thread's housekeeping).
// - An inbox is guarded by a robust process-shared mutex. A writer copies an
//   item first and moves the ring's tail after it, so a writer that dies
//   mid-item leaves no trace but the lock, which the next taker repairs.
// - A writer never waits for a slow reader: when an inbox is full the item
//   is lost and counted per bus; the reader credits the loss to its
//   receiving endpoints as receive-queue overflow. A writer waits at most a
//   few milliseconds for an inbox lock held by a stopped process (Ctrl-Z),
//   and then counts what it had for that process as lost for a while.
// - The receiving process's thread sleeps on a futex in its inbox and is
//   woken by the writers; it hands the items to the simulator, which queues
//   them at the endpoints (filters and queue bounds apply there) and signals
//   their events.
// - The last process to leave removes the segment; segments of processes
//   that all died are removed by the next process that joins any domain.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vtsim {

inline constexpr const char* kDomainVariable = "VTBUSAPI_SIM_DOMAIN";
inline constexpr const char* kDefaultDomain = "default";
inline constexpr const char* kLocalDomain = "local";

// The domain the environment names; empty for "local".
std::string DomainFromEnvironment();

class BusDomain {
public:
    static constexpr int kMaxProcesses = 16;
    static constexpr int kMaxBuses = 64;
    static constexpr int kMaxEndpoints = 256;

    // An item from another process.
    struct Item {
        int bus;  // index in the domain's bus table
        int64_t stampNs;
        uint32_t offset;  // of its bytes in Batch::bytes
        uint32_t size;
    };
    struct Batch {
        std::vector<Item> items;
        std::vector<uint8_t> bytes;
        std::vector<std::pair<int, uint64_t>> lost;  // (bus, items lost to a full inbox)
    };
    using Receiver = std::function<void(const Batch&)>;

    // The segment's layout.
    struct Header;
    struct Slot;
    struct Inbox;

    // kind: "can" or "eth".
    BusDomain(const char* kind, uint32_t inboxBytes);
    ~BusDomain();
    BusDomain(const BusDomain&) = delete;
    BusDomain& operator=(const BusDomain&) = delete;

    // Joins the domain; false (and the bus stays local) with *error.
    // receiver runs on the domain's receive thread.
    bool Join(const std::string& name, Receiver receiver, std::string* error);
    // Stops the receive thread; call without holding a lock the receiver takes.
    void StopReceiving();
    // Leaves the domain (StopReceiving first).
    void Leave();

    bool Joined() const { return m_base != nullptr; }
    const std::string& Name() const { return m_name; }

    // The index of a bus name in the domain, added when new; -1 when the
    // table is full or the domain not joined.
    int BusIndex(const std::string& bus);

    // Endpoints across processes: false when a live process holds it.
    bool Claim(const std::string& identifier);
    void Release(const std::string& identifier);
    void ReleaseAll();

    // The buses this process has active endpoints on (bit per bus index).
    void SetListening(uint64_t busMask);

    // Whether another process listens on the bus (cheap; no lock).
    bool PeersListen(int bus) const;
    // Queues an item for the other processes listening on bus; Flush sends.
    void Post(int bus, int64_t stampNs, const void* bytes, uint32_t size);
    void Flush();

    struct Counters {
        uint32_t processes = 0;  // in the domain, this one included
        uint64_t posted = 0;     // items handed to other processes
        uint64_t received = 0;   // items from other processes
        uint64_t lost = 0;       // items lost to this process's full inbox
    };
    Counters Stats();
    void ResetCounters()
    {
        m_posted = 0;
        m_received = 0;
        m_lost = 0;
    }

    // Test hook: writes half of an item into every listening peer's inbox
    // with its lock held, then kills the process.
    [[noreturn]] void DieMidItem(int bus, const void* bytes, uint32_t size);

    // Test hook: a thread of its own keeps this process's inbox locked for
    // that long; returns once it holds the lock.
    void HoldInbox(uint32_t milliseconds);

    // Removes the domain segments of this user that no live process holds.
    static void SweepStale();

private:
    bool Map(std::string* error);
    void InitSegment();
    bool SegmentMatches() const;
    bool LockGlobal();
    void UnlockGlobal();
    bool SlotAlive(int slot) const;
    void CleanDeadPeers();
    int LiveProcesses() const;
    Inbox* InboxOf(int slot) const;
    uint8_t* RingOf(int slot) const;
    void ResetInbox(int slot, uint64_t generation);
    bool WriteItems(int slot, const uint8_t* staged, std::size_t size, int count);
    void ReceiveLoop();
    bool Drain(Batch* batch);

    std::string m_kind;
    uint32_t m_inboxBytes;
    std::string m_name;
    std::string m_path;
    int m_fd = -1;
    uint8_t* m_base = nullptr;
    std::size_t m_size = 0;
    int m_slot = -1;
    uint64_t m_generation = 0;
    std::mutex m_globalMutex;  // the file lock does not exclude this process's own threads

    // Outgoing items of the current entry point, per bus.
    struct Staged {
        std::vector<uint8_t> bytes;
        int count = 0;
    };
    std::vector<Staged> m_outgoing;
    uint64_t m_outgoingMask = 0;
    int64_t m_stalledUntil[kMaxProcesses] = {};  // peers whose inbox stayed locked

    Receiver m_receiver;
    std::thread m_thread;
    std::thread m_holder;  // HoldInbox
    std::atomic<bool> m_stop{false};
    std::vector<uint64_t> m_lostSeen;
    std::atomic<uint64_t> m_posted{0};
    std::atomic<uint64_t> m_received{0};
    std::atomic<uint64_t> m_lost{0};
};

}  // namespace vtsim
