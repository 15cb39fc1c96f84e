// SealStream: a byte source that reads plaintext of a declared length from another source and
// yields the sealed object, one chunk in memory at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "backup/envelope/envelope_error.hpp"
#include "backup/envelope/sealed_object.hpp"
#include "backup/envelope/secret_key.hpp"
#include "backup/format/byte_stream.hpp"

namespace quillstow::envelope {

class SealStream final : public ByteSource {
 public:
  SealStream(const SecretKey& key, ByteSource& source, std::uint64_t declared, std::uint32_t chunk_bytes);
  SealStream(SealStream&&) noexcept = default;
  SealStream& operator=(SealStream&&) = delete;
  ~SealStream() override;

  // Sealed bytes into `buf`; 0 once the whole object has been delivered. A failure answers an
  // "InvalidData" error and keeps the EnvelopeError for `take_error`.
  std::expected<std::size_t, IoError> read(MutableByteSpan buf) override;
  // The error kept by the last failure, if any; the slot is emptied.
  std::optional<EnvelopeError> take_error();

 private:
  std::expected<void, EnvelopeError> fill_next_chunk();
  std::expected<std::size_t, IoError> fail(EnvelopeError e);

  SecretKey key_;
  NoncePrefix prefix_{};
  std::uint32_t chunk_bytes_;
  ByteSource* source_;
  std::uint64_t declared_;
  std::uint64_t unread_;
  std::uint32_t next_index_ = 0;
  std::vector<std::uint8_t> out_;  // capacity c + 16
  std::size_t out_len_ = 0;
  std::size_t out_pos_ = 0;
  bool last_done_ = false;
  bool finished_ = false;
  bool failed_ = false;
  std::optional<EnvelopeError> error_;
  std::optional<IoError> io_error_;  // answered again by reads after a failure
};

// A stream over `source` (borrowed) that seals `declared` bytes in chunks of `chunk_bytes`; the
// fresh 19-byte nonce prefix is the first thing it delivers.
SealStream begin_seal_stream(const SecretKey& key, ByteSource& source, std::uint64_t declared,
                             std::uint32_t chunk_bytes);

}  // namespace quillstow::envelope
