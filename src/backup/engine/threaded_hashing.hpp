// A sink written through that hashes on a thread of its own: for one large object (a database
// snapshot) the fetching, opening and writing run on the caller's thread while the digest of the
// bytes before keeps pace beside them, instead of one after the other.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "backup/format/byte_stream.hpp"
#include "backup/format/hashing_stream.hpp"
#include "base/sha256.hpp"

namespace quillstow::backup::engine {

// Exactly the bytes the inner sink took are hashed and counted, as `HashingWriter` does. They are
// copied into one of a few fixed blocks that the hashing thread takes in order, so the memory
// held is those blocks whatever the object's length; a writer that gets ahead waits for a block
// to come free. The thread starts with the first full block: an object smaller than one block
// is hashed on the caller's thread at the end, and costs no thread.
class ThreadedHashingWriter final : public ByteSink {
 public:
  explicit ThreadedHashingWriter(ByteSink& inner);
  ~ThreadedHashingWriter() override;
  ThreadedHashingWriter(const ThreadedHashingWriter&) = delete;
  ThreadedHashingWriter& operator=(const ThreadedHashingWriter&) = delete;

  std::expected<std::size_t, IoError> write(ByteSpan bytes) override;
  std::expected<void, IoError> flush() override { return inner_.flush(); }
  // Waits for the hashing thread and finishes the hash; call once, after the last write.
  HashedStream finish();

  static constexpr std::size_t kBlockBytes = 262144;
  static constexpr std::size_t kBlocks = 4;

 private:
  void submit_current();
  void hash_blocks();
  void stop();

  ByteSink& inner_;
  std::unique_ptr<std::uint8_t[]> storage_;  // kBlocks blocks of kBlockBytes
  std::array<std::size_t, kBlocks> filled_{};
  std::size_t current_fill_ = 0;  // bytes in the block being filled, the writer's own

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t submitted_ = 0;  // blocks handed to the hashing thread
  std::uint64_t hashed_ = 0;     // blocks it has finished
  bool closing_ = false;

  Sha256 sha_;  // the hashing thread's alone while it runs
  std::uint64_t count_ = 0;
  std::thread thread_;
};

}  // namespace quillstow::backup::engine
