// The writing side of a blob put: pieces are written to the temporary file on a thread of its
// own, so that the disk work of a large blob overlaps with its hashing on the caller's thread.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/io_error.hpp"

namespace quillstow::blob_files {

// A ring of pieces between one producer (the caller, which fills a piece, pushes it and then
// hashes it) and one writer. Memory stays bounded by the ring whatever the size of the blob.
// Without a thread (when one cannot be started) the caller writes each piece itself.
class PieceWriter {
 public:
  static constexpr std::size_t piece_capacity = 65'536;
  static constexpr std::size_t slots = 16;

  explicit PieceWriter(int fd);
  ~PieceWriter();  // stops the writer; unwritten pieces are dropped
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  // False when the ring could not be allocated.
  bool ready() const { return ring_ != nullptr; }

  // The next free piece, waiting for the writer to free one; the writer's error if it failed.
  std::expected<char*, IoError> next_slot();
  // Hands the piece from `next_slot` with its first `len` bytes to the writer.
  void push(std::size_t len);
  // Waits until every pushed piece is written.
  std::expected<void, IoError> finish();

 private:
  void run();
  std::expected<void, IoError> write_piece(const char* data, std::size_t len);
  void stop();

  int fd_;
  std::unique_ptr<char[]> ring_;
  std::array<std::size_t, slots> len_{};
  std::uint64_t written_bytes_ = 0;      // writer side only
  std::uint64_t writeback_started_ = 0;  // writer side only

  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t produced_ = 0;    // guarded by mu_
  std::uint64_t written_ = 0;     // guarded by mu_
  bool finished_ = false;         // guarded by mu_
  bool stopping_ = false;         // guarded by mu_
  std::optional<IoError> error_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace quillstow::blob_files
