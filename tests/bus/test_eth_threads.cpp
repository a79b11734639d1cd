// One replay interface used as the components use it: a core thread
// inserting packets, a transmit thread pushing, a meta-information thread
// asking for time and state, and a read thread taking what arrives.
#include <thread>

#include "eth_test_support.h"

namespace {

std::atomic<bool> stopping{false};
bool Stopping() { return stopping.load(); }

class EthThreads : public EthBusTest {
protected:
    void TearDown() override
    {
        stopping = false;
        EthBusTest::TearDown();
    }
};

TEST_F(EthThreads, FourThreadsOnOneReplayInterface)
{
    VtEthApiWrapperSettings s("127.0.0.1", "ETH3", false, true);
    s.SetProtocolType(PRETRAX_GENERIC);
    VtEthApiWrapper w(s);
    VtEthApiWrapper peer(VtEthApiWrapperSettings("127.0.0.1", "ETH4", false, false));
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    ASSERT_EQ(peer.Initialize(nullptr).errorCode, 0);
    std::uint64_t now = 0;
    ASSERT_EQ(w.GetHardwareTime(&now).errorCode, 0);
    ASSERT_EQ(w.SetReplayStartTime(now, 0).errorCode, 0);

    // More than the instance's depth, so that the core waits for the
    // transmit thread to make room.
    constexpr std::uint32_t replayed = 4000;
    constexpr std::uint32_t received = 500;
    std::atomic<bool> coreDone{false}, pushDone{false};
    std::atomic<std::uint32_t> readCount{0};
    std::vector<std::string> errors;
    std::mutex errorsMutex;
    auto fail = [&](const VtBusError& e) {
        if (!e.Failed()) return;
        std::lock_guard<std::mutex> lock(errorsMutex);
        errors.push_back(w.GetErrorMessage(e));
    };

    std::thread core([&] {
        for (std::uint32_t i = 0; i < replayed && !Stopping(); ++i) {
            const Packet p = MakePacket(NumberedFrame(200, i), 2 * i);
            fail(w.CopyFrame2(p.bytes.data(), &p.header, Stopping));
        }
        w.SetReplayEofTime(2 * replayed);
        coreDone = true;
    });
    std::thread push([&] {
        bool ended = false;
        while (!Stopping()) {
            // At the end of the data: the end of the stream once, then on
            // until nothing is left on the way.
            if (coreDone && w.GetReplayEofTime() != 0 && !ended) {
                fail(w.TransmitFramesPushing(true));
                ended = true;
            } else {
                fail(w.TransmitFramesPushing(false));
            }
            if (ended && w.GetReplayBacklog().Drained()) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        pushDone = true;
    });
    std::thread meta([&] {
        while (!pushDone && !Stopping()) {
            VtBusReplayStateInfo info;
            fail(w.GetReplayStateInfo(&info));
            std::uint64_t t = 0;
            fail(w.GetHardwareTime(&t));
            (void)w.GetReplayBacklog();
            (void)w.GetTransmitFramesAllowed();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::thread read([&] {
        while (readCount < received && !Stopping()) {
            VtBusError e;
            readCount += static_cast<std::uint32_t>(ReadPackets(w, &e).size());
            fail(e);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    // This thread sends to the replay interface and takes what it replays.
    std::vector<std::uint8_t> raw(36 + 100);
    std::vector<Packet> got;
    for (std::uint32_t i = 0; i < received; ++i) {
        const Packet p = MakePacket(NumberedFrame(100, i), 0);
        peer.CopyFrame(reinterpret_cast<VTSEthRawFrame*>(raw.data()), p.bytes.data(), &p.header);
        fail(peer.TransmitFrames(raw.data(), 1));
        for (Packet& q : ReadPackets(peer)) got.push_back(std::move(q));
    }
    for (Packet& q : ReceivePackets(peer, replayed - got.size())) got.push_back(std::move(q));
    const bool allArrived = WaitUntil([&] { return pushDone && readCount >= received; });
    stopping = true;
    for (std::thread* t : {&core, &push, &meta, &read}) t->join();

    ASSERT_TRUE(allArrived);
    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(got.size(), replayed);
    for (std::uint32_t i = 0; i < replayed; ++i) ASSERT_EQ(FrameId(got[i].bytes), i);
    EXPECT_EQ(readCount.load(), received);
    EXPECT_TRUE(w.GetReplayBacklog().Drained());
}

// The end of a stream inserted while another thread inserts packets: both
// touch the instance under the wrapper's lock (ThreadSanitizer watches).
TEST_F(EthThreads, EndOfStreamBesideInsertions)
{
    VtEthApiWrapperSettings s("127.0.0.1", "ETH3", false, true);
    VtEthApiWrapper w(s);
    ASSERT_EQ(w.Initialize(nullptr).errorCode, 0);
    std::atomic<bool> done{false};
    std::thread core([&] {
        for (std::uint32_t i = 0; i < 1500; ++i) {
            const Packet p = MakePacket(NumberedFrame(120, i), i);
            EXPECT_EQ(w.CopyFrame2(p.bytes.data(), &p.header, Stopping).errorCode, 0);
        }
        done = true;
    });
    while (!done) {
        EXPECT_EQ(w.TransmitFramesPushing(true).errorCode, 0);
        EXPECT_EQ(w.TransmitFramesPushing(false).errorCode, 0);
    }
    core.join();
    EXPECT_EQ(w.TransmitFramesPushing(true).errorCode, 0);
    const VtEthReplayBacklog b = w.GetReplayBacklog();
    EXPECT_TRUE(b.Drained());
}

}
