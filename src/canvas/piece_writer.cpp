#include "canvas/piece_writer.hpp"

#include <fcntl.h>

#include <new>
#include <system_error>

#include "base/file_ops.hpp"

namespace quillstow::blob_files {
namespace {

// Each finished window of a put is handed to writeback at once, so that the disk works while
// the caller is still hashing rather than all at once in the final fsync. Nothing waits here:
// durability comes from that fsync alone, and the kernel's own limits bound the dirty pages.
constexpr std::uint64_t writeback_window = std::uint64_t{16} << 20;

}  // namespace

PieceWriter::PieceWriter(int fd) : fd_(fd), ring_(new (std::nothrow) char[piece_capacity * slots]) {
  if (!ring_) return;
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to be had: the caller writes each piece itself.
  }
}

PieceWriter::~PieceWriter() { stop(); }

void PieceWriter::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::expected<char*, IoError> PieceWriter::next_slot() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return error_ || produced_ - written_ < slots; });
  if (error_) return std::unexpected(*error_);
  return ring_.get() + (produced_ % slots) * piece_capacity;
}

void PieceWriter::push(std::size_t len) {
  if (!thread_.joinable()) {
    const std::uint64_t slot = produced_ % slots;
    auto w = write_piece(ring_.get() + slot * piece_capacity, len);
    std::lock_guard lock(mu_);
    if (!w) error_ = w.error();
    ++produced_;
    ++written_;
    return;
  }
  {
    std::lock_guard lock(mu_);
    len_[produced_ % slots] = len;
    ++produced_;
  }
  cv_.notify_all();
}

std::expected<void, IoError> PieceWriter::finish() {
  std::unique_lock lock(mu_);
  finished_ = true;
  cv_.notify_all();
  cv_.wait(lock, [&] { return error_ || written_ == produced_; });
  if (error_) return std::unexpected(*error_);
  return {};
}

void PieceWriter::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || written_ < produced_ || finished_; });
    if (stopping_ || error_) return;
    if (written_ == produced_) {
      if (finished_) return;
      continue;
    }
    const std::uint64_t slot = written_ % slots;
    const std::size_t len = len_[slot];
    lock.unlock();
    auto w = write_piece(ring_.get() + slot * piece_capacity, len);
    lock.lock();
    if (!w)
      error_ = w.error();
    else
      ++written_;
    cv_.notify_all();
    if (error_) return;
  }
}

std::expected<void, IoError> PieceWriter::write_piece(const char* data, std::size_t len) {
  if (auto w = file_ops::write_all(fd_, std::string_view(data, len)); !w) return w;
  written_bytes_ += len;
  while (written_bytes_ - writeback_started_ >= writeback_window) {
    (void)::sync_file_range(fd_, static_cast<off_t>(writeback_started_), writeback_window,
                            SYNC_FILE_RANGE_WRITE);
    writeback_started_ += writeback_window;
  }
  return {};
}

}  // namespace quillstow::blob_files
