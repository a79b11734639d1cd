// Cost of passing replay records through an instance set up as the Ethernet
// wrapper sets it up (UDP reassembly, fill level 10, depth 1000, one record
// per insertion, reads into a 2 MiB transmit buffer), as a multiple of one
// memcpy of the same bytes into the same buffer, measured batch by batch in
// the same run. Both sides read their records from their own half of a
// 768 MiB arena, so every record comes from memory, not from a cache.
//
// Counters: x_memcpy (time of the instance / time of memcpy), ns_memcpy and
// ns_pretrax per record, allocs_per_record (operator new calls while the
// instance runs, after a warm-up pass).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "pretrax.h"
#include <support/counting_new.h>
#include <support/ptx_frames.h>

using ordavix_test::allocations;
using ordavix_test::counting;

using namespace ptxtest;

namespace {

constexpr size_t kArenaBytes = size_t(768) << 20;
constexpr size_t kBatch = 4096;      // records per side and iteration
constexpr size_t kReadEvery = 16;    // insertions between two reads
constexpr size_t kTxBuffer = 2 << 20;

// One datagram: a single frame of `frameSize` bytes, or three fragments of
// 1514, 1514 and 634 bytes. Identification and content differ per datagram.
std::vector<Bytes> Datagram(size_t frameSize, bool fragmented, uint32_t n) {
  std::vector<Bytes> frames;
  Ipv4Opts o;
  o.id = uint16_t(n);
  if (!fragmented) {
    const size_t payload = frameSize - 14 - 20 - 8;
    frames.push_back(Ethernet(0x0800, Ipv4(o, Udp(1, 2, Pattern(payload, n)))));
    return frames;
  }
  const Bytes datagram = Udp(1, 2, Pattern(2 * 1480 + 600 - 8, n));
  for (size_t k = 0; k < 3; ++k) {
    o.offsetBytes = uint32_t(k * 1480);
    o.mf = k < 2;
    const size_t len = k < 2 ? 1480 : 600;
    frames.push_back(Ethernet(
        0x0800, Ipv4(o, Bytes(datagram.begin() + k * 1480, datagram.begin() + k * 1480 + len))));
  }
  return frames;
}

// Records laid end to end, filling the arena; timestamps rise by one.
struct Arena {
  Bytes bytes;
  size_t half = 0;  // the second side starts here, on a record boundary

  Arena(size_t frameSize, bool fragmented) : bytes(kArenaBytes) {
    size_t at = 0;
    uint64_t ts = 1;
    std::vector<Bytes> unit;
    for (uint32_t n = 0;; ++n) {
      // Building every datagram anew is slow; vary a template instead.
      if (unit.empty() || n % 4096 == 0) {
        unit.clear();
        for (const Bytes& f : Datagram(frameSize, fragmented, n)) unit.push_back(Record(f, 0));
      }
      size_t unitBytes = 0;
      for (const Bytes& r : unit) unitBytes += r.size();
      if (at + unitBytes > bytes.size()) break;
      if (half == 0 && at >= bytes.size() / 2) half = at;
      for (const Bytes& r : unit) {
        std::memcpy(&bytes[at], r.data(), r.size());
        Le64At(bytes, at + 16, ts++);
        // Identification and the first payload bytes tell the datagram.
        bytes[at + 48 + 14 + 4] = uint8_t(n >> 8);
        bytes[at + 48 + 14 + 5] = uint8_t(n);
        std::memcpy(&bytes[at + 48 + 14 + 20 + 8], &n, 4);
        at += r.size();
      }
    }
    end = at;
  }
  size_t end = 0;
};

uint64_t RecordLength(const uint8_t* p) { return uint64_t(Le32(p + 4)) + 8; }

struct Side {
  size_t begin, end, at;
  // Next record, wrapping to the side's start.
  uint8_t* Next(Arena& a, uint64_t& length) {
    if (at >= end) at = begin;
    uint8_t* p = &a.bytes[at];
    length = RecordLength(p);
    at += length;
    return p;
  }
};

void BM_PassThrough(benchmark::State& state) {
  const size_t frameSize = size_t(state.range(0));
  const bool fragmented = state.range(1) != 0;
  Arena arena(frameSize, fragmented);
  Side copySide{0, arena.half, 0};
  Side ptxSide{arena.half, arena.end, arena.half};
  Bytes tx(kTxBuffer);
  size_t copyAt = 0;
  size_t txAt = 0;

  PTXHandle h = nullptr;
  if (PTX_CreateHandle(&h, 10, 1000, PRETRAX_UDP) != PRETRAX_NO_ERROR) {
    state.SkipWithError("no instance");
    return;
  }
  auto runInstance = [&](size_t records) {
    bool eos = false;
    uint64_t n = 0;
    for (size_t i = 0; i < records; ++i) {
      uint64_t length = 0;
      uint8_t* r = ptxSide.Next(arena, length);
      if (PTX_InsertFrames(h, r, length, &eos, &n) != PRETRAX_NO_ERROR || n != length) {
        state.SkipWithError("record refused");
        return;
      }
      if ((i + 1) % kReadEvery == 0) {
        if (tx.size() - txAt < (256 << 10)) txAt = 0;
        uint64_t written = 0;
        PTX_GetFrames(h, tx.data() + txAt, tx.size() - txAt, false, &written);
        txAt += written;
      }
    }
  };
  auto runCopy = [&](size_t records) {
    for (size_t i = 0; i < records; ++i) {
      uint64_t length = 0;
      const uint8_t* r = copySide.Next(arena, length);
      if (tx.size() - copyAt < length) copyAt = 0;
      std::memcpy(tx.data() + copyAt, r, length);
      copyAt += length;
    }
    benchmark::DoNotOptimize(tx.data());
  };

  runInstance(20000);  // warm-up: pools and queues reach their steady size
  double copyNs = 0, ptxNs = 0;
  size_t records = 0;
  long counted = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    runCopy(kBatch);
    auto t1 = std::chrono::steady_clock::now();
    allocations = 0;
    counting = true;
    runInstance(kBatch);
    counting = false;
    auto t2 = std::chrono::steady_clock::now();
    counted += allocations.load();
    copyNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
    ptxNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    records += kBatch;
  }
  PTX_DestroyHandle(&h);
  state.SetItemsProcessed(int64_t(records));
  state.counters["ns_memcpy"] = copyNs / double(records);
  state.counters["ns_pretrax"] = ptxNs / double(records);
  state.counters["x_memcpy"] = ptxNs / copyNs;
  state.counters["allocs_per_record"] = double(counted) / double(records);
}

}  // namespace

// Unfragmented frames of 64, 512 and 1500 bytes; three-fragment datagrams.
BENCHMARK(BM_PassThrough)
    ->ArgNames({"frame", "fragments3"})
    ->Args({64, 0})
    ->Args({512, 0})
    ->Args({1500, 0})
    ->Args({1514, 1})
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
