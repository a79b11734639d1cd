// Generated Ethernet traffic (plain frames, runts, frames above 1526
// bytes, UDP datagrams in IPv4 fragments and SOME/IP-TP messages, their
// pieces in and out of order) replayed by VtEthInject with each
// protocol_type, or transmitted directly, and captured by VtEthMonitoring
// on the peer interface, while the bus misbehaves lawfully and the
// engine's clock changes. Every packet given is on the segment byte for
// byte or counted; generic replay keeps the recording's order; captured
// timestamps keep their promises; nothing hangs.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <cstdio>
#include <string_view>
#include <thread>

#include "../components/eth_component_rig.h"
#include "../components/eth_traffic.h"
#include "orda_io_monitor.h"
#include "random_run.h"
#include "run_statistics.h"

namespace {

using namespace ordavix_test;

// One generated piece of traffic, which PacketsOf turns into one or more packets; gapUs is added
// to the running time before the item's first packet.
struct GenEthItem {
    enum Kind { Plain, Runt, Long, Datagram, Segmented };
    Kind kind = Plain;
    std::uint32_t size = 60;  // frame bytes; UDP payload bytes; segments
    bool shuffled = false;
    // Indices beyond the item's piece count are skipped, so a two-piece message with order {3, 1,
    // 0, 2} goes out as piece 1 then piece 0.
    std::vector<std::size_t> order;  // of the pieces, when shuffled
    std::int64_t gapUs = 0;
};

std::ostream& operator<<(std::ostream& os, const GenEthItem& i)
{
    // Indexed by the enum value, so the entries must follow Kind's order.
    static const char* kinds[] = {"plain", "runt", "long", "datagram", "segmented"};
    os << "{" << kinds[i.kind] << " " << i.size << (i.shuffled ? " shuffled" : "") << " +" << i.gapUs << "us}";
    return os;
}

rc::Gen<GenEthItem> GenEthItems()
{
    return rc::gen::exec([] {
        GenEthItem i;
        // Plain is listed twice, so it is drawn two times in six and each other kind once in six.
        i.kind = *rc::gen::element(GenEthItem::Plain, GenEthItem::Plain, GenEthItem::Runt, GenEthItem::Long,
                                   GenEthItem::Datagram, GenEthItem::Segmented);
        // inRange leaves out its upper bound: plain frames have 60 to 1514 bytes, runts 1 to 59,
        // long frames 1527 to 1699, datagram payloads 1500 to 4399 bytes, and messages 2 or 3
        // segments.
        switch (i.kind) {
        case GenEthItem::Plain: i.size = *rc::gen::inRange<std::uint32_t>(60, 1515); break;
        case GenEthItem::Runt: i.size = *rc::gen::inRange<std::uint32_t>(1, 60); break;
        case GenEthItem::Long: i.size = *rc::gen::inRange<std::uint32_t>(1527, 1700); break;
        case GenEthItem::Datagram: i.size = *rc::gen::inRange<std::uint32_t>(1500, 4400); break;
        case GenEthItem::Segmented: i.size = *rc::gen::inRange<std::uint32_t>(2, 4); break;
        }
        if (i.kind == GenEthItem::Datagram || i.kind == GenEthItem::Segmented) {
            i.shuffled = *rc::gen::arbitrary<bool>();
            if (i.shuffled) {
                i.order = {0, 1, 2, 3};
                // Fisher-Yates shuffle of four indices: for k from 3 down to 1, position k swaps
                // with a drawn position 0 to k, so any of the 24 orders can come out.
                for (std::size_t k = i.order.size() - 1; k > 0; --k)
                    std::swap(i.order[k], i.order[*rc::gen::inRange<std::size_t>(0, k + 1)]);
            }
        }
        // A zero gap has weight 1 against 3 for 1 to 7999 microseconds; with zero the item's first
        // packet still comes 100 microseconds after the previous packet.
        i.gapUs = *rc::gen::weightedOneOf<std::int64_t>(
            {{1, rc::gen::just<std::int64_t>(0)}, {3, rc::gen::inRange<std::int64_t>(1, 8000)}});
        return i;
    });
}

// Where a packet belongs: the datagram or message it is a piece of, and
// its place in offset order there.
struct PieceOf {
    // group is the item's index for Datagram and Segmented items and -1 for single frames; rank is
    // the piece's place in the builder's order before any shuffle; pieces is how many packets the
    // item gave.
    int group = -1;
    GenEthItem::Kind kind = GenEthItem::Plain;
    std::size_t rank = 0;
    std::size_t pieces = 1;
};

// The packets of the items, stamped in file order from the log's start.
std::vector<EthPacket> PacketsOf(const std::vector<GenEthItem>& items, std::vector<PieceOf>* pieceOf = nullptr)
{
    std::vector<EthPacket> packets;
    // Start time in microseconds; each item adds its gap, and each packet adds 100 after it is
    // stamped.
    std::int64_t t = 1700000000000000;
    int group = 0;
    for (const GenEthItem& item : items) {
        std::vector<std::vector<std::uint8_t>> pieces;
        // Packet count so far, cut to 8 bits; a runt's bytes count up from it, so seed 5 and size
        // 3 give 5, 6, 7.
        const std::uint8_t seed = static_cast<std::uint8_t>(packets.size());
        switch (item.kind) {
        case GenEthItem::Plain:
        // Plain and long frames use the same builder; only the size differs.
        case GenEthItem::Long: pieces.push_back(EthernetFrame(item.size, 0x88B5, false, seed).data); break;
        case GenEthItem::Runt:
            pieces.emplace_back(item.size);
            for (std::uint32_t b = 0; b < item.size; ++b) pieces.back()[b] = static_cast<std::uint8_t>(seed + b);
            break;
        case GenEthItem::Datagram:
            for (const TrafficFrame& f :
                 FragmentedDatagram(group, static_cast<std::uint16_t>(group + 1), item.size, 0, 0))
                pieces.push_back(f.bytes);
            break;
        case GenEthItem::Segmented:
            for (const TrafficFrame& f :
                 SegmentedMessage(group, static_cast<std::uint16_t>(group + 1), static_cast<int>(item.size), 0, 0))
                pieces.push_back(f.bytes);
            break;
        }
        // Ranks start at 0, 1, 2 in the builder's order; when shuffled they are rebuilt in step
        // with the reordered pieces, so ranks[k] still names the original place of the k-th
        // packet.
        std::vector<std::size_t> ranks;
        for (std::size_t k = 0; k < pieces.size(); ++k) ranks.push_back(k);
        if (item.shuffled) {
            std::vector<std::vector<std::uint8_t>> reordered;
            ranks.clear();
            for (std::size_t k : item.order)
                if (k < pieces.size()) {
                    reordered.push_back(pieces[k]);
                    ranks.push_back(k);
                }
            pieces = reordered;
        }
        // Only datagram and message pieces get a group in pieceOf; single frames get -1 and the
        // reassembly check ignores them.
        const bool grouped = item.kind == GenEthItem::Datagram || item.kind == GenEthItem::Segmented;
        t += item.gapUs;
        for (std::size_t k = 0; k < pieces.size(); ++k) {
            packets.push_back(EthPacket::Of(std::move(pieces[k]), t));
            // pieceOf gets one entry per packet pushed, so its indices match those of packets.
            if (pieceOf) pieceOf->push_back({grouped ? group : -1, item.kind, ranks[k], pieces.size()});
            t += 100;
        }
        // group advances for every item, grouped or not, so group numbers are item indices.
        ++group;
    }
    return packets;
}

// One run's settings; acceptance, acceptBytes, acceptSeed and lateDeviceUs are only drawn for
// synchronized runs, and vanishAfter counts frames transmitted before the interface goes.
struct EthRun {
    bool synchronized = true;
    int protocol = 0;  // Generic, UDP, SOME/IP TP
    bool playerVectorized = true;
    bool monitorVectorized = false;
    int tsBehavior = 0;
    std::uint32_t acceptance = VTSIM_REPLAY_ACCEPT_WHOLE_RECORDS;
    std::uint32_t acceptBytes = 0;
    std::uint32_t acceptSeed = 0;
    bool forcedFailure = false;
    std::int64_t lateDeviceUs = 0;
    std::uint32_t receiveQueueFrames = 0;  // of the listener; 0: the interface's own
    ClockChange clock = ClockChange::None;
    Vanish vanish = Vanish::None;
    std::uint32_t vanishAfter = 0;  // frames on the segment
};

const char* ProtocolName(int protocol)
{
    // protocol must be 0, 1 or 2; the same text is passed as the protocol_type property.
    static const char* names[] = {"Generic", "UDP", "SOME/IP TP"};
    return names[protocol];
}

std::ostream& operator<<(std::ostream& os, const EthRun& r)
{
    return os << (r.synchronized ? "Synchronized " : "Unsynchronized ") << ProtocolName(r.protocol)
              << (r.playerVectorized ? ", player vectorized" : ", player per packet") << "; monitor"
              << (r.monitorVectorized ? " vectorized" : " per frame") << " ts_behavior " << r.tsBehavior
              << "; acceptance " << r.acceptance << " bytes " << r.acceptBytes << " seed " << r.acceptSeed
              << ", forced failure " << r.forcedFailure << ", late device " << r.lateDeviceUs << " us, receive queue "
              << r.receiveQueueFrames << ", clock " << Name(r.clock) << ", " << Name(r.vanish) << " vanishes after "
              << r.vanishAfter << " frames";
}

rc::Gen<EthRun> GenEthRun()
{
    return rc::gen::exec([] {
        EthRun r;
        // Synchronized runs are drawn three times as often as unsynchronized ones.
        r.synchronized = *rc::gen::weightedElement<bool>({{3, true}, {1, false}});
        r.protocol = *rc::gen::element(0, 1, 2);
        r.playerVectorized = *rc::gen::arbitrary<bool>();
        r.monitorVectorized = *rc::gen::arbitrary<bool>();
        r.tsBehavior = *rc::gen::element(0, 1, 2);
        // Unsynchronized runs keep whole-record acceptance and no device delay.
        if (r.synchronized) {
            r.acceptance = *rc::gen::element(VTSIM_REPLAY_ACCEPT_WHOLE_RECORDS, VTSIM_REPLAY_ACCEPT_BYTES,
                                             VTSIM_REPLAY_ACCEPT_RANDOM);
            r.acceptBytes = *rc::gen::element<std::uint32_t>(1, 100, 997, 1600, 5000);
            r.acceptSeed = *rc::gen::arbitrary<std::uint32_t>();
            // No delay has weight 2; otherwise the delay is 1000 to 19999 microseconds.
            r.lateDeviceUs = *rc::gen::weightedOneOf<std::int64_t>(
                {{2, rc::gen::just<std::int64_t>(0)}, {1, rc::gen::inRange<std::int64_t>(1000, 20000)}});
        }
        // A forced failure comes in one run in five; the listener queue is the interface's own
        // with weight 4, else 2 or 5 frames.
        r.forcedFailure = *rc::gen::weightedElement<bool>({{1, true}, {4, false}});
        r.receiveQueueFrames = *rc::gen::weightedElement<std::uint32_t>({{4, 0}, {1, 2}, {1, 5}});
        r.clock = *rc::gen::element(ClockChange::None, ClockChange::Pause, ClockChange::Faster, ClockChange::Slower,
                                    ClockChange::JumpForward, ClockChange::JumpBack, ClockChange::Reverse);
        r.vanish = *GenVanish();
        r.vanishAfter = *rc::gen::inRange<std::uint32_t>(0, 30);
        return r;
    });
}

// The inject component's summary, in numbers.
struct EthSummary {
    // passed is "handed to the replay" when synchronized and "transmitted" otherwise; the optional
    // fields come only from the replay's own clause, except refused, which the unsynchronized
    // sentence carries itself.
    std::uint64_t read = 0, passed = 0, tooLong = 0, incomplete = 0, otherLink = 0, lost = 0;
    std::optional<std::uint64_t> sent, dropped, refused, sendFailed;
};

std::optional<EthSummary> ParseEthSummary(const BusRig& rig, bool synchronized)
{
    // Returns a summary only when exactly one report parses to the end, so a missing or repeated
    // summary fails the caller's has_value check.
    std::optional<EthSummary> found;
    int count = 0;
    for (const auto& r : rig.Reports()) {
        const std::size_t at = r.text.find("Summary: ");
        if (at == std::string::npos || r.text.find(" packets read in ") == std::string::npos) continue;
        const char* text = r.text.c_str() + at;
        unsigned long long read = 0, samples = 0, passed = 0, groups = 0, tooLong = 0, incomplete = 0, other = 0,
                           lost = 0, sent = 0, dropped = 0, refused = 0, failed = 0;
        // %n stores how many characters were read and is not counted in sscanf's return, so 8
        // means every numbered field matched and used marks where the text goes on.
        int used = 0;
        if (synchronized) {
            // samples and groups only have to match the format; they are not kept.
            if (std::sscanf(text,
                            "Summary: %llu packets read in %llu samples; %llu handed to the replay, %llu fragmented "
                            "datagrams or messages reassembled, %llu skipped as larger than the MTU, %llu dropped as "
                            "incomplete, %llu of another link type, %llu lost%n",
                            &read, &samples, &passed, &groups, &tooLong, &incomplete, &other, &lost, &used) != 8)
                continue;
        } else {
            if (std::sscanf(text,
                            "Summary: %llu packets read in %llu samples; %llu transmitted, %llu refused as invalid, "
                            "%llu skipped as larger than the MTU, %llu dropped as incomplete, %llu of another link "
                            "type, %llu lost%n",
                            &read, &samples, &passed, &refused, &tooLong, &incomplete, &other, &lost, &used) != 8)
                continue;
        }
        text += used;
        EthSummary s;
        // The replay clause is optional; when it does not match, text stays where the main
        // sentence ended.
        if (synchronized && std::sscanf(text,
                                        "; the replay sent %llu, dropped %llu, refused %llu as invalid, failed to "
                                        "send %llu%n",
                                        &sent, &dropped, &refused, &failed, &used) == 4) {
            s.sent = sent;
            s.dropped = dropped;
            s.refused = refused;
            s.sendFailed = failed;
            text += used;
        }
        // Whatever remains must be exactly the closing period; any other trailing text rejects the
        // report.
        if (std::string_view(text) != ".") continue;
        if (!synchronized) s.refused = refused;
        s.read = read;
        s.passed = passed;
        s.tooLong = tooLong;
        s.incomplete = incomplete;
        s.otherLink = other;
        s.lost = lost;
        ++count;
        found = s;
    }
    if (count != 1) return std::nullopt;
    return found;
}

bool CaptureLost(const BusRig& rig)
{
    // True when the monitor's report shows any receive buffer overflow, frame received with errors
    // or lost sample; the first report that parses decides, and without one there is no loss.
    for (const auto& r : rig.Reports()) {
        const std::size_t at = r.text.find(" reads; ");
        if (at == std::string::npos || r.text.find("frames captured (") == std::string::npos) continue;
        unsigned long long overflows = 0, errors = 0, fifo = 0;
        if (std::sscanf(r.text.c_str() + at,
                        " reads; %llu receive buffer overflows; %llu frames received with errors; %llu samples lost",
                        &overflows, &errors, &fifo) == 3)
            return overflows + errors + fifo > 0;
    }
    return false;
}

// The rig with the Ethernet simulator as well.
struct EthRigSession {
    RigSession session;
    // Member destructors run after this body, so forced failures are cleared while the rig session
    // still exists and no later run inherits them.
    ~EthRigSession() { EthSim().VTSIM_EthClearForcedFailures(); }
};

void RunEthTraffic(const std::vector<EthPacket>& packets, const std::vector<PieceOf>& pieceOf, const EthRun& run)
{
    // Builds one chain: PcapPlayer replays a pcap of the packets into VtEthInject on txIface, and
    // VtEthMonitoring on rxIface feeds an EthCollector; afterwards the frames sent, the inject
    // summary and the capture are checked against the packets given.
    RC_LOG() << run << "\n";
    // Registers the collector model under the name rig.Make asks for below.
    TestModels()["TestEthCollector"] = &EthCollector::Model;
    EthRigSession session;
    BusRig& rig = session.session.rig;
    RC_ASSERT(static_cast<bool>(rig.Begin()));
    RC_ASSERT(static_cast<bool>(EthSim().ResetEth()));

    std::string txIface = run.synchronized ? "ETH3" : "ETH1";
    std::string rxIface = run.synchronized ? "ETH4" : "ETH2";
    // Either setting is carried by a written topology with two interfaces, LATE and PEER, on one
    // segment s, and the simulator is reset again after it is loaded.
    if (run.lateDeviceUs > 0 || run.receiveQueueFrames > 0) {
        txIface = "LATE";
        rxIface = "PEER";
        const std::string queue =
            run.receiveQueueFrames ? ", \"receiveQueueFrames\": " + std::to_string(run.receiveQueueFrames) : "";
        UseSimTopology(WriteSimTopology("random_eth_topology.json", R"({"ethernet": {"interfaces": [
            {"id": "LATE", "interface": "VT6306", "serial": "1", "segment": "s", "highSpeed": true, "replayDelayUs": )" +
                                                                        std::to_string(run.lateDeviceUs) + R"(},
            {"id": "PEER", "interface": "VT6306", "serial": "1", "segment": "s")" +
                                                                        queue + "}]}}"));
        RC_ASSERT(static_cast<bool>(EthSim().ResetEth()));
    }
    // Whole records is the default, so acceptance is only set when another mode was drawn.
    if (run.synchronized && run.acceptance != VTSIM_REPLAY_ACCEPT_WHOLE_RECORDS)
        RC_ASSERT(EthSim().VTSIM_EthSetReplayAcceptance(txIface.c_str(), run.acceptance, run.acceptBytes,
                                                        run.acceptSeed) == 0);
    if (run.forcedFailure) {
        // The failure is forced on the library entry each mode uses: the stream call for
        // synchronized replay, frame transmission for direct sending.
        const char* entry = run.synchronized ? "VTETH_ReplayStreamData" : "VTETH_TransmitFrames";
        RC_ASSERT(EthSim().VTSIM_EthForceFailure(entry, VTETH_ERR_GENERAL, 1) == 0);
    }

    std::vector<PropertySetting> playerProperties = {{"file", WritePcap("random_replay.pcap", packets)},
                                                     {"vectorized", run.playerVectorized}};
    // Only synchronized runs get replay_lead on the player and sim_time_output, protocol_type and
    // replay_period on the inject component.
    if (run.synchronized) playerProperties.push_back({"replay_lead", 200000});
    ORDAComponent* player = rig.Make("PcapPlayer", "player", playerProperties);
    std::vector<PropertySetting> injectProperties = {{"channel", txIface}};
    if (run.synchronized) {
        injectProperties.push_back({"sim_time_output", true});
        injectProperties.push_back({"protocol_type", ProtocolName(run.protocol)});
        injectProperties.push_back({"replay_period", 2000});
    } else {
        injectProperties.push_back({"replay_mode", "Unsynchronized"});
    }
    ORDAComponent* inject = rig.Make("VtEthInject", "inject", injectProperties);
    RC_ASSERT(rig.Connect(player, "oEth", inject, "iEth"));
    if (run.synchronized) {
        RC_ASSERT(rig.ConnectReplayTimes(player, inject));
        // The stop time input is only connected when the player offers that output.
        if (player->HasOutput("oReplayStopTime"))
            RC_ASSERT(rig.Connect(player, "oReplayStopTime", inject, "iReplayStopTime"));
    }
    ORDAComponent* mon = rig.Make("VtEthMonitoring", "mon",
                                  {{"channel", rxIface},
                                   {"sampling_period", 2000},
                                   {"vectorize_frames", run.monitorVectorized},
                                   {"ts_behavior", run.tsBehavior}});
    auto* got = static_cast<EthCollector*>(rig.Make("TestEthCollector", "got", {{"reader_type", 1}}));
    RC_ASSERT(rig.Connect(mon, "oEth", got, "iEth"));

    StartChains(rig, got, mon, inject, player, run.clock);
    // The lambdas give VanishMidRun the count of frames sent on txIface and a way to remove an
    // interface by its id.
    VanishMidRun(
        run.vanish, run.vanishAfter, packets.size(), [&] { return EthSim().EthStats(txIface.c_str()).txFrames; },
        [&](const char* id) { return EthSim().VTSIM_EthRemoveInterface(id); }, txIface, rxIface);

    const std::size_t given = packets.size();
    // Direct transmission sends every packet up to the largest frame.
    // (a packet shorter than an Ethernet header is refused and counted).
    std::size_t directCount = 0;
    // For example, a 1-byte runt and a 1600-byte long frame are not counted, while a 60-byte frame
    // is.
    for (const EthPacket& p : packets) directCount += p.len <= 1526 && p.bytes.size() >= 14;
    const bool failed = AwaitRunEnd(rig, inject, mon, run.vanish, [&] {
        // A synchronized run ends when the replay state reaches END or STOP.
        if (run.synchronized) {
            const auto s = StateOf(inject);
            return s.state == VTETH_REPLAY_STATE_END || s.state == VTETH_REPLAY_STATE_STOP;
        }
        // Every sample read, and the packets of the bus's size sent.
        auto* out = static_cast<ORDAOutputImplementation*>(player->Output("oEth"));
        return ordavix_host::CollectStats(player, true).endOfData &&
               ordavix_host::CollectStats(inject, false).read >= out->monitor->publishedSamples.load() &&
               EthSim().EthStats(txIface.c_str()).txFrames >= directCount;
    });
    std::optional<ordavix_host::ReplayState> replayState;
    // The settled replay state is only read from a synchronized run that did not fail; otherwise
    // its checks below are skipped.
    if (run.synchronized && !failed) replayState = SettledReplayState(inject);
    const std::vector<RawFrame> onBus = EthTransmitted(txIface);
    // Waits up to five seconds for the collector to hold as many packets as went out before the
    // rig is stopped.
    got->WaitForPackets(onBus.size(), std::chrono::seconds(5));

    const auto stopping = std::chrono::steady_clock::now();
    rig.Stop();
    // Stopping must take under 15 seconds; a longer stop counts as a hang.
    RC_ASSERT(std::chrono::steady_clock::now() - stopping < std::chrono::seconds(15));
    const std::vector<EthPacket> captured = got->Packets();
    RC_LOG() << rig.AllReports();

    // Every packet on the segment is one given, byte for byte, once.
    std::multiset<std::vector<std::uint8_t>> unsent;
    for (const EthPacket& p : packets) unsent.insert(p.bytes);
    // One match is erased per frame, so a packet given twice can be on the bus at most twice, and
    // a frame with no match left fails.
    for (const RawFrame& f : onBus) {
        const auto at = unsent.find(PacketBytes(f));
        RC_ASSERT(at != unsent.end());
        unsent.erase(at);
    }
    // Generic replay and direct transmission keep the recording's order.
    if (!run.synchronized || run.protocol == 0) {
        // next only moves forward, so the frames must keep the packets' relative order with unsent
        // ones skipped: given A B C, a bus of A C passes and C A fails.
        std::size_t next = 0;
        for (const RawFrame& f : onBus) {
            const std::vector<std::uint8_t> bytes = PacketBytes(f);
            while (next < given && packets[next].bytes != bytes) ++next;
            RC_ASSERT(next < given);
            ++next;
        }
    }
    // Bus timestamps never decrease, whatever the mode.
    for (std::size_t i = 1; i < onBus.size(); ++i)
        RC_ASSERT(onBus[i].header.ui64Timestamp >= onBus[i - 1].header.ui64Timestamp);
    // Reassembling, the pieces of a datagram (UDP) or message (SOME/IP TP)
    // that all went out leave back to back, in offset order.
    if (run.synchronized && run.protocol != 0) {
        const GenEthItem::Kind reassembled = run.protocol == 1 ? GenEthItem::Datagram : GenEthItem::Segmented;
        std::map<int, std::vector<std::pair<std::size_t, std::size_t>>> places;  // group: (place, rank)
        std::vector<bool> used(packets.size(), false);
        // Each bus frame is matched to the first unused packet with the same bytes, so identical
        // packets are assigned in order.
        for (std::size_t at = 0; at < onBus.size(); ++at) {
            const std::vector<std::uint8_t> bytes = PacketBytes(onBus[at]);
            for (std::size_t i = 0; i < packets.size(); ++i)
                if (!used[i] && packets[i].bytes == bytes) {
                    used[i] = true;
                    if (pieceOf[i].group >= 0 && pieceOf[i].kind == reassembled)
                        places[pieceOf[i].group].push_back({at, pieceOf[i].rank});
                    break;
                }
        }
        for (const auto& [group, pieces] : places) {
            const std::size_t count =
                std::count_if(pieceOf.begin(), pieceOf.end(), [&](const PieceOf& p) { return p.group == group; });
            // Groups with a piece missing from the bus are skipped; a complete group recorded in
            // rank order 2, 0, 1 must still sit at adjacent positions, say 4, 5, 6, with ranks 0,
            // 1, 2.
            if (pieces.size() != count) continue;
            for (std::size_t k = 1; k < pieces.size(); ++k) {
                RC_ASSERT(pieces[k].first == pieces[k - 1].first + 1);
                RC_ASSERT(pieces[k].second > pieces[k - 1].second);
            }
        }
    }

    // Each packet read is on the segment or counted, once.
    const std::optional<EthSummary> summary = ParseEthSummary(rig, run.synchronized);
    RC_ASSERT(summary.has_value());
    RC_ASSERT(summary->read <= given);
    if (!failed) RC_ASSERT(summary->read == given);
    RC_ASSERT(onBus.size() <= summary->read);
    // Packets the inject component counted instead of sending.
    const std::uint64_t counted = summary->tooLong + summary->incomplete + summary->otherLink + summary->lost;
    if (!failed && run.synchronized) {
        if (summary->sent) {
            RC_ASSERT(*summary->sent == onBus.size());
            // For example, 10 read with 7 sent, 1 too long and 2 dropped under acceptance gives 7
            // + 1 + 2 + 0 + 0 = 10.
            RC_ASSERT(onBus.size() + counted + *summary->dropped + *summary->refused + *summary->sendFailed ==
                      summary->read);
        }
    } else if (!failed) {
        // Here passed is the transmitted count, and refused holds packets the library refused,
        // such as runts shorter than a header.
        RC_ASSERT(summary->passed == onBus.size());
        RC_ASSERT(onBus.size() + counted + *summary->refused == summary->read);
    }
    if (replayState) {
        RC_ASSERT(replayState->sent == onBus.size());
        // Every packet given must be settled one way or another.
        RC_ASSERT(ordavix_host::Settled(*replayState) == given);
    }
    // Without a forced failure or a vanished sender the run must end normally.
    if (!run.forcedFailure && run.vanish != Vanish::Sender) RC_ASSERT(!failed);

    // The capture holds what the segment carried, unless it said it lost
    // some or its interface vanished.
    const bool captureLost = CaptureLost(rig) || run.vanish == Vanish::Listener;
    {
        // Without loss every bus frame is captured; in any case the captured frames must appear
        // among the bus frames in bus order, matched greedily.
        if (!captureLost) RC_ASSERT(captured.size() == onBus.size());
        std::size_t at = 0;
        for (const EthPacket& c : captured) {
            while (at < onBus.size() && PacketBytes(onBus[at]) != c.bytes) ++at;
            RC_ASSERT(at < onBus.size());
            // With ts_behavior 1 and no loss each captured timestamp is the bus timestamp divided
            // by 1000 and truncated, so 5999 gives 5.
            if (run.tsBehavior == 1 && !captureLost)
                RC_ASSERT(c.ts == static_cast<std::int64_t>(onBus[at].header.ui64Timestamp / 1000));
            ++at;
        }
    }
    const bool clockWentBack = run.clock == ClockChange::JumpBack || run.clock == ClockChange::Reverse;
    // Captured timestamps must not decrease, except with ts_behavior 0 while the clock jumped back
    // or ran in reverse.
    if (run.tsBehavior != 0 || !clockWentBack)
        for (std::size_t i = 1; i < captured.size(); ++i) RC_ASSERT(captured[i].ts >= captured[i - 1].ts);
    // Tags group the cases in rapidcheck's distribution output.
    RC_TAG(run.synchronized, ProtocolName(run.protocol), failed, onBus.size() == given, run.receiveQueueFrames,
           std::string(Name(run.vanish)));
}

RC_GTEST_PROP(EthRandom, EveryGivenPacketIsOnTheSegmentOrCountedAndCaptured, ())
{
    const auto items = *rc::gen::withSize([](int size) {
        // Between 1 and 1 + min(size, 14) items, at most 15.
        return rc::gen::mapcat(rc::gen::inRange(1, 2 + std::min(size, 14)), [](int n) {
            return rc::gen::container<std::vector<GenEthItem>>(static_cast<std::size_t>(n), GenEthItems());
        });
    });
    const EthRun run = *GenEthRun();
    std::vector<PieceOf> pieceOf;
    // pieceOf is filled alongside packets, one entry per packet, and both go to the run.
    const std::vector<EthPacket> packets = PacketsOf(items, &pieceOf);
    RunEthTraffic(packets, pieceOf, run);
}

}  // namespace

namespace {

// Shrunk from EthRandom (seed 6774691159323530155): a packet shorter than
// an Ethernet header among others, sent directly. The library refuses it;
// the component counts it and sends the others, as a replay does (it
// stopped with the library's error, sending none of the packets after it).
class EthRandomRegression : public EthComponentTest {};

TEST_F(EthRandomRegression, ADirectRuntShorterThanAHeaderIsSkippedAndCounted)
{
    auto* source = dynamic_cast<EthSource*>(Make("TestEthSource", "source"));
    ORDAComponent* inject = Make("VtEthInject", "inject", {{"channel", "ETH1"}, {"replay_mode", "Unsynchronized"}});
    ASSERT_TRUE(Connect(source, "oEth", inject, "iEth"));
    Start();
    ASSERT_TRUE(WaitForBirth(inject)) << AllReports();
    const std::vector<std::uint8_t> first = EthernetFrame(60, 0x88B5, false, 1).data;
    const std::vector<std::uint8_t> runt = {0xAA};
    const std::vector<std::uint8_t> last = EthernetFrame(100, 0x88B5, false, 2).data;
    // All three packets go in one push, which is why the summary reads 3 packets in 1 sample.
    source->Push({EthPacket::Of(first, 1), EthPacket::Of(runt, 2), EthPacket::Of(last, 3)});
    // Waits for either two frames sent or an error state, so a component that stops at the runt
    // ends the wait instead of hanging it.
    ASSERT_TRUE(WaitUntil([&] {
        return EthSim().EthStats("ETH1").txFrames >= 2 || (inject->State() & ORDA::ErrorState);
    })) << AllReports();
    const std::vector<RawFrame> out = EthTransmitted("ETH1");
    EXPECT_FALSE(inject->State() & ORDA::ErrorState) << AllReports();
    Stop();
    ASSERT_EQ(out.size(), 2u) << AllReports();
    EXPECT_EQ(PacketBytes(out[0]), first);
    EXPECT_EQ(PacketBytes(out[1]), last);
    // The runt is counted as refused, not sent, and the frames on either side of it both go out in
    // order.
    EXPECT_EQ(CountReports("3 packets read in 1 samples; 2 transmitted, 1 refused as invalid", ORDA::Info), 1)
        << AllReports();
    EXPECT_EQ(CountReports("The bus library refused a packet as invalid", ORDA::Warning), 1) << AllReports();
}

}  // namespace
