/*
 * Moves bytes between memory, file descriptors and the stream interfaces. A single `read` or
 * `write` may handle only part of a buffer, so `read_full` and `write_all` repeat the call until
 * the buffer is done, the source ends or a real error comes.
 */
#include "backup/format/byte_stream.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillstow {
namespace {

bool interrupted(const IoError& e) { return e.kind() == "Interrupted"; }

}  // namespace

std::expected<std::size_t, IoError> read_full(ByteSource& source, MutableByteSpan buf) {
  std::size_t filled = 0;
  while (filled < buf.size()) {
    auto n = source.read(buf.subspan(filled));
    // A real error drops the count, so the caller does not learn how much of `buf` was filled.
    if (!n) {
      if (interrupted(n.error())) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) break;
    // The cap keeps `filled` within `buf` even if a source claims more than it was offered.
    filled += std::min(*n, buf.size() - filled);
  }
  return filled;
}

std::expected<void, IoError> write_all(ByteSink& sink, ByteSpan bytes) {
  while (!bytes.empty()) {
    auto n = sink.write(bytes);
    if (!n) {
      if (interrupted(n.error())) continue;
      return std::unexpected(n.error());
    }
    // Without this, a sink that takes nothing would keep the loop going forever.
    if (*n == 0) return std::unexpected(IoError::custom("WriteZero", "failed to write whole buffer"));
    bytes = bytes.subspan(std::min(*n, bytes.size()));
  }
  return {};
}

std::expected<std::size_t, IoError> SpanSource::read(MutableByteSpan buf) {
  const std::size_t n = std::min(buf.size(), rest_.size());
  // An empty span may have a null pointer, which memcpy must not be given.
  if (n > 0) std::memcpy(buf.data(), rest_.data(), n);
  rest_ = rest_.subspan(n);
  return n;
}

std::expected<std::size_t, IoError> StringSink::write(ByteSpan bytes) {
  out_.append(as_text(bytes));
  return bytes.size();
}

std::expected<std::size_t, IoError> FdSource::read(MutableByteSpan buf) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // EINTR means a signal came before any byte was read, so repeating the call loses nothing.
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
}

std::expected<std::size_t, IoError> FdSink::write(ByteSpan bytes) {
  for (;;) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(IoError::last());
  }
}

}  // namespace quillstow
