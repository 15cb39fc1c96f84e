/*
 * Makes version 7 and version 4 UUIDs as text. V7Generator::next holds mu_ while it compares the
 * clock with last_ms_, then either reseeds the counter in hi_ and lo_ or steps it, and packs the
 * result with v7_bytes. draw and reseed change the same state without locking, so they must run
 * with mu_ held.
 */
#include "base/uuid.hpp"

#include "base/random.hpp"

namespace quillstow::uuid {
namespace {
constexpr std::uint64_t kLoMask = (std::uint64_t{1} << 62) - 1;
}

std::uint64_t V7Generator::draw() {
  if (pool_left_ == 0) {
    random_fill(pool_.data(), sizeof pool_);
    pool_left_ = pool_.size();
  }
  const std::uint64_t word = pool_[--pool_left_];
  pool_[pool_left_] = 0;  // a word handed out is not kept
  return word;
}

void V7Generator::reseed() {
  hi_ = draw() & 0x7FF;  // 11 bits: the counter's top bit starts clear
  lo_ = draw() & kLoMask;
}

std::string V7Generator::next() {
  const auto now_ms = static_cast<std::uint64_t>(clock_.unix_millis());
  std::lock_guard lock(mu_);
  if (now_ms > last_ms_) {
    last_ms_ = now_ms;
    reseed();
  } else {
    // The step is 1 to 65536, never 0, so the counter always moves. lo_ was at most 2^62 - 1, so
    // the sum cannot wrap 64 bits before the carry into hi_ is taken.
    lo_ += 1 + (draw() & 0xFFFF);
    if (lo_ > kLoMask) {
      lo_ &= kLoMask;
      if (++hi_ > 0xFFF) {  // counter exhausted: borrow the next millisecond
        // last_ms_ may now be ahead of the clock; later calls keep counting until the clock passes
        // it.
        ++last_ms_;
        reseed();
      }
    }
  }
  return to_string(v7_bytes(last_ms_, static_cast<std::uint16_t>(hi_), lo_));
}

std::string new_v7() {
  static V7Generator generator(Clock::system());
  return generator.next();
}

Bytes v7_bytes(std::uint64_t ms, std::uint16_t rand_a, std::uint64_t rand_b) {
  Bytes b{};
  for (int i = 0; i < 6; ++i) b[i] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  // A `rand_a` of 0xABC gives bytes 7A BC.
  b[6] = static_cast<std::uint8_t>(0x70 | ((rand_a >> 8) & 0x0F));
  b[7] = static_cast<std::uint8_t>(rand_a);
  b[8] = static_cast<std::uint8_t>(0x80 | ((rand_b >> 56) & 0x3F));
  for (int i = 9; i < 16; ++i) b[i] = static_cast<std::uint8_t>(rand_b >> (8 * (15 - i)));
  return b;
}

std::string new_v4() {
  Bytes b;
  random_fill(b.data(), b.size());
  // The version and variant overwrite 6 random bits, leaving 122.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return to_string(b);
}

std::string to_string(const Bytes& b) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[b[i] >> 4]);
    out.push_back(hex[b[i] & 0x0F]);
  }
  return out;
}

// The version and variant digits are not examined, so an all-zero UUID passes too.
bool is_canonical(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < 36; ++i) {
    const char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace quillstow::uuid
