// Sealing then opening 1 GiB through SealStream and OpenStream (1 MiB chunks, in memory: the
// sealed bytes go straight from one stream into the other), against `openssl enc -chacha20`
// run twice over the same bytes (once for each direction). Prints the ratio at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backup/envelope/open_stream.hpp"
#include "backup/envelope/seal_stream.hpp"
#include "ratio_reporter.hpp"

namespace {

using namespace quillstow;

// Has to be a whole number of chunks (here 1,024): the loop that feeds openssl takes `kChunk` off
// an unsigned count, which would wrap past zero with any remainder.
constexpr std::uint64_t kTotal = std::uint64_t{1} << 30;
constexpr std::uint32_t kChunk = 1u << 20;

// The same 1 MiB block over and over, so the plaintext costs nothing to make.
const std::vector<std::uint8_t>& block() {
  static const std::vector<std::uint8_t> b = [] {
    std::vector<std::uint8_t> v(kChunk);
    std::uint32_t x = 1;
    // The top byte is taken because the low bits of such a generator repeat after few steps; from
    // x = 1 the next x is 1,015,568,748 and the first byte 60.
    for (auto& c : v) c = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    return v;
  }();
  return b;
}

class RepeatSource final : public ByteSource {
 public:
  explicit RepeatSource(std::uint64_t total) : left_(total) {}
  std::expected<std::size_t, IoError> read(MutableByteSpan buf) override {
    const auto& b = block();
    // The least of the room asked for, the bytes left and the rest of the block, so a read can
    // come up short: at position 1,048,570 a 16-byte buffer gets 6 bytes and the next read starts
    // the block again. Once `left_` is 0 it returns 0, the end.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>({buf.size(), left_, b.size() - pos_}));
    std::memcpy(buf.data(), b.data() + pos_, n);
    pos_ = (pos_ + n) % b.size();
    left_ -= n;
    return n;
  }

 private:
  std::uint64_t left_;
  std::size_t pos_ = 0;
};

void BM_SealThenOpen(benchmark::State& state) {
  const envelope::SecretKey key = envelope::SecretKey::random();
  std::vector<std::uint8_t> buf(kChunk + 16);
  for (auto _ : state) {
    RepeatSource src(kTotal);
    auto seal = envelope::begin_seal_stream(key, src, kTotal, kChunk);
    DiscardSink sink;
    envelope::OpenStream open(key, kChunk, sink);
    // Sealing and opening take turns, so one buffer of sealed bytes is all that is held here. A
    // failed read leaves the loop as the end does; the total checked afterwards is what shows a
    // short round trip.
    for (;;) {
      auto n = seal.read(buf);
      if (!n || *n == 0) break;
      (void)open.write(ByteSpan(buf.data(), *n));
    }
    auto total = envelope::open_last_chunk(std::move(open));
    if (!total || *total != kTotal) state.SkipWithError("the round trip failed");
  }
}

void BM_OpensslChacha20Twice(benchmark::State& state) {
  const std::string cmd =
      "openssl enc -chacha20 -K 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f "
      "-iv 00000000000000000000000000000000 -out /dev/null";
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      FILE* p = popen(cmd.c_str(), "w");
      if (!p) {
        state.SkipWithError("openssl did not start");
        return;
      }
      for (std::uint64_t left = kTotal; left > 0; left -= kChunk) std::fwrite(block().data(), 1, kChunk, p);
      // `pclose` waits for openssl to exit, so work still in the pipe falls inside the timed pass.
      if (pclose(p) != 0) state.SkipWithError("openssl failed");
    }
  }
}

BENCHMARK(BM_SealThenOpen)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpensslChacha20Twice)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // `[]` gives 0 for a row that a filter left out, and then no ratio is printed.
  const double ours = reporter.ms["BM_SealThenOpen"], theirs = reporter.ms["BM_OpensslChacha20Twice"];
  if (ours > 0 && theirs > 0)
    std::printf(
        "1 GiB: seal then open %.0f ms, openssl enc -chacha20 twice %.0f ms: ratio %.2f (goal: at most 2)\n",
        ours, theirs, ours / theirs);
  return 0;
}
