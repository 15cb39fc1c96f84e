// `GetBlobBytesInFlight`: the managed count of blob reads admitted at once, shared by every task
// through one handle so that admission and release need no lock, and the slot an admitted read holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quillstow {

// One admitted read. Gives its place back when it goes away, exactly once; moving it hands the
// place on (a read's reply carries it until the reply has been sent).
class BlobReadSlot {
 public:
  BlobReadSlot(BlobReadSlot&& other) noexcept : count_(std::move(other.count_)) {}
  BlobReadSlot& operator=(BlobReadSlot&& other) noexcept {
    if (this != &other) {
      release();
      count_ = std::move(other.count_);
    }
    return *this;
  }
  BlobReadSlot(const BlobReadSlot&) = delete;
  BlobReadSlot& operator=(const BlobReadSlot&) = delete;
  ~BlobReadSlot() { release(); }

 private:
  friend struct GetBlobBytesInFlight;
  explicit BlobReadSlot(std::shared_ptr<std::atomic<std::uint32_t>> count) : count_(std::move(count)) {}
  void release() {
    if (count_) count_->fetch_sub(1, std::memory_order_acq_rel);
    count_.reset();
  }
  std::shared_ptr<std::atomic<std::uint32_t>> count_;
};

struct GetBlobBytesInFlight {
  static constexpr std::uint32_t max_admitted = 4;

  std::shared_ptr<std::atomic<std::uint32_t>> count = std::make_shared<std::atomic<std::uint32_t>>(0);
  // Called by a read after its reply text is built and before it is handed over, while the read
  // still holds its slot; empty for none. Set before any read starts, never while one runs.
  std::function<void()> on_reply_built;

  // Raises the count by compare-and-swap while it is below the cap and returns the slot; nothing,
  // with the count untouched, when `max_admitted` reads already hold one. Never waits.
  std::optional<BlobReadSlot> try_admit() {
    std::uint32_t seen = count->load(std::memory_order_acquire);
    while (seen < max_admitted) {
      if (count->compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire))
        return BlobReadSlot(count);
    }
    return std::nullopt;
  }

  std::uint32_t in_flight() const { return count->load(std::memory_order_acquire); }
};

}  // namespace quillstow
