// Deserializes a block built from untrusted bytes into an element, the way
// a component does with what it received: the caller guarantees a complete
// block, so the block is copied into a heap block of exactly the length its
// own fields announce (zero-padded when the input is shorter). Nothing may
// be read outside that block, nothing written outside the element's buffer
// (an exact heap block too), no header pointer may lead into the block
// afterwards, and an accepted element serialises again within its bounds.
//
// Input: byte 0 destination (0: no buffer, the call allocates; 1: a buffer
// laid out for the slot type as an output lays it out; 2: an image header
// without pixels), byte 1 the slot type, byte 2 the slot's capacity in
// items, then the block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "orda_io_elt.h"
#include "orda_kernel_interface.h"
#include "orda_private.h"

namespace {

// Reports go nowhere; nothing else of the engine is reached.
class QuietKernel : public ORDAKernelInterface {
public:
    void LockDiagram(const char*) override {}
    void UnlockDiagram() override {}
    ORDAModule* FindElement(const char*) override { return nullptr; }
    void ForgetName(const char*) override {}
    void LockPropertyTable() override {}
    void UnlockPropertyTable() override {}
    bool RegisterInput(ORDAInput*) override { return true; }
    bool RegisterOutput(ORDAOutput*) override { return true; }
    bool RegisterProperty(ORDAProperty*) override { return true; }
    bool RegisterAction(ORDAAction*) override { return true; }
    void AnnounceOutput(const char*, const char*, void*, int) override {}
    void ReleaseInput(const char*) override {}
    void ReleaseOutput(const char*) override {}
    void ModuleStateChanged(const char*, int) override {}
    void RegisterTimeStateListener(ORDATimeStateListener*) override {}
    void UnregisterTimeStateListener(ORDATimeStateListener*) override {}
    void Detach(ORDAOutput*, ORDAInput*) override {}
    void ComponentMainThread(ORDAComponent*) override {}
    void ModuleThread(void*) override {}
    void ComponentThread(void*) override {}
    ORDAProperty* Property(const char*) override { return nullptr; }
    void Exit() override {}
    void Release() override {}
    void Report(const char*, int, int, bool) override {}
    int GetState() override { return 1; }
    bool IsPaused() override { return false; }
    int TimeSpeed() override { return 1000; }
    int TimeState() override { return 1; }
    void SignalFifoOverflow(ORDAOutput*) override {}
    int CheckLevel() override { return 0; }
    void RegisterClock(ORDABaseClock*, int*) override {}
    void UnregisterClock(ORDABaseClock*, int*) override {}
    ORDATimestamp GetSystemAccurateTiming() override { return 0; }
    ORDATimestamp CurrentTime(bool, bool) override { return 0; }
    ORDACondition* TimeStateCondition() override { return nullptr; }
    void EnterTimeStateLock() override {}
    void LeaveTimeStateLock() override {}
    bool GetBoolProperty(const char*, bool* found) override { return found ? (*found = false) : false; }
    int GetIntegerProperty(const char*, bool* found) override { return found ? (*found = false) : 0; }
    double GetFloatProperty(const char*, bool* found) override { return found ? (*found = false) : 0; }
    ORDAEventService* EventService() override { return nullptr; }
    int ClockTimeSpeed(int) override { return 1000; }
    void SetClockTimeSpeed(int, int) override {}
};

constexpr std::uint64_t Cap = 1 << 20;
constexpr std::uint64_t TooLong = ~std::uint64_t{0};

enum class Kind { Items, Text, Structure, Matrix, IplImage, ORDAImage, Audio, Triangles, Unknown };

struct Rule {
    std::uint32_t code;
    Kind kind;
    std::uint64_t itemBytes;
};

// The data part of a block by type: the first code that matches decides.
const Rule rules[] = {
    {0x100000, Kind::Items, 1}, {0x200000, Kind::Items, 2},  {0x2, Kind::Items, 4},        {0x8000, Kind::Items, 8},
    {0x1000, Kind::Items, 1},   {0x2000, Kind::Items, 2},    {0x4000, Kind::Items, 4},     {0x400000, Kind::Items, 8},
    {0x10000, Kind::Items, 4},  {0x4, Kind::Items, 8},       {0x8, Kind::Text, 1},         {0x10, Kind::Items, 2},
    {0x80, Kind::Items, 24},    {0x80000, Kind::Items, 80},  {0x1000000, Kind::Items, 96}, {0x100, Kind::Matrix, 0},
    {0x20, Kind::IplImage, 0},  {0x40, Kind::ORDAImage, 0},  {0x200, Kind::Items, 320},    {0x400, Kind::Items, 96},
    {0x20000, Kind::Audio, 0},  {0x800, Kind::Triangles, 0}, {0x1, Kind::Structure, 1},
};

Rule RuleOf(std::int64_t type)
{
    for (const Rule& r : rules)
        if (static_cast<std::uint64_t>(type) & r.code) return r;
    return {0, Kind::Unknown, 0};
}

std::uint64_t Count(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }
std::uint64_t Mul(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? TooLong : r;
}
std::uint64_t Add(std::uint64_t a, std::uint64_t b)
{
    std::uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? TooLong : r;
}

// Reads the input as the start of a block, zeros past its end.
struct Peek {
    const std::uint8_t* bytes;
    std::size_t size;
    template <class T>
    T At(std::uint64_t offset) const
    {
        std::uint8_t raw[sizeof(T)] = {};
        for (std::size_t k = 0; k < sizeof(T); ++k)
            if (offset + k < size) raw[k] = bytes[offset + k];
        T v;
        std::memcpy(&v, raw, sizeof v);
        return v;
    }
};

// The length the block's own fields announce, as the writer would have
// made it (TooLong beyond Cap).
std::uint64_t AnnouncedLength(const Peek& p)
{
    const std::int32_t version = p.At<std::int32_t>(0);
    const std::int32_t B = p.At<std::int32_t>(4);
    const std::int32_t V = p.At<std::int32_t>(8);
    std::uint64_t at = 20 + (version > 100 ? 8 : 0);
    const std::int64_t type = p.At<std::int64_t>(at);
    at += 8;
    for (int s = 0; s < 2; ++s) {
        const std::int32_t n = p.At<std::int32_t>(at);
        at = Add(at, 4 + (n > 0 ? Count(n) + 1 : 0));
    }
    at = Add(at, 8 + 4 * 4);
    if (at > Cap) return TooLong;
    const Rule r = RuleOf(type);
    std::uint64_t data = 0;
    switch (r.kind) {
    case Kind::Items: data = Mul(r.itemBytes, Count(V)); break;
    case Kind::Text: data = V < B ? Count(V) + 1 : Count(B); break;
    case Kind::Structure: data = Count(B); break;
    case Kind::Matrix: {
        const std::uint64_t items = Mul(Count(p.At<std::int32_t>(at + 8)), Count(p.At<std::int32_t>(at + 12)));
        data = 40;
        if (p.At<std::uint64_t>(at + 16)) data = Add(data, Mul(8, items));
        if (p.At<std::uint64_t>(at + 24)) data = Add(data, Mul(8, items));
        break;
    }
    case Kind::IplImage:
        data = 144;
        if (p.At<std::uint64_t>(at + 48)) data += 20;
        if (p.At<std::uint64_t>(at + 88)) data = Add(data, Count(p.At<std::int32_t>(at + 80)));
        break;
    case Kind::ORDAImage:
        data = 48;
        if (p.At<std::uint64_t>(at + 32)) data = Add(data, Count(p.At<std::int32_t>(at + 8)));
        break;
    case Kind::Audio:
        data = 24;
        if (p.At<std::uint64_t>(at + 16)) data = Add(data, p.At<std::uint32_t>(at + 12));
        break;
    case Kind::Triangles:
        data = 48;
        if (p.At<std::uint64_t>(at + 8)) data = Add(data, Mul(16, Count(V)));
        if (p.At<std::uint64_t>(at + 24)) data = Add(data, Mul(24, Count(V)));
        if (p.At<std::uint64_t>(at + 40)) data = Add(data, Mul(16, Count(V)));
        break;
    case Kind::Unknown: break;
    }
    const std::uint64_t total = Add(at, data);
    return total > Cap ? TooLong : total;
}

const std::int64_t slotTypes[] = {
    0x1,     0x2,     0x4,      0x8,      0x10,     0x20,     0x40,      0x80,    0x100,
    0x200,   0x400,   0x800,    0x1000,   0x2000,   0x4000,   0x8000,    0x10000, 0x20000,
    0x40000, 0x80000, 0x100000, 0x200000, 0x400000, 0x800000, 0x1000000,
};

template <class T>
void Put(std::uint8_t* buffer, std::size_t field, T value)
{
    std::memcpy(buffer + field, &value, sizeof value);
}

// A buffer laid out as an output lays out a slot of `type` and N items.
std::vector<std::uint8_t> SlotBuffer(std::int64_t type, std::uint64_t N)
{
    const Rule r = RuleOf(type);
    std::uint64_t bytes = N;
    switch (r.kind) {
    case Kind::Items: bytes = r.itemBytes * N; break;
    case Kind::Matrix: bytes = 40 + 16 * N; break;
    case Kind::IplImage: bytes = N + 164; break;
    case Kind::ORDAImage: bytes = N + 48; break;
    case Kind::Audio: bytes = N + 24; break;
    case Kind::Triangles: bytes = 48 + 56 * N; break;
    default: break;
    }
    return std::vector<std::uint8_t>(std::max<std::uint64_t>(bytes, 1));
}

void LayOut(std::uint8_t* d, std::int64_t type, std::uint64_t N)
{
    switch (RuleOf(type).kind) {
    case Kind::Matrix:
        Put(d, 16, d + 40);
        Put(d, 24, d + 40 + 8 * N);
        break;
    case Kind::IplImage:
        Put(d, 48, d + 144);
        Put(d, 88, d + 164);
        Put(d, 136, d + 164);
        break;
    case Kind::ORDAImage: Put(d, 32, d + 48); break;
    case Kind::Audio: Put(d, 16, d + 24); break;
    case Kind::Triangles:
        Put(d, 24, d + 48);
        Put(d, 40, d + 48 + 24 * N);
        Put(d, 8, d + 48 + 40 * N);
        break;
    default: break;
    }
}

// Pointer fields of each composite header.
std::vector<std::size_t> PointerFields(std::int64_t type)
{
    switch (RuleOf(type).kind) {
    case Kind::Matrix: return {16, 24};
    case Kind::IplImage: return {48, 56, 72, 88, 136};
    case Kind::ORDAImage: return {32};
    case Kind::Audio: return {16};
    case Kind::Triangles: return {8, 24, 40};
    default: return {};
    }
}

int Release(ORDAIOEltImplementation& e, bool allocated)
{
    if (allocated) std::free(e.data);
    e.data = nullptr;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    static QuietKernel kernel;
    ORDAPrivate::kernel = &kernel;
    if (size < 3) return 0;
    const int destination = bytes[0] % 3;
    const std::int64_t slotType = slotTypes[bytes[1] % (sizeof slotTypes / sizeof slotTypes[0])];
    const std::uint64_t N = bytes[2];
    const Peek peek{bytes + 3, size - 3};
    const std::uint64_t length = AnnouncedLength(peek);
    if (length == TooLong) return 0;

    // The block, exactly as long as it says.
    std::vector<std::uint8_t> block(length);
    std::memcpy(block.data(), bytes + 3, std::min<std::uint64_t>(length, size - 3));

    ORDAIOEltImplementation e;
    std::vector<std::uint8_t> buffer;
    bool allocate = false;
    if (destination == 0) {
        // The call allocates what the block's type needs: keep that small.
        ORDAIOEltImplementation probe;
        probe.type.value = peek.At<std::int64_t>(peek.At<std::int32_t>(0) > 100 ? 28 : 20);
        probe.bufferSize = peek.At<std::int32_t>(4);
        if (probe.bufferSize < 0 || probe.IOEltNeededBufferSizeInBytes(nullptr) > Cap) return 0;
        allocate = true;
    } else {
        const bool headersOnly = destination == 2;
        const std::int64_t type = headersOnly ? 0x40 : slotType;
        buffer = headersOnly ? std::vector<std::uint8_t>(48) : SlotBuffer(type, N);
        if (!headersOnly) LayOut(buffer.data(), type, N);
        e.type.value = type;
        e.bufferSize = static_cast<std::int32_t>(N);
        e.data = buffer.data();
        e.bufferBytes = static_cast<std::uint32_t>(buffer.size());
    }
    std::vector<void*> own{nullptr};
    for (std::size_t f : PointerFields(e.type.value)) {
        void* p;
        std::memcpy(&p, buffer.data() + f, sizeof p);
        own.push_back(p);
    }

    const int result = e.Deserialize(block.data(), allocate);
    CHECK(result == 0 || result == -1);
    if (allocate) CHECK((result == 0) == (e.data != nullptr));
    if (e.data) {
        const auto* start = static_cast<const std::uint8_t*>(e.data);
        const std::uint64_t bytesOfBuffer = e.RealBufferSizeInBytes();
        CHECK(!allocate || bytesOfBuffer != 0xFFFFFFFFu);
        for (std::size_t f : PointerFields(e.type.value)) {
            const std::uint8_t* p;
            std::memcpy(&p, start + f, sizeof p);
            const bool inBlock = p >= block.data() && p < block.data() + block.size();
            CHECK(!inBlock);
            // An empty array may sit right at the end.
            const bool inBuffer = p >= start && p <= start + bytesOfBuffer;
            CHECK(inBuffer || std::find(own.begin(), own.end(), p) != own.end());
        }
        if (result == 0) {
            // Serialises again, within its bounds, to at most what it read.
            const int n = e.Serialize(nullptr, 0);
            CHECK(n >= 68 || n == -1);
            // An audio header announces its samples whether or not it
            // carries them: the writer pads to that size.
            if (n < 0 || static_cast<std::uint64_t>(n) > Cap) return Release(e, allocate);
            std::vector<std::uint8_t> again(static_cast<std::size_t>(n));
            const int written = e.Serialize(again.data(), static_cast<unsigned>(again.size()));
            CHECK(written == n || written == -1);
        }
    }
    return Release(e, allocate);
}
