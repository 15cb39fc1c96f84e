// The byte source and byte sink that every backup stream is built from (spools, hashing
// adapters, sealing and opening, transports), with the loops that move whole buffers over them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/io_error.hpp"

namespace quillstow {

using ByteSpan = std::span<const std::uint8_t>;
using MutableByteSpan = std::span<std::uint8_t>;

inline ByteSpan as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(ByteSpan b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Where bytes come from. One call places at most `buf.size()` bytes at the front of `buf` and
// answers their number; 0 means the end (a source asked for 0 bytes may also answer 0). An
// error of kind "Interrupted" may be retried; any other ends the stream.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::expected<std::size_t, IoError> read(MutableByteSpan buf) = 0;
};

// Where bytes go. One call takes a leading part of `bytes` (possibly none) and answers how
// much it took; what it did not take is the caller's to offer again. Errors as for a source.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual std::expected<std::size_t, IoError> write(ByteSpan bytes) = 0;
  // Passes on whatever the sink holds back; a sink that buffers nothing has nothing to do.
  virtual std::expected<void, IoError> flush() { return {}; }
};

// Reads until `buf` is full or the source ends, retrying interrupted reads; answers the count,
// which is below `buf.size()` only at the end.
std::expected<std::size_t, IoError> read_full(ByteSource& source, MutableByteSpan buf);

// Offers `bytes` until the sink took all of them, retrying interrupted writes. A sink that
// takes nothing of a non-empty rest fails the loop with "WriteZero" ("failed to write whole
// buffer").
std::expected<void, IoError> write_all(ByteSink& sink, ByteSpan bytes);

// Reads a borrowed run of bytes from its start.
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(ByteSpan bytes) : rest_(bytes) {}
  explicit SpanSource(std::string_view bytes) : rest_(as_bytes(bytes)) {}
  std::expected<std::size_t, IoError> read(MutableByteSpan buf) override;

 private:
  ByteSpan rest_;
};

// Keeps everything written, in order.
class StringSink final : public ByteSink {
 public:
  std::expected<std::size_t, IoError> write(ByteSpan bytes) override;
  const std::string& bytes() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Takes every byte and keeps none (for streams that are only hashed or counted).
class DiscardSink final : public ByteSink {
 public:
  std::expected<std::size_t, IoError> write(ByteSpan bytes) override { return bytes.size(); }
};

// Reads a borrowed file descriptor from its current offset; EINTR is retried inside.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::expected<std::size_t, IoError> read(MutableByteSpan buf) override;

 private:
  int fd_;
};

// Writes to a borrowed file descriptor at its current offset; EINTR is retried inside.
class FdSink final : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  std::expected<std::size_t, IoError> write(ByteSpan bytes) override;

 private:
  int fd_;
};

}  // namespace quillstow
