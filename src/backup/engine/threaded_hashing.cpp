#include "backup/engine/threaded_hashing.hpp"

#include <algorithm>
#include <cstring>

namespace quillstow::backup::engine {

ThreadedHashingWriter::ThreadedHashingWriter(ByteSink& inner)
    : inner_(inner), storage_(std::make_unique_for_overwrite<std::uint8_t[]>(kBlocks * kBlockBytes)) {}

ThreadedHashingWriter::~ThreadedHashingWriter() { stop(); }

std::expected<std::size_t, IoError> ThreadedHashingWriter::write(ByteSpan bytes) {
  auto taken = inner_.write(bytes);
  if (!taken) return taken;
  ByteSpan left = bytes.first(std::min(*taken, bytes.size()));
  while (!left.empty()) {
    if (current_fill_ == kBlockBytes) submit_current();
    const std::uint64_t block = submitted_ % kBlocks;  // only this thread changes `submitted_`
    const std::size_t n = std::min(left.size(), kBlockBytes - current_fill_);
    std::memcpy(storage_.get() + block * kBlockBytes + current_fill_, left.data(), n);
    current_fill_ += n;
    left = left.subspan(n);
  }
  return taken;
}

// Hands the full block over and waits, when every block is still with the hashing thread, for
// the oldest to come back; the writer then fills the next one.
void ThreadedHashingWriter::submit_current() {
  if (!thread_.joinable()) thread_ = std::thread([this] { hash_blocks(); });
  std::unique_lock lock(mutex_);
  filled_[submitted_ % kBlocks] = current_fill_;
  ++submitted_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return submitted_ - hashed_ < kBlocks; });
  current_fill_ = 0;
}

void ThreadedHashingWriter::hash_blocks() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return hashed_ < submitted_ || closing_; });
    if (hashed_ == submitted_) return;  // closing, and nothing left
    const std::uint64_t block = hashed_ % kBlocks;
    const std::size_t size = filled_[block];
    lock.unlock();
    sha_.update(storage_.get() + block * kBlockBytes, size);
    count_ += size;
    lock.lock();
    ++hashed_;
    changed_.notify_all();
  }
}

void ThreadedHashingWriter::stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

HashedStream ThreadedHashingWriter::finish() {
  stop();  // every submitted block is hashed by then
  if (current_fill_ > 0) {
    sha_.update(storage_.get() + (submitted_ % kBlocks) * kBlockBytes, current_fill_);
    count_ += current_fill_;
    current_fill_ = 0;
  }
  return {sha_.digest(), count_};
}

}  // namespace quillstow::backup::engine
