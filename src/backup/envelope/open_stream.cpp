/*
 * Opens a sealed object as it arrives and passes the plaintext on. `write` gathers the nonce
 * prefix and then each sealed chunk in one buffer, and a chunk must authenticate before its
 * plaintext reaches the sink. The last chunk has a nonce of its own, so the caller has to finish
 * with `open_last_chunk`; an object cut off at a chunk boundary fails there. Until that call
 * succeeds, the sink may hold the beginning of an object that is incomplete.
 */
#include "backup/envelope/open_stream.hpp"

#include <algorithm>

namespace quillstow::envelope {

OpenStream::OpenStream(const SecretKey& key, std::uint32_t chunk_bytes, ByteSink& sink)
    : key_(key), chunk_bytes_(chunk_bytes), sink_(&sink) {
  // Room for one chunk and its tag, so the buffer need not be reallocated while it holds
  // plaintext, which would leave a copy in freed memory.
  in_.reserve(std::size_t{chunk_bytes} + kTagBytes);
}

OpenStream::~OpenStream() { wipe(in_); }

std::expected<std::size_t, IoError> OpenStream::fail(EnvelopeError e) {
  // The wipe has to come before `clear`, which would leave it an empty range to work on.
  wipe(in_);
  in_.clear();
  const IoError io = as_io_error(e);
  error_ = std::move(e);
  return std::unexpected(io);
}

std::expected<void, EnvelopeError> OpenStream::open_full_chunk() {
  // Index 0xFFFFFFFF is left to the last chunk, so the increment below cannot wrap to 0 and repeat
  // a nonce.
  if (next_index_ > kMaxNonLastIndex)
    return std::unexpected(EnvelopeError{EnvelopeError::Envelope{EnvelopeFault::CorruptObject}});
  if (!open_in_place(key_, chunk_nonce(prefix_, next_index_, false), in_))
    return std::unexpected(EnvelopeError{EnvelopeError::Envelope{EnvelopeFault::CorruptObject}});
  ++next_index_;
  written_ += chunk_bytes_;
  if (auto w = write_all(*sink_, ByteSpan(in_.data(), chunk_bytes_)); !w)
    return std::unexpected(EnvelopeError{EnvelopeError::Sink{w.error()}});
  in_.clear();
  return {};
}

std::expected<std::size_t, IoError> OpenStream::write(ByteSpan bytes) {
  if (error_) return std::unexpected(as_io_error(*error_));
  const std::size_t sealed_chunk = std::size_t{chunk_bytes_} + kTagBytes;
  std::size_t pos = 0;
  // With chunks of 4 bytes, 8 plaintext bytes are sealed as 19 + 20 + 20 = 59. Given in one write,
  // 19 bytes become the prefix, 20 fill the buffer, the next pass opens them as chunk 0, and the
  // final 20 wait for `open_last_chunk`.
  while (pos < bytes.size()) {
    if (!have_prefix_) {
      const std::size_t take = std::min(kPrefixBytes - in_.size(), bytes.size() - pos);
      in_.insert(in_.end(), bytes.begin() + pos, bytes.begin() + pos + take);
      pos += take;
      if (in_.size() == kPrefixBytes) {
        std::copy(in_.begin(), in_.end(), prefix_.begin());
        have_prefix_ = true;
        in_.clear();
      }
      continue;
    }
    // A full chunk with more bytes behind it is not the last one.
    if (in_.size() == sealed_chunk)
      if (auto r = open_full_chunk(); !r) return fail(std::move(r.error()));
    const std::size_t take = std::min(sealed_chunk - in_.size(), bytes.size() - pos);
    in_.insert(in_.end(), bytes.begin() + pos, bytes.begin() + pos + take);
    pos += take;
  }
  return bytes.size();
}

std::expected<std::uint64_t, EnvelopeError> open_last_chunk(OpenStream&& stream) {
  OpenStream s = std::move(stream);
  if (s.error_) return std::unexpected(*s.error_);
  const auto malformed = EnvelopeError{EnvelopeError::Envelope{EnvelopeFault::Malformed}};
  // Even an empty plaintext has one chunk, which is only a tag, so the shortest object that passes
  // is 19 + 16 = 35 bytes.
  if (!s.have_prefix_ || s.in_.size() < kTagBytes || s.in_.size() > std::size_t{s.chunk_bytes_} + kTagBytes)
    return std::unexpected(malformed);
  const bool opened = open_in_place(s.key_, chunk_nonce(s.prefix_, s.next_index_, true), s.in_);
  if (!opened) {
    wipe(s.in_);
    return std::unexpected(EnvelopeError{EnvelopeError::Envelope{EnvelopeFault::CorruptObject}});
  }
  const std::size_t plain = s.in_.size() - kTagBytes;
  // The sink's answer is held until the plaintext has been wiped.
  auto w = write_all(*s.sink_, ByteSpan(s.in_.data(), plain));
  wipe(s.in_);
  if (!w) return std::unexpected(EnvelopeError{EnvelopeError::Sink{w.error()}});
  return s.written_ + plain;
}

std::expected<std::string, EnvelopeFault> read_sealed_object(const SecretKey& key, std::uint32_t chunk_bytes,
                                                             ByteSpan sealed) {
  StringSink sink;
  OpenStream stream(key, chunk_bytes, sink);
  // The stream takes every byte of a write, so one write moves the whole object.
  if (!stream.write(sealed)) return std::unexpected(EnvelopeFault::CorruptObject);
  auto done = open_last_chunk(std::move(stream));
  if (!done) {
    // A StringSink takes all it is offered, so a Sink error does not arise here; the fallback
    // below covers the variant's other alternatives.
    if (const auto* e = std::get_if<EnvelopeError::Envelope>(&done.error().value))
      return std::unexpected(e->fault);
    return std::unexpected(EnvelopeFault::CorruptObject);
  }
  return sink.take();
}

}  // namespace quillstow::envelope
