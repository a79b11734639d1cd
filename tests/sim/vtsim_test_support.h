// Helpers of the simulator tests: the simulator is driven through its
// exported entry points and test controls, as the package would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <support/sim_harness.h>
#include <support/wait_until.h>

#include "vtbusapi.h"
#include "vtsim_controls.h"

namespace vtsim_test {

using ordavix_test::CanMessage;
using ordavix_test::EthernetFrame;
using ordavix_test::PackRawFrames;
using ordavix_test::RawFrame;
using ordavix_test::SimControls;
using ordavix_test::UnpackRawFrames;
using ordavix_test::WaitUntil;

// The address every helper searches by default; the simulated channels and interfaces are listed
// under it.
inline constexpr const char* kHost = "127.0.0.1";

inline VTSCanChannelsSearchAttribute CanIp(const char* ip)
{
    VTSCanChannelsSearchAttribute a{};
    a.tSearchAttributeType = VTCAN_SEARCH_ARRTIBUTE_TYPE_IP_V4_ADDRESS;
    // The struct is zeroed first and at most size - 1 bytes are copied, so the attribute stays
    // terminated even for an overlong address.
    std::strncpy(a.szSearchAttribute, ip, sizeof a.szSearchAttribute - 1);
    return a;
}

inline VTSEthInterfacesSearchAttribute EthIp(const char* ip)
{
    VTSEthInterfacesSearchAttribute a{};
    a.tSearchAttributeType = VTETH_SEARCH_ARRTIBUTE_TYPE_IP_V4_ADDRESS;
    std::strncpy(a.szSearchAttribute, ip, sizeof a.szSearchAttribute - 1);
    return a;
}

inline std::vector<VTSCanChannelInfo> CanChannels(const char* ip = kHost)
{
    const auto attr = CanIp(ip);
    uint32_t count = 0;
    // Two calls: the first count sizes the vector, and the count returned by the list call trims
    // it.
    EXPECT_EQ(VTCAN_GetAvailableChannelsCount(&count, 1, &attr), 0);
    std::vector<VTSCanChannelInfo> list(count);
    EXPECT_EQ(VTCAN_GetAvailableChannels(&count, list.data(), 1, &attr), 0);
    list.resize(count);
    return list;
}

inline std::vector<VTSEthInterfaceInfo> EthInterfaces(const char* ip = kHost)
{
    const auto attr = EthIp(ip);
    uint32_t count = 0;
    EXPECT_EQ(VTETH_GetAvailableInterfacesCount(&count, 1, &attr), 0);
    std::vector<VTSEthInterfaceInfo> list(count);
    EXPECT_EQ(VTETH_GetAvailableInterfaces(&count, list.data(), 1, &attr), 0);
    list.resize(count);
    return list;
}

class CanSimTest : public ::testing::Test {
protected:
    // Resets through the linked controls before each test, and ASSERT ends the test if that fails;
    // TearDown resets again so no registration carries into the next test.
    void SetUp() override { ASSERT_TRUE(SimControls::Linked().ResetCan()); }
    void TearDown() override { VTSIM_CanReset(); }

    static VTSCanChannelInfo Info(const std::string& id)
    {
        for (const auto& c : CanChannels())
            if (id == c.szChannelIdentifier) return c;
        // Records a failure and returns a zeroed struct, so the caller carries on with empty
        // names.
        ADD_FAILURE() << "no channel " << id;
        return {};
    }

    static VTTCanHandle Register(const std::string& id, bool replay = false, bool highSpeed = false)
    {
        const VTSCanChannelInfo c = Info(id);
        VTTCanHandle h = VTCAN_INVALID_HANDLE;
        const VTTCanError s =
            replay ? VTCAN_RegisterReplayChannel(c.szVendorName, c.szInterfaceName, c.szInterfaceSerialNumber,
                                                 c.szChannelIdentifier, &h, highSpeed, 0)
                   : VTCAN_RegisterChannel(c.szVendorName, c.szInterfaceName, c.szInterfaceSerialNumber,
                                           c.szChannelIdentifier, &h);
        EXPECT_EQ(s, 0) << id;
        return h;
    }

    // Registered, initialised and active.
    static VTTCanHandle Open(const std::string& id, bool fd = false, uint32_t queue = 32768, bool replay = false,
                             bool highSpeed = false)
    {
        // Each step is checked with EXPECT, so a failing step is reported while the handle is
        // still returned.
        const VTTCanHandle h = Register(id, replay, highSpeed);
        bool access = false;
        // The queue length defaults to 32768, and the access flag written here is not checked.
        EXPECT_EQ(VTCAN_InitChannel(h, VTCAN_IDENTIFIER_TYPE_STD_XTD, queue, fd, &access), 0);
        EXPECT_EQ(VTCAN_ActivateChannel(h), 0);
        return h;
    }

    static std::vector<VTSCanMessage> Read(VTTCanHandle h, uint32_t capacity = 4096)
    {
        std::vector<VTSCanMessage> out(capacity);
        // count goes in as the capacity and comes back as the number read, and the vector is
        // trimmed to it.
        uint32_t count = capacity;
        EXPECT_EQ(VTCAN_ReadReceiveQueue(h, &count, out.data()), 0);
        out.resize(count);
        return out;
    }

    // The identifiers of what the channel received, in order.
    static std::vector<uint32_t> ReadIds(VTTCanHandle h)
    {
        std::vector<uint32_t> ids;
        for (const VTSCanMessage& m : Read(h)) ids.push_back(m.ulCanIdentifier);
        return ids;
    }

    static uint64_t Now(VTTCanHandle h)
    {
        uint64_t t = 0;
        EXPECT_EQ(VTCAN_GetHardwareTime(h, &t), 0);
        return t;
    }

    static VTSIMChannelStats Stats(const char* id) { return SimControls::Linked().CanStats(id); }
};

class EthSimTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SimControls::Linked().ResetEth()); }
    void TearDown() override { VTSIM_EthReset(); }

    static VTSEthInterfaceInfo Info(const std::string& id)
    {
        for (const auto& e : EthInterfaces())
            if (id == e.szInterfaceIdentifier) return e;
        ADD_FAILURE() << "no interface " << id;
        return {};
    }

    // Registers the interface (plain or replay), then initialises and activates it; each step is
    // checked with EXPECT and the handle is returned either way.
    static VTTEthHandle Open(const std::string& id, bool replay = false, bool highSpeed = false)
    {
        const VTSEthInterfaceInfo e = Info(id);
        VTTEthHandle h = VTETH_INVALID_HANDLE;
        const VTTEthError s =
            replay ? VTETH_RegisterReplayInterface(e.szAccessProviderName, e.szInterfaceName, e.szInterfaceSerialNumber,
                                                   e.szInterfaceIdentifier, &h, highSpeed, 0)
                   : VTETH_RegisterInterface(e.szAccessProviderName, e.szInterfaceName, e.szInterfaceSerialNumber,
                                             e.szInterfaceIdentifier, &h);
        EXPECT_EQ(s, 0) << id;
        EXPECT_EQ(VTETH_InitInterface(h), 0);
        EXPECT_EQ(VTETH_ActivateInterface(h), 0);
        return h;
    }

    static std::vector<RawFrame> Read(VTTEthHandle h)
    {
        uint32_t size = 0;
        // The buffer is sized by the interface's reported buffer size, so one read can take the
        // whole queue.
        EXPECT_EQ(VTETH_GetInterfaceBufferSize(h, &size), 0);
        std::vector<uint8_t> buffer(size);
        uint32_t count = 0;
        EXPECT_EQ(VTETH_ReadFrames(h, size, buffer.data(), &count), 0);
        return UnpackRawFrames(buffer.data(), count);
    }

    static uint64_t Now(VTTEthHandle h)
    {
        uint64_t t = 0;
        uint64_t c = 0;
        EXPECT_EQ(VTETH_GetTime(h, &t, &c), 0);
        // Returns the first time value; the second output is read but dropped.
        return t;
    }
};

}  // namespace vtsim_test
