// The growable packet area: sizes it grows to, what it keeps, and the
// refusals of sizes no heap can serve.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "orda_pcap_buffer.h"
#include "ordavix_host.h"
#include "support/engine_harness.h"

namespace {

const std::size_t Max = std::numeric_limits<std::size_t>::max();
const std::size_t Top = ~(Max >> 1);  // 2^63

class PcapBuffer : public ordavix_test::EngineTest {
protected:
    // The call must report `text` as an error and throw std::bad_alloc.
    template <class Call>
    void ExpectRefused(Call call, const std::string& text)
    {
        reports.Clear();
        EXPECT_THROW(call(), std::bad_alloc);
        const auto seen = reports.Reports();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].text, text);
        EXPECT_EQ(seen[0].level, 2);
    }
};

TEST_F(PcapBuffer, SizeToAllocateIsTheNextPowerOfTwo)
{
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 0},
        {1, 1},
        {2, 2},
        {3, 4},
        {4, 4},
        {5, 8},
        {0x1FFFF, 0x20000},
        {0x20000, 0x20000},
        {0x20001, 0x40000},
        {Top - 1, Top},
        {Top, Top},
        {Top + 1, 0},
        {Max, 0},
    };
    for (const auto& [n, expected] : cases) EXPECT_EQ(Buffer::SizeToAllocate(n), expected) << n;
}

TEST_F(PcapBuffer, GrowsByPowersOfTwoAndKeepsItsContent)
{
    Buffer empty(0);
    EXPECT_EQ(empty.GetData(), nullptr);
    EXPECT_EQ(empty.GetAllocatedSize(), 0u);
    EXPECT_EQ(empty.Append(nullptr, 0), 0u);  // nothing to add, nothing read
    EXPECT_EQ(empty.GetSize(), 0u);

    Buffer b(0x20000);
    EXPECT_EQ(b.GetAllocatedSize(), 0x20000u);
    std::vector<std::uint8_t> first(100000, 0x5A), second(40000, 0xA5);
    EXPECT_EQ(b.Append(first.data(), first.size()), 0u);
    EXPECT_EQ(b.GetAllocatedSize(), 0x20000u);
    EXPECT_EQ(b.Append(second.data(), second.size()), 100000u);
    EXPECT_EQ(b.GetAllocatedSize(), 0x40000u);
    EXPECT_EQ(b.GetSize(), 140000u);
    EXPECT_EQ(std::memcmp(b.GetData(), first.data(), first.size()), 0);
    EXPECT_EQ(std::memcmp(b.GetData() + 100000, second.data(), second.size()), 0);

    std::uint8_t* added = b.IncreaseSize(10);
    EXPECT_EQ(added, b.GetData() + 140000);
    EXPECT_EQ(b.GetSize(), 140010u);

    // Reset keeps the memory; Reserve below the allocation changes nothing.
    std::uint8_t* data = b.GetData();
    b.Reset();
    b.Reserve(5);
    EXPECT_EQ(b.GetSize(), 0u);
    EXPECT_EQ(b.GetData(), data);
    EXPECT_EQ(b.GetAllocatedSize(), 0x40000u);
}

TEST_F(PcapBuffer, SizesNoHeapCanServeAreRefusedAndChangeNothing)
{
    ExpectRefused([] { Buffer b(Max); }, "Unable to allocate the component's PCAP output data buffer.");
    ExpectRefused([] { Buffer b(Top); }, "Unable to allocate the component's PCAP output data buffer.");

    Buffer b(16);
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    b.Append(bytes, 4);
    std::uint8_t* data = b.GetData();
    const std::string realloc = "Unable to reallocate the component's PCAP output data buffer";
    ExpectRefused([&] { b.Reserve(Top + 1); }, realloc);
    ExpectRefused([&] { b.Reserve((Top >> 1) + 1); }, realloc);  // would round up to 2^63
    ExpectRefused([&] { b.IncreaseSize(Max); }, realloc);        // size + k wraps
    ExpectRefused([&] { b.Append(bytes, Max - 3); }, realloc);
    EXPECT_EQ(b.GetData(), data);
    EXPECT_EQ(b.GetSize(), 4u);
    EXPECT_EQ(b.GetAllocatedSize(), 16u);
    EXPECT_EQ(std::memcmp(b.GetData(), bytes, 4), 0);
}

}  // namespace
