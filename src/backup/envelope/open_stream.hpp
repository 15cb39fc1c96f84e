// OpenStream: a byte sink that takes a sealed object in writes of any size and passes its
// plaintext on to another sink, one chunk in memory at a time; and the whole-object opener.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "backup/envelope/envelope_error.hpp"
#include "backup/envelope/sealed_object.hpp"
#include "backup/envelope/secret_key.hpp"
#include "backup/format/byte_stream.hpp"

namespace quillstow::envelope {

class OpenStream final : public ByteSink {
 public:
  // Empty buffers over `sink` (borrowed).
  OpenStream(const SecretKey& key, std::uint32_t chunk_bytes, ByteSink& sink);
  OpenStream(OpenStream&&) noexcept = default;
  OpenStream& operator=(OpenStream&&) = delete;
  ~OpenStream() override;

  // Takes every byte. A full chunk is opened only once a further byte shows it is not the
  // last; the last is opened by `open_last_chunk`. A failure answers "InvalidData" and keeps
  // the EnvelopeError.
  std::expected<std::size_t, IoError> write(ByteSpan bytes) override;
  // The failure the stream has met, if any: a writer whose own write failed asks it whether
  // the stream was the cause.
  const std::optional<EnvelopeError>& error() const { return error_; }

 private:
  friend std::expected<std::uint64_t, EnvelopeError> open_last_chunk(OpenStream&& stream);

  std::expected<void, EnvelopeError> open_full_chunk();
  std::expected<std::size_t, IoError> fail(EnvelopeError e);

  SecretKey key_;
  std::uint32_t chunk_bytes_;
  ByteSink* sink_;
  std::vector<std::uint8_t> in_;  // capacity c + 16; chunks are opened in place in it
  NoncePrefix prefix_{};
  bool have_prefix_ = false;
  std::uint32_t next_index_ = 0;
  std::uint64_t written_ = 0;
  std::optional<EnvelopeError> error_;
};

// Opens what is left as the last chunk and answers the total plaintext count written to the
// sink; the first error the stream met, if any, instead.
std::expected<std::uint64_t, EnvelopeError> open_last_chunk(OpenStream&& stream);

// Opens a whole sealed object held in memory.
std::expected<std::string, EnvelopeFault> read_sealed_object(const SecretKey& key, std::uint32_t chunk_bytes,
                                                             ByteSpan sealed);

}  // namespace quillstow::envelope
