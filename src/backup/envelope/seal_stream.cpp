/*
 * Produces the sealed form of a plaintext while reading it. `read` hands out what is in `out_`
 * and, once that is drained, has `fill_next_chunk` read and seal the next chunk over it. The
 * declared length decides which chunk is the last, and the source must end exactly there. A source
 * that is too short or too long fails before the last chunk is delivered, so the output so far
 * cannot open as a complete object.
 */
#include "backup/envelope/seal_stream.hpp"

#include <algorithm>
#include <cstring>

#include "base/random.hpp"

namespace quillstow::envelope {

SealStream::SealStream(const SecretKey& key, ByteSource& source, std::uint64_t declared,
                       std::uint32_t chunk_bytes)
    : key_(key),
      chunk_bytes_(chunk_bytes),
      source_(&source),
      declared_(declared),
      unread_(declared),
      out_(std::size_t{chunk_bytes} + kTagBytes) {
  random_fill(prefix_.data(), prefix_.size());
  // The prefix borrows the chunk buffer, so `chunk_bytes` must be at least 3 for its 19 bytes to
  // fit in `chunk_bytes` + 16.
  std::copy(prefix_.begin(), prefix_.end(), out_.begin());
  out_len_ = kPrefixBytes;
}

SealStream::~SealStream() { wipe(out_); }

std::expected<std::size_t, IoError> SealStream::fail(EnvelopeError e) {
  wipe(out_);
  out_len_ = out_pos_ = 0;
  failed_ = true;
  // Kept apart from `error_`, which `take_error` empties, so that later reads can still answer the
  // failure.
  io_error_ = as_io_error(e);
  error_ = std::move(e);
  return std::unexpected(*io_error_);
}

std::expected<void, EnvelopeError> SealStream::fill_next_chunk() {
  // For 10 declared bytes in chunks of 4, `m` is 4, 4, then 2. For 0 declared bytes it is 0, and
  // the single chunk is just a tag.
  const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes_, unread_));
  out_len_ = out_pos_ = 0;
  auto got = read_full(*source_, MutableByteSpan(out_.data(), m));
  if (!got) return std::unexpected(EnvelopeError{EnvelopeError::Source{got.error()}});
  // If that source ends after 7 bytes, the second chunk gets 3 and the arrived count is 10 - 6 + 3
  // = 7.
  if (*got < m)
    return std::unexpected(
        EnvelopeError{EnvelopeError::SourceLength{declared_, declared_ - unread_ + *got, false}});
  unread_ -= m;
  const bool last = unread_ == 0;
  if (!last && next_index_ > kMaxNonLastIndex)
    return std::unexpected(EnvelopeError{EnvelopeError::Envelope{EnvelopeFault::CorruptObject}});
  seal_in_place(key_, chunk_nonce(prefix_, next_index_, last), out_, m);
  out_len_ = m + kTagBytes;
  if (!last) {
    ++next_index_;
    return {};
  }
  last_done_ = true;
  std::uint8_t extra = 0;
  // Asks for one byte beyond the declared end. Finding one proves only that there is more, hence
  // the count `declared_ + 1`.
  auto more = read_full(*source_, MutableByteSpan(&extra, 1));
  if (!more) return std::unexpected(EnvelopeError{EnvelopeError::Source{more.error()}});
  if (*more != 0)
    return std::unexpected(EnvelopeError{EnvelopeError::SourceLength{declared_, declared_ + 1, true}});
  finished_ = true;
  return {};
}

std::expected<std::size_t, IoError> SealStream::read(MutableByteSpan buf) {
  if (failed_) return std::unexpected(*io_error_);
  // Takes two passes at most, since a successful fill leaves at least the 16-byte tag to deliver.
  for (;;) {
    if (out_pos_ < out_len_) {
      const std::size_t n = std::min(buf.size(), out_len_ - out_pos_);
      std::memcpy(buf.data(), out_.data() + out_pos_, n);
      out_pos_ += n;
      return n;
    }
    if (finished_) return 0;
    if (auto r = fill_next_chunk(); !r) return fail(std::move(r.error()));
  }
}

std::optional<EnvelopeError> SealStream::take_error() {
  std::optional<EnvelopeError> e = std::move(error_);
  error_.reset();
  return e;
}

SealStream begin_seal_stream(const SecretKey& key, ByteSource& source, std::uint64_t declared,
                             std::uint32_t chunk_bytes) {
  return SealStream(key, source, declared, chunk_bytes);
}

}  // namespace quillstow::envelope
