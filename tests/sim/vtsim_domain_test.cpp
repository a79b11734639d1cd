// One simulated bus across processes: a second process (vtsim_peer) joins
// this test process's private domain, transmits, replays, holds channels,
// and dies in the middle of things, while this process receives.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "vtsim_test_support.h"

// Tests that one simulated bus is shared between this test process and child vtsim_peer processes
// that join the same domain. Peer starts the child with pipes on its stdin and stdout, reads what
// it prints one line at a time, and can stop, continue, kill or reap it. Each test starts a peer
// in some mode given by its arguments, sometimes closes its stdin to let it finish, and compares
// the peer's summary line with what this process received and with the domain statistics.
// Numbered, Number and Whole write and check the frame pattern: n in data[0..3], ~n in data[4..7],
// identifier n & 0x7FF.
extern char** environ;

using namespace vtsim_test;

namespace {

// A vtsim_peer process with a pipe to its stdin and one from its stdout.
class Peer {
public:
    // env: extra NAME=VALUE entries.
    explicit Peer(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
    {
        // Both pipes are close-on-exec, so every pipe end closes in the child at exec except the
        // two that the file actions dup2 onto stdin and stdout; dup2 clears the flag on those. If
        // a pipe fails, m_pid stays -1, so the destructor and Wait never signal or wait.
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        // argv[0] is the peer's path. The char pointers point into argStrings, which outlives the
        // posix_spawn call.
        std::vector<std::string> argStrings{VTSIM_PEER};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStrings;
        // Each extra entry replaces any inherited entry with the same name. The name is compared
        // with its '=' included, so "A=" never matches "AB=". An entry must contain '=': without
        // one, find gives npos, npos + 1 is 0, the name is empty, and every inherited entry is
        // erased.
        for (char** e = environ; *e != nullptr; ++e) envStrings.emplace_back(*e);
        for (const auto& e : env) {
            const std::string name = e.substr(0, e.find('=') + 1);
            std::erase_if(envStrings, [&](const std::string& s) { return s.rfind(name, 0) == 0; });
            envStrings.push_back(e);
        }
        std::vector<char*> envp;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int status = posix_spawn(&m_pid, VTSIM_PEER, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes the child's ends. Reading m_stdout then sees end of file once the peer
        // exits, and closing m_stdin later gives the peer end of file.
        close(in[0]);
        close(out[1]);
        m_stdin = in[1];
        m_stdout = out[0];
        // The pipe descriptors are kept even when the spawn fails; the destructor closes them.
        if (status != 0) {
            ADD_FAILURE() << "cannot start " << VTSIM_PEER;
            m_pid = -1;
        }
    }

    ~Peer()
    {
        // Any peer not yet reaped is killed and waited for, so a failing test leaves no stray
        // process or zombie.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            Wait();
        }
        if (m_stdin >= 0) close(m_stdin);
        if (m_stdout >= 0) close(m_stdout);
    }

    // The next line it prints; empty at its end or after a generous limit.
    std::string Line()
    {
        // The 30 s deadline covers the whole call. poll waits at most 1 s at a time so the
        // deadline is checked even while the peer is silent. The line comes back without its '\n'.
        // Text after the last newline stays buffered.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            const auto nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            if (std::chrono::steady_clock::now() > deadline) return {};
            pollfd p{m_stdout, POLLIN, 0};
            // Both a poll timeout and a poll error just retry until the deadline.
            if (poll(&p, 1, 1000) <= 0) continue;
            char chunk[256];
            const ssize_t n = read(m_stdout, chunk, sizeof chunk);
            // End of file (n == 0) or a read error yields an empty line, which no expected line in
            // the tests matches.
            if (n <= 0) return {};
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void CloseStdin()
    {
        // The peer gets end of file on stdin; the tests use this as its signal to leave.
        close(m_stdin);
        m_stdin = -1;
    }

    // Only sends the signal. The caller must still Wait to reap the peer.
    void Kill() { kill(m_pid, SIGKILL); }
    // Both return once the peer really is stopped or running again: a signal
    // is delivered some time after kill() returns.
    void Stop()
    {
        kill(m_pid, SIGSTOP);
        AwaitState(WUNTRACED, [](int status) { return WIFSTOPPED(status); });
    }
    void Continue()
    {
        kill(m_pid, SIGCONT);
        AwaitState(WCONTINUED, [](int status) { return WIFCONTINUED(status); });
    }

    template <typename Reached>
    void AwaitState(int options, Reached reached)
    {
        // With WUNTRACED or WCONTINUED, waitpid also reports stop and continue changes. The loop
        // goes on until the wanted state is seen and retries EINTR. If the peer ends instead, it
        // is reaped here, the next waitpid fails, and the assertion ends the wait.
        int status = 0;
        while (m_pid > 0) {
            const pid_t r = waitpid(m_pid, &status, options);
            if (r < 0 && errno == EINTR) continue;
            ASSERT_EQ(r, m_pid) << std::strerror(errno);
            if (reached(status)) return;
        }
    }

    // Its wait status.
    int Wait()
    {
        int status = -1;
        // Only EINTR is retried. Afterwards m_pid is -1, so a second Wait returns -1 and the
        // destructor sends nothing.
        while (m_pid > 0 && waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
        m_pid = -1;
        return status;
    }

    bool ExitedOk()
    {
        const int status = Wait();
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_buffer;
};

uint32_t Number(const VTSCanMessage& m)
{
    uint32_t n = 0;
    // Host byte order, the same way Numbered wrote it.
    std::memcpy(&n, m.ucData, 4);
    return n;
}

// A frame from vtsim_peer, whole: its number and the inverse agree.
bool Whole(const VTSCanMessage& m)
{
    uint32_t n = 0, inverse = 0;
    std::memcpy(&n, m.ucData, 4);
    std::memcpy(&inverse, m.ucData + 4, 4);
    // Example: n = 0x801 needs identifier 0x001 and inverse 0xFFFFF7FE, with exactly 8 data bytes.
    return m.usDLC == 8 && inverse == ~n && m.ulCanIdentifier == (n & 0x7FF);
}

VTSIMDomainStats Domain()
{
    VTSIMDomainStats stats{};
    // EXPECT rather than ASSERT: a failure is recorded and zeroed stats come back.
    EXPECT_EQ(VTSIM_CanGetDomainStats(&stats), 0);
    return stats;
}

class CrossProcess : public CanSimTest {
protected:
    // Reads until count messages arrived (or the limit passed).
    static std::vector<VTSCanMessage> Receive(VTTCanHandle h, std::size_t count)
    {
        std::vector<VTSCanMessage> got;
        // Drains up to 4096 messages per try until count have arrived or WaitUntil's limit passes.
        // The result can hold more than count, from the last read, or fewer on timeout. The read's
        // status is ignored, so a reported overflow does not stop the loop.
        WaitUntil([&] {
            std::vector<VTSCanMessage> out(4096);
            // n is in and out: capacity going in, messages read coming out.
            uint32_t n = static_cast<uint32_t>(out.size());
            VTCAN_ReadReceiveQueue(h, &n, out.data());
            got.insert(got.end(), out.begin(), out.begin() + n);
            return got.size() >= count;
        });
        return got;
    }

    // As the peer numbers its frames: n in data[0..3], ~n in data[4..7].
    static VTSCanMessage Numbered(uint32_t n)
    {
        // The identifier keeps only the low 11 bits, so identifiers repeat every 2048 numbers;
        // Whole expects exactly this.
        VTSCanMessage m = CanMessage(n & 0x7FF, 8);
        const uint32_t inverse = ~n;
        std::memcpy(m.ucData, &n, 4);
        std::memcpy(m.ucData + 4, &inverse, 4);
        return m;
    }

    static void ExpectNumberedInOrder(const std::vector<VTSCanMessage>& got, uint32_t first = 0)
    {
        // Numbers must run consecutively from first, with timestamps strictly increasing. A
        // failing ASSERT leaves only this helper; the calling test goes on.
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_TRUE(Whole(got[i])) << i;
            ASSERT_EQ(Number(got[i]), first + i);
            if (i > 0) {
                ASSERT_GT(got[i].ui64Timestamp, got[i - 1].ui64Timestamp) << i;
            }
        }
    }
};

TEST_F(CrossProcess, FramesFromAnotherProcessArriveWholeInOrderWithTheirBusTime)
{
    const VTTCanHandle rx = Open("CAN2");
    const VTTCanHandle otherBus = Open("CAN4");
    EventHandle event;
    VTEventHandleInit(&event);
    ASSERT_EQ(VTCAN_SetEventNotification(rx, &event, 1), 0);
    // Taken before the peer starts, so no received frame may carry an earlier bus time.
    const uint64_t before = Now(rx);

    // The peer sends on CAN1 and the frames are read here on CAN2, while CAN4 must stay silent.
    Peer peer({"can-transmit", "CAN1", "5000"});
    EXPECT_EQ(peer.Line(), "sent 5000");
    EXPECT_TRUE(VTEventHandleWaitAndClear(&event, 20000000)) << "the event is signalled across processes";
    const auto got = Receive(rx, 5000);
    ASSERT_EQ(got.size(), 5000u);
    ExpectNumberedInOrder(got);
    EXPECT_GE(got.front().ui64Timestamp, before);
    EXPECT_LE(got.back().ui64Timestamp, Now(rx));
    EXPECT_TRUE(Read(otherBus).empty()) << "another bus hears nothing";
    EXPECT_TRUE(peer.ExitedOk());
    // The domain counts each of the 5000 frames as received exactly once.
    EXPECT_EQ(Domain().itemsReceived, 5000u);
    EXPECT_EQ(Stats("CAN2").rxOverflow, 0u);
    ASSERT_EQ(VTCAN_SetEventNotification(rx, nullptr, 1), 0);
    VTEventHandleDestroy(&event);
}

TEST_F(CrossProcess, FramesOfThisProcessReachTheOther)
{
    const VTTCanHandle tx = Open("CAN1");
    Peer peer({"can-receive", "CAN2", "100"});
    ASSERT_EQ(peer.Line(), "ready");
    std::vector<VTSCanMessage> batch;
    for (uint32_t n = 0; n < 100; ++n) batch.push_back(Numbered(n));
    ASSERT_EQ(VTCAN_TransmitMessages(tx, 100, batch.data()), 0);
    EXPECT_EQ(peer.Line(), "received 100 whole 100");
    EXPECT_TRUE(peer.ExitedOk());
    EXPECT_EQ(Domain().itemsPosted, 100u);
}

TEST_F(CrossProcess, ReceiveQueueBoundAndOverflowCountHoldForFramesOfAnotherProcess)
{
    // The receive queue here holds 64 messages: 1000 - 64 = 936, the loss named in the vendor
    // error text below.
    const VTTCanHandle rx = Open("CAN2", false, 64);
    Peer peer({"can-transmit", "CAN1", "1000"});
    EXPECT_EQ(peer.Line(), "sent 1000");
    EXPECT_TRUE(peer.ExitedOk());
    // Delivery can go on after the peer has exited, so the test waits until every frame is
    // accounted for as either received or lost.
    ASSERT_TRUE(WaitUntil([] {
        const VTSIMDomainStats d = Domain();
        return d.itemsReceived + d.itemsLost == 1000;
    }));
    const VTSIMChannelStats s = Stats("CAN2");
    EXPECT_EQ(s.rxQueued, 64u);
    EXPECT_EQ(s.rxQueued + s.rxOverflow, 1000u);
    std::vector<VTSCanMessage> out(1000);
    uint32_t n = 1000;
    // The read still returns the 64 queued messages; its status reports the loss.
    EXPECT_EQ(VTCAN_ReadReceiveQueue(rx, &n, out.data()), VTBUSAPI_STATUS_SPECIFIC_ERROR);
    EXPECT_EQ(n, 64u);
    out.resize(n);
    ExpectNumberedInOrder(out);
    int32_t code = 0;
    char text[VTBUSAPI_TEXT_BUFFER_SIZE] = {};
    EXPECT_EQ(VTCAN_GetLastVendorSpecificError(rx, &code, text), 0);
    EXPECT_EQ(code, VTCAN_VENDOR_ERROR_RX_QUEUE_OVERFLOW);
    EXPECT_STREQ(text, "Receive queue overflow: 936 messages lost");
}

TEST_F(CrossProcess, ReplayOfAnotherProcessArrivesAtItsTimesAndLateFramesAreCountedThere)
{
    const VTTCanHandle rx = Open("CAN4");
    Peer peer({"can-replay", "CAN3", "200", "1000"});
    std::istringstream start(peer.Line());
    std::string word;
    uint64_t startTicks = 0, period = 0;
    // The first line has a word, the start tick, another word and the period; both words are
    // thrown away.
    start >> word >> startTicks >> word >> period;
    ASSERT_GT(period, 0u);
    const auto got = Receive(rx, 200);
    ASSERT_EQ(got.size(), 200u);
    ExpectNumberedInOrder(got);
    uint64_t late = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Frame i is due at startTicks + i * period; for example frame 3 is due three periods
        // after the start.
        const uint64_t due = startTicks + i * period;
        ASSERT_GE(got[i].ui64Timestamp, due) << "never ahead of its time: " << i;
        if (got[i].ui64Timestamp - due > 1000000) ++late;  // 1 ms at 1 GHz
    }
    // What arrived late here is what the replaying process counted as late.
    EXPECT_EQ(peer.Line(), "sent 200 late " + std::to_string(late) + " lateArrivals 0");
    EXPECT_TRUE(peer.ExitedOk());
}

TEST_F(CrossProcess, EthernetFramesCrossWithTheirBytes)
{
    ASSERT_TRUE(SimControls::Linked().ResetEth());
    // Resets the Ethernet simulation, then finds, registers, initialises and activates ETH2. If
    // ETH2 is not listed, the handle is invalid.
    const VTTEthHandle rx = [] {
        const auto list = EthInterfaces();
        for (const auto& e : list) {
            if (std::string(e.szInterfaceIdentifier) != "ETH2") continue;
            VTTEthHandle h = VTETH_INVALID_HANDLE;
            EXPECT_EQ(VTETH_RegisterInterface(e.szAccessProviderName, e.szInterfaceName, e.szInterfaceSerialNumber,
                                              "ETH2", &h),
                      0);
            EXPECT_EQ(VTETH_InitInterface(h), 0);
            EXPECT_EQ(VTETH_ActivateInterface(h), 0);
            return h;
        }
        return VTETH_INVALID_HANDLE;
    }();
    Peer peer({"eth-transmit", "ETH1", "50"});
    EXPECT_EQ(peer.Line(), "sent 50");
    std::vector<RawFrame> got;
    ASSERT_TRUE(WaitUntil([&] {
        // Each try reads into a 256 KiB buffer; UnpackRawFrames splits it into the count frames
        // read.
        std::vector<uint8_t> buffer(256 * 1024);
        uint32_t count = 0;
        EXPECT_EQ(VTETH_ReadFrames(rx, static_cast<uint32_t>(buffer.size()), buffer.data(), &count), 0);
        for (auto& f : UnpackRawFrames(buffer.data(), count)) got.push_back(std::move(f));
        return got.size() >= 50;
    }));
    ASSERT_EQ(got.size(), 50u);
    for (uint32_t k = 0; k < got.size(); ++k) {
        // Frame k is 60 + k bytes, starting with k and ending with 2k + 59 truncated to a byte.
        // For k = 100: 160 bytes, first byte 100, last byte 3 (259 - 256).
        ASSERT_EQ(got[k].data.size(), 60 + k);
        EXPECT_EQ(got[k].data[0], static_cast<uint8_t>(k));
        EXPECT_EQ(got[k].data.back(), static_cast<uint8_t>(2 * k + 59));
    }
    EXPECT_TRUE(peer.ExitedOk());
    // Leaves the Ethernet simulation reset for later tests.
    VTSIM_EthReset();
}

TEST_F(CrossProcess, AChannelHeldByAnotherProcessIsRefusedUntilItLeavesOrDies)
{
    // The peer releases CAN1 once by leaving normally and once by SIGKILL. Both times, registering
    // here must fail while it holds the channel and succeed right after it is reaped.
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "left");
        Peer peer({"can-hold", "CAN1"});
        ASSERT_EQ(peer.Line(), "ready");
        const VTSCanChannelInfo c = Info("CAN1");
        VTTCanHandle h = VTCAN_INVALID_HANDLE;
        EXPECT_EQ(VTCAN_RegisterChannel(c.szVendorName, c.szInterfaceName, c.szInterfaceSerialNumber, "CAN1", &h),
                  VTCAN_ERR_CHANNEL_ALREADY_REGISTERED);
        // Two processes: this one and the peer.
        EXPECT_EQ(Domain().processes, 2u);
        if (killed) {
            peer.Kill();
            peer.Wait();
        } else {
            peer.CloseStdin();
            EXPECT_TRUE(peer.ExitedOk());
        }
        EXPECT_EQ(VTCAN_RegisterChannel(c.szVendorName, c.szInterfaceName, c.szInterfaceSerialNumber, "CAN1", &h), 0);
        EXPECT_EQ(Domain().processes, 1u);
        EXPECT_EQ(VTCAN_UnregisterChannel(h), 0);
    }
}

// A receiver that is not running for a while (a loaded machine) holds the
// sender up for that while and loses nothing.
TEST_F(CrossProcess, AReceiverSlowToLetGoOfItsInboxLosesNothing)
{
    const VTTCanHandle tx = Open("CAN1");
    Peer peer({"can-receive", "CAN2", "640", "100"});
    ASSERT_EQ(peer.Line(), "ready");
    std::vector<VTSCanMessage> batch;
    // Sent as ten batches of 64 numbered frames; every one of the 640 must reach the peer whole.
    for (uint32_t n = 0; n < 640; ++n) {
        batch.push_back(Numbered(n));
        if (batch.size() == 64) {
            ASSERT_EQ(VTCAN_TransmitMessages(tx, 64, batch.data()), 0);
            batch.clear();
        }
    }
    EXPECT_EQ(peer.Line(), "received 640 whole 640");
    EXPECT_TRUE(peer.ExitedOk());
}

// A stopped receiver (Ctrl-Z) never holds up the sender: what its inbox
// cannot take is lost and counted at the receiver once it runs again.
TEST_F(CrossProcess, AStoppedPeerNeverHoldsUpTheSenderAndCountsWhatItLost)
{
    const VTTCanHandle tx = Open("CAN1");
    Peer peer({"can-hold", "CAN2", "40000"});
    ASSERT_EQ(peer.Line(), "ready");
    // The peer is frozen only after it reports ready, so its channel is already open while all
    // frames are sent.
    peer.Stop();
    std::vector<VTSCanMessage> batch(256, CanMessage(0x10, 8));
    // 40000 = 156 × 256 + 64. Every transmit must succeed while the receiver is stopped.
    for (int i = 0; i < 40000 / 256; ++i) ASSERT_EQ(VTCAN_TransmitMessages(tx, 256, batch.data()), 0);
    ASSERT_EQ(VTCAN_TransmitMessages(tx, 40000 % 256, batch.data()), 0);
    peer.Continue();
    peer.CloseStdin();
    // Its queue holds 1024; the rest is counted lost. Only if the stop caught
    // its receive thread inside the inbox lock does nothing get through.
    const std::string line = peer.Line();
    // 1024 + 38976 = 40000: either its full queue plus the counted loss, or everything lost.
    EXPECT_TRUE(line == "queued 1024 overflow 38976" || line == "queued 0 overflow 40000") << line;
    EXPECT_TRUE(peer.ExitedOk());
}

TEST_F(CrossProcess, APeerKilledMidStreamLeavesWholeFramesAndTheBusGoesOn)
{
    // A queue of 1 << 20 here means losses can only come from the inbox, as the comment below
    // says. The inner scope reaps the peer before the checks.
    const VTTCanHandle rx = Open("CAN2", false, 1u << 20);
    std::vector<VTSCanMessage> got;
    {
        Peer peer({"can-stream", "CAN1"});
        ASSERT_EQ(peer.Line(), "ready");
        got = Receive(rx, 2000);
        ASSERT_GE(got.size(), 2000u);
        peer.Kill();
        peer.Wait();
    }
    // The killed peer has to drop out of the domain before the rest is read and the counts are
    // compared.
    ASSERT_TRUE(WaitUntil([] { return Domain().processes == 1; }));
    std::vector<VTSCanMessage> rest(1u << 20);
    uint32_t n = static_cast<uint32_t>(rest.size());
    const int32_t status = VTCAN_ReadReceiveQueue(rx, &n, rest.data());
    EXPECT_TRUE(status == 0 || status == VTBUSAPI_STATUS_SPECIFIC_ERROR) << "a loss is reported, nothing else";
    got.insert(got.end(), rest.begin(), rest.begin() + n);
    // Frames may be lost to a full inbox (counted), never cut or reordered.
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(Whole(got[i])) << i;
        if (i > 0) {
            // Numbers must strictly increase but may skip, since lost frames leave gaps.
            ASSERT_GT(Number(got[i]), Number(got[i - 1])) << i;
        }
    }
    const VTSIMDomainStats d = Domain();
    EXPECT_EQ(d.itemsReceived, got.size());
    // Every frame the domain counted as lost shows up as overflow on CAN2.
    EXPECT_EQ(Stats("CAN2").rxOverflow, d.itemsLost);

    // Restart after the failure: the channel is free again and frames flow.
    Peer again({"can-transmit", "CAN1", "100"});
    EXPECT_EQ(again.Line(), "sent 100");
    const auto next = Receive(rx, 100);
    ASSERT_EQ(next.size(), 100u);
    ExpectNumberedInOrder(next);
    EXPECT_TRUE(again.ExitedOk());
}

TEST_F(CrossProcess, APeerDyingInsideAFrameLeavesNoPartOfIt)
{
    const VTTCanHandle rx = Open("CAN2");
    Peer peer({"can-kill-mid-frame", "CAN1"});
    EXPECT_EQ(peer.Line(), "sent 10");
    const int status = peer.Wait();
    // The peer must have died by SIGKILL, not exited.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const auto got = Receive(rx, 10);
    ASSERT_EQ(got.size(), 10u);
    ExpectNumberedInOrder(got);

    // The inbox lock it died holding is taken over; the next peer's frames pass.
    Peer next({"can-transmit", "CAN1", "100"});
    EXPECT_EQ(next.Line(), "sent 100");
    const auto after = Receive(rx, 100);
    // The new frames must number 0 to 99 in order, so nothing of the interrupted frame comes
    // between.
    ASSERT_EQ(after.size(), 100u) << "nothing of the half frame, then the new frames";
    ExpectNumberedInOrder(after);
    EXPECT_TRUE(next.ExitedOk());
}

TEST_F(CrossProcess, ProcessesOfOtherDomainsNeverMeet)
{
    // Opening CAN2 puts this process in its domain, so a peer in the same domain counts two
    // processes.
    Open("CAN2");
    const struct {
        const char* domain;
        const char* expectedName;
    } cases[] = {{"another-domain", "another-domain"}, {"local", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domain);
        // The extra entry replaces the inherited domain, so the peer sees only itself.
        Peer peer({"domain"}, {std::string("VTBUSAPI_SIM_DOMAIN=") + c.domain});
        EXPECT_EQ(peer.Line(), "processes 1");
        EXPECT_TRUE(peer.ExitedOk());
    }
    // This peer inherits this process's domain from the environment.
    Peer same({"domain"});
    EXPECT_EQ(same.Line(), "processes 2");
    EXPECT_TRUE(same.ExitedOk());
}

TEST_F(CrossProcess, ResetMovesToTheDomainTheEnvironmentNames)
{
    const std::string mine = Domain().name;
    // Must begin with "test-".
    EXPECT_EQ(mine.rfind("test-", 0), 0u) << "the test main gives each process a private domain: " << mine;
    const struct {
        const char* value;
        std::string name;
        std::string error;
    } cases[] = {
        {"local", "", ""},
        {"bad/name", "",
         "VTBUSAPI_SIM_DOMAIN \"bad/name\": use letters, digits, '.', '_' and '-' (at most 64 characters)"},
        {mine.c_str(), mine, ""},
    };
    // Each case sets the variable and resets. "local" gives an empty name, an invalid name gives
    // an empty name plus an error text, and this process's own name returns it to its private
    // domain. A single frame from CAN1 must reach CAN2 every time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("VTBUSAPI_SIM_DOMAIN", c.value, 1);
        ASSERT_EQ(VTSIM_CanReset(), 0);
        const VTSIMDomainStats d = Domain();
        EXPECT_EQ(d.name, c.name);
        EXPECT_EQ(d.error, c.error);
        EXPECT_GE(d.processes, 1u);
        // The bus works either way.
        const VTTCanHandle tx = Open("CAN1");
        const VTTCanHandle rx = Open("CAN2");
        const VTSCanMessage m = CanMessage(0x42, 8);
        ASSERT_EQ(VTCAN_TransmitMessages(tx, 1, &m), 0);
        EXPECT_EQ(Read(rx).size(), 1u);
    }
    // The variable is left naming this process's own domain, the same one the last case reset to.
    setenv("VTBUSAPI_SIM_DOMAIN", mine.c_str(), 1);
}

}  // namespace
