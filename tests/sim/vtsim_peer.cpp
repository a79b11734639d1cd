// A second process on the simulated bus, for the cross-process tests: it
// joins the domain it inherits (VTBUSAPI_SIM_DOMAIN) and does one job.
//
//   vtsim_peer can-transmit CHANNEL COUNT     COUNT numbered frames, then exits
//   vtsim_peer can-stream CHANNEL             numbered frames until killed
//   vtsim_peer can-replay CHANNEL COUNT US    COUNT records US microseconds apart,
//                                             replayed by this process
//   vtsim_peer can-hold CHANNEL [COUNT]       holds the channel until stdin closes;
//                                             then waits for COUNT frames counted
//                                             (queued or lost) and prints the counts
//   vtsim_peer can-receive CHANNEL COUNT [MS] waits for COUNT numbered frames (or
//                                             their loss); first keeps its inbox
//                                             locked MS milliseconds, as a receiver
//                                             that is not running
//   vtsim_peer can-kill-mid-frame CHANNEL     10 frames, then dies inside the next one
//   vtsim_peer eth-transmit IFACE COUNT       COUNT frames of growing length
//   vtsim_peer domain                         prints how many processes it sees
//
// A numbered frame carries its number n in data[0..3] and ~n in data[4..7].
// Lines on stdout tell the test what happened ("ready", "sent N", ...).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <support/sim_replay_records.h>

#include "vtbusapi.h"
#include "vtsim_controls.h"

namespace {

// Writes the failure to stderr and returns 2, which main passes on as the exit status.
int Fail(const std::string& what, int status)
{
    std::fprintf(stderr, "vtsim_peer: %s: status %d\n", what.c_str(), status);
    return 2;
}

// Flushes after each line so a test reading the pipe sees it at once, not when the buffer fills or
// the process exits.
void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

VTTCanHandle OpenCan(const char* id, bool replay, int* status)
{
    const VTSCanChannelsSearchAttribute attr{VTCAN_SEARCH_ARRTIBUTE_TYPE_IP_V4_ADDRESS, "127.0.0.1"};
    uint32_t count = 32;
    VTSCanChannelInfo list[32];
    *status = VTCAN_GetAvailableChannels(&count, list, 1, &attr);
    if (*status != 0) return VTCAN_INVALID_HANDLE;
    for (uint32_t i = 0; i < count; ++i) {
        const VTSCanChannelInfo& c = list[i];
        if (std::strcmp(c.szChannelIdentifier, id) != 0) continue;
        VTTCanHandle h = VTCAN_INVALID_HANDLE;
        bool access = false;
        *status = replay ? VTCAN_RegisterReplayChannel(
                               c.szVendorName, c.szInterfaceName, c.szInterfaceSerialNumber, id, &h,
                               (c.ulChannelCapabilities & VTCAN_CHANNEL_CAPABILITY_HIGH_SPEED_REPLAY) != 0, 0)
                         : VTCAN_RegisterChannel(c.szVendorName, c.szInterfaceName, c.szInterfaceSerialNumber, id, &h);
        if (*status == 0) *status = VTCAN_InitChannel(h, VTCAN_IDENTIFIER_TYPE_STD_XTD, 1024, false, &access);
        if (*status == 0) *status = VTCAN_ActivateChannel(h);
        return *status == 0 ? h : VTCAN_INVALID_HANDLE;
    }
    *status = VTCAN_ERR_CHANNEL_NOT_FOUND;
    return VTCAN_INVALID_HANDLE;
}

VTSCanMessage Numbered(uint32_t n)
{
    VTSCanMessage m{};
    m.tMessageType = VTCAN_MESSAGE_TYPE_DATA;
    m.tCanIdentifierType = VTCAN_IDENTIFIER_TYPE_STD;
    // The identifier keeps the low 11 bits of n, so numbers past 0x7FF repeat identifiers; only
    // the payload carries the full number.
    m.ulCanIdentifier = n & 0x7FF;
    m.usDLC = 8;
    const uint32_t inverse = ~n;
    // Copied in host byte order, the same way the receiver reads them back with memcpy.
    std::memcpy(m.ucData, &n, 4);
    std::memcpy(m.ucData + 4, &inverse, 4);
    return m;
}

int Transmit(VTTCanHandle h, uint32_t first, uint32_t count)
{
    std::vector<VTSCanMessage> batch;
    // Sends in batches of up to 64 and stops at the first failing call, returning its status; for
    // example, COUNT 150 goes out as 64, 64 and 22.
    for (uint32_t n = first; n < first + count;) {
        batch.clear();
        for (; n < first + count && batch.size() < 64; ++n) batch.push_back(Numbered(n));
        if (int s = VTCAN_TransmitMessages(h, static_cast<uint32_t>(batch.size()), batch.data())) return s;
    }
    return 0;
}

int CanReplay(const char* id, uint32_t count, uint64_t periodUs)
{
    int status = 0;
    const VTTCanHandle h = OpenCan(id, true, &status);
    if (h == VTCAN_INVALID_HANDLE) return Fail("open", status);
    uint64_t resolution = 0;
    uint64_t now = 0;
    VTCAN_GetHardwareTimeResolution(h, &resolution);
    // Microseconds to ticks: at a resolution of 1,000,000 ticks per second, 1000 µs give 1000
    // ticks.
    const uint64_t period = periodUs * resolution / 1000000;
    const uint64_t first = 1000 * resolution;  // the recording's clock
    std::vector<uint8_t> stream;
    // Builds count + 1 records numbered 0 to count, each period ticks apart; only the last is
    // appended with the final flag set.
    for (uint32_t i = 0; i <= count; ++i)
        ordavix_test::AppendCanReplayRecord(&stream, first + i * period, Numbered(i), i == count);
    // What fits goes in before the start: records that arrive late are the
    // caller's fault and counted apart.
    std::size_t pos = 0;
    uint32_t accepted = static_cast<uint32_t>(stream.size());
    if (int s = VTCAN_ReplayStreamData(h, &accepted, stream.data())) return Fail("stream", s);
    pos = accepted;
    VTCAN_GetHardwareTime(h, &now);
    // Replay is set to start 100 ms ahead of the current hardware time.
    const uint64_t start = now + 100 * resolution / 1000;
    if (int s = VTCAN_SetReplayStartTime(h, start, first, VTCAN_REPLAY_OPTION_NONE, 0)) return Fail("start", s);
    Say("start " + std::to_string(start) + " period " + std::to_string(period));
    VTSCanReplayStatusInfo info{};
    do {
        // Offers the rest of the stream, advancing by whatever the call accepted, then polls the
        // state every millisecond until it reports END.
        if (pos < stream.size()) {
            uint32_t bytes = static_cast<uint32_t>(stream.size() - pos);
            if (int s = VTCAN_ReplayStreamData(h, &bytes, stream.data() + pos)) return Fail("stream", s);
            pos += bytes;
        }
        usleep(1000);
        if (int s = VTCAN_GetReplayStateInfo(h, &info)) return Fail("status", s);
    } while (info.tReplayState != VTCAN_REPLAY_STATE_END);
    VTSIMReplayTiming timing{};
    VTSIM_CanGetReplayTiming(id, &timing);
    // Reports frames sent and the two late counts kept by the simulator's replay timing control.
    Say("sent " + std::to_string(info.ui64SentFrames) + " late " + std::to_string(timing.lateDeliveries) +
        " lateArrivals " + std::to_string(timing.lateArrivals));
    return 0;
}

int EthTransmit(const char* id, uint32_t count)
{
    const VTSEthInterfacesSearchAttribute attr{VTETH_SEARCH_ARRTIBUTE_TYPE_IP_V4_ADDRESS, "127.0.0.1"};
    uint32_t n = 16;
    VTSEthInterfaceInfo list[16];
    if (int s = VTETH_GetAvailableInterfaces(&n, list, 1, &attr)) return Fail("list", s);
    for (uint32_t i = 0; i < n; ++i) {
        const VTSEthInterfaceInfo& e = list[i];
        if (std::strcmp(e.szInterfaceIdentifier, id) != 0) continue;
        VTTEthHandle h = VTETH_INVALID_HANDLE;
        int s = VTETH_RegisterInterface(e.szAccessProviderName, e.szInterfaceName, e.szInterfaceSerialNumber, id, &h);
        if (s == 0) s = VTETH_InitInterface(h);
        if (s == 0) s = VTETH_ActivateInterface(h);
        if (s != 0) return Fail("open", s);
        for (uint32_t k = 0; k < count; ++k) {
            // Frame k: 60 + k bytes (no FCS), byte j = k + j, EtherType 0x88B5.
            VTSEthRawFrameHeader head{};
            head.tFrameType = VTETH_FRAME_TYPE_ETHERNET_FRAME_WITHOUT_FCS;
            head.ulRawDataLength = 60 + k;
            std::vector<uint8_t> frame(sizeof head + head.ulRawDataLength);
            std::memcpy(frame.data(), &head, sizeof head);
            for (uint32_t j = 0; j < head.ulRawDataLength; ++j) frame[sizeof head + j] = static_cast<uint8_t>(k + j);
            // Bytes 12 and 13 are overwritten with the EtherType, replacing the counting pattern
            // there.
            frame[sizeof head + 12] = 0x88;
            frame[sizeof head + 13] = 0xB5;
            uint32_t sent = 0;
            if ((s = VTETH_TransmitFrames(h, 1, frame.data(), &sent)) != 0) return Fail("transmit", s);
        }
        Say("sent " + std::to_string(count));
        return 0;
    }
    return Fail("no interface", VTETH_ERR_INTERFACE_NOT_FOUND);
}

}  // namespace

int main(int argc, char** argv)
{
    // Only the domain job runs without a channel argument.
    if (argc < 2) return Fail("usage: vtsim_peer JOB ...", -1);
    const std::string job = argv[1];
    if (job == "domain") {
        VTSIMDomainStats stats{};
        VTSIM_CanGetDomainStats(&stats);
        Say("processes " + std::to_string(stats.processes));
        return 0;
    }
    if (argc < 3) return Fail("missing channel", -1);
    const char* id = argv[2];
    // COUNT defaults to 0 when absent, and strtoul also gives 0 for text that is not a number.
    const uint32_t count = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 0;
    // The replay period defaults to 1000 µs.
    if (job == "can-replay") return CanReplay(id, count, argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1000);
    if (job == "eth-transmit") return EthTransmit(id, count);

    int status = 0;
    const VTTCanHandle h = OpenCan(id, false, &status);
    if (h == VTCAN_INVALID_HANDLE) return Fail(std::string("open ") + id, status);
    if (job == "can-transmit") {
        if (int s = Transmit(h, 0, count)) return Fail("transmit", s);
        Say("sent " + std::to_string(count));
        return 0;
    }
    if (job == "can-stream") {
        Say("ready");
        // Sends numbered frames in blocks of 64 without end; the job stops only when killed or
        // when a transmit fails.
        for (uint32_t n = 0;; n += 64)
            if (int s = Transmit(h, n, 64)) return Fail("transmit", s);
    }
    if (job == "can-receive") {
        // The optional fourth argument keeps the inbox locked that many milliseconds before
        // reading begins.
        if (argc > 4 && VTSIM_CanHoldInbox(static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10))) != 0)
            return Fail("hold", -1);
        Say("ready");
        uint32_t whole = 0, got = 0;
        VTSIMDomainStats domain{};
        std::vector<VTSCanMessage> out(1024);
        // Loops until received plus lost reach COUNT; itemsLost is domain-wide and is refreshed
        // after each read round.
        while (got + domain.itemsLost < count) {
            uint32_t n = static_cast<uint32_t>(out.size());
            if (int s = VTCAN_ReadReceiveQueue(h, &n, out.data())) return Fail("read", s);
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t number = 0, inverse = 0;
                std::memcpy(&number, out[i].ucData, 4);
                std::memcpy(&inverse, out[i].ucData + 4, 4);
                // A frame counts as whole when its inverse matches and its number equals its
                // position in arrival order, so after a lost frame the later ones no longer count.
                whole += (inverse == ~number && number == got + i) ? 1 : 0;
            }
            got += n;
            // Sleeps 1 ms only when the read returned nothing.
            if (n == 0) usleep(1000);
            VTSIM_CanGetDomainStats(&domain);
        }
        Say("received " + std::to_string(got) + " whole " + std::to_string(whole) +
            (domain.itemsLost ? " lost " + std::to_string(domain.itemsLost) : ""));
        return 0;
    }
    if (job == "can-hold") {
        Say("ready");
        char c;
        // Blocks until stdin reaches end of file or fails, which is how the test lets go of the
        // channel.
        while (read(STDIN_FILENO, &c, 1) > 0) {}
        if (count > 0) {
            VTSIMChannelStats stats{};
            // Polls at most 20000 times 1 ms apart, about 20 s, until queued plus overflowed
            // frames reach COUNT; the counts are printed either way.
            for (int i = 0; i < 20000; ++i) {
                VTSIM_CanGetChannelStats(id, &stats);
                if (stats.rxQueued + stats.rxOverflow >= count) break;
                usleep(1000);
            }
            Say("queued " + std::to_string(stats.rxQueued) + " overflow " + std::to_string(stats.rxOverflow));
        }
        VTCAN_UnregisterChannel(h);
        return 0;
    }
    if (job == "can-kill-mid-frame") {
        if (int s = Transmit(h, 0, 10)) return Fail("transmit", s);
        Say("sent 10");
        // The kill control is meant to end the process inside a frame; if it returns, its status
        // is reported as a failure.
        return Fail("still alive", VTSIM_CanKillMidFrame(id));
    }
    return Fail("unknown job " + job, -1);
}
