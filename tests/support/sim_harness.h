#pragma once
// The simulated bus as tests drive it: its test controls, its topology and
// reset, and builders of what it carries (CAN messages, raw Ethernet frames).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "vtbusapi.h"
#include "vtsim_controls.h"

namespace ordavix_test {

// ------------------------------------------------------------- controls

// A table of the simulator's test controls, from the one list of them.
struct SimControls {
#define ORDAVIX_SIM_CONTROL(name, params) decltype(&::name) name = nullptr;
    VTSIM_CAN_CONTROLS(ORDAVIX_SIM_CONTROL)
    VTSIM_ETH_CONTROLS(ORDAVIX_SIM_CONTROL)
#undef ORDAVIX_SIM_CONTROL

    // The controls this executable links (it links both libraries).
    static const SimControls& Linked()
    {
        static const SimControls controls = [] {
            SimControls c;
#define ORDAVIX_SIM_CONTROL(name, params) c.name = &::name;
            VTSIM_CAN_CONTROLS(ORDAVIX_SIM_CONTROL)
            VTSIM_ETH_CONTROLS(ORDAVIX_SIM_CONTROL)
#undef ORDAVIX_SIM_CONTROL
            return c;
        }();
        return controls;
    }

    // The controls of the library file at path, so that a test reaches the
    // very instance the package binds; the file stays open for the process.
    // Controls the file does not export stay null.
    static const SimControls& Of(const std::string& path)
    {
        static std::mutex mutex;
        static std::map<std::string, SimControls> opened;
        std::lock_guard<std::mutex> lock(mutex);
        auto found = opened.find(path);
        if (found != opened.end()) return found->second;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(std::string("cannot open the simulator: ") + dlerror());
        SimControls c;
#define ORDAVIX_SIM_CONTROL(name, params) c.name = reinterpret_cast<decltype(c.name)>(dlsym(handle, #name));
        VTSIM_CAN_CONTROLS(ORDAVIX_SIM_CONTROL)
        VTSIM_ETH_CONTROLS(ORDAVIX_SIM_CONTROL)
#undef ORDAVIX_SIM_CONTROL
        return opened.emplace(path, c).first->second;
    }

    // Back at power-on, with the topology named for the simulator (see
    // UseSimTopology); on failure the simulator's reason.
    ::testing::AssertionResult ResetCan() const { return Reset(VTSIM_CanReset, VTSIM_CanGetConfigError); }
    ::testing::AssertionResult ResetEth() const { return Reset(VTSIM_EthReset, VTSIM_EthGetConfigError); }

    VTSIMChannelStats CanStats(const char* channel) const
    {
        VTSIMChannelStats stats{};
        EXPECT_EQ(VTSIM_CanGetChannelStats(channel, &stats), 0) << channel;
        return stats;
    }
    VTSIMChannelStats EthStats(const char* iface) const
    {
        VTSIMChannelStats stats{};
        EXPECT_EQ(VTSIM_EthGetInterfaceStats(iface, &stats), 0) << iface;
        return stats;
    }

private:
    static ::testing::AssertionResult Reset(int32_t (*reset)(), int32_t (*configError)(char*))
    {
        const int32_t status = reset();
        if (status == 0) return ::testing::AssertionSuccess();
        char text[VTBUSAPI_TEXT_BUFFER_SIZE] = {};
        configError(text);
        return ::testing::AssertionFailure() << "reset: status " << status << ": " << text;
    }
};

// ------------------------------------------------------------- topology

// The simulator reads the topology file named here at its next reset; with
// none it has its built-in default.
inline constexpr const char* kSimTopologyVariable = "VTBUSAPI_SIM_CONFIG";

// A topology file in this test process's own temporary directory.
inline std::string WriteSimTopology(const std::string& fileName, const std::string& json)
{
    const std::string path = ::testing::TempDir() + fileName;
    std::ofstream(path) << json;
    return path;
}

inline void UseSimTopology(const std::string& path) { setenv(kSimTopologyVariable, path.c_str(), 1); }
inline void UseDefaultSimTopology() { unsetenv(kSimTopologyVariable); }

// ------------------------------------------------------------- messages

// A CAN data message with a standard identifier. Its payload is a pattern
// (id + i) in all 64 bytes, so that comparing payloads means something,
// unless Bytes() gives it one.
class CanMessage {
public:
    explicit CanMessage(std::uint32_t id, std::uint16_t dlc = 0)
    {
        m_message.tMessageType = VTCAN_MESSAGE_TYPE_DATA;
        m_message.ulCanIdentifier = id;
        m_message.tCanIdentifierType = VTCAN_IDENTIFIER_TYPE_STD;
        m_message.usDLC = dlc;
        for (int i = 0; i < 64; ++i) m_message.ucData[i] = static_cast<std::uint8_t>(id + i);
    }
    CanMessage& Extended(bool extended = true)
    {
        m_message.tCanIdentifierType = extended ? VTCAN_IDENTIFIER_TYPE_XTD : VTCAN_IDENTIFIER_TYPE_STD;
        return *this;
    }
    CanMessage& Flags(std::uint32_t flags)
    {
        m_message.ulFlags = flags;
        return *this;
    }
    // These bytes and zeros after them; the DLC becomes their count.
    CanMessage& Bytes(std::initializer_list<std::uint8_t> bytes)
    {
        std::memset(m_message.ucData, 0, sizeof m_message.ucData);
        std::size_t i = 0;
        for (auto b : bytes) m_message.ucData[i++] = b;
        m_message.usDLC = static_cast<std::uint16_t>(bytes.size());
        return *this;
    }
    CanMessage& Dlc(std::uint16_t dlc)
    {
        m_message.usDLC = dlc;
        return *this;
    }
    operator VTSCanMessage() const { return m_message; }

private:
    VTSCanMessage m_message{};
};

// ------------------------------------------------------- Ethernet frames

struct RawFrame {
    VTSEthRawFrameHeader header{};
    std::vector<std::uint8_t> data;
};

// A frame of length bytes with the given EtherType, FCS room included when
// withFcs; the other bytes count up from seed.
inline RawFrame EthernetFrame(std::uint32_t length, std::uint16_t etherType, bool withFcs, std::uint8_t seed = 1)
{
    RawFrame f;
    f.header.tFrameType = withFcs ? VTETH_FRAME_TYPE_ETHERNET_FRAME : VTETH_FRAME_TYPE_ETHERNET_FRAME_WITHOUT_FCS;
    f.data.resize(length);
    for (std::uint32_t i = 0; i < length; ++i) f.data[i] = static_cast<std::uint8_t>(seed + i);
    f.data[12] = static_cast<std::uint8_t>(etherType >> 8);
    f.data[13] = static_cast<std::uint8_t>(etherType);
    return f;
}

// Raw frames back to back, each header's length set from its bytes.
inline std::vector<std::uint8_t> PackRawFrames(const std::vector<RawFrame>& frames)
{
    std::vector<std::uint8_t> buffer;
    for (const auto& f : frames) {
        VTSEthRawFrameHeader h = f.header;
        h.ulRawDataLength = static_cast<std::uint32_t>(f.data.size());
        const auto* p = reinterpret_cast<const std::uint8_t*>(&h);
        buffer.insert(buffer.end(), p, p + sizeof h);
        buffer.insert(buffer.end(), f.data.begin(), f.data.end());
    }
    return buffer;
}

inline std::vector<RawFrame> UnpackRawFrames(const std::uint8_t* buffer, std::uint32_t count)
{
    std::vector<RawFrame> frames;
    std::size_t offset = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        RawFrame f;
        std::memcpy(&f.header, buffer + offset, sizeof f.header);
        const std::uint8_t* data = buffer + offset + sizeof f.header;
        f.data.assign(data, data + f.header.ulRawDataLength);
        offset += sizeof f.header + f.header.ulRawDataLength;
        frames.push_back(std::move(f));
    }
    return frames;
}

}
