/*
 * Wraps another transport so that callers work with plaintext while the inner one stores sealed
 * bytes. Writes pass through a seal stream and are announced under their sealed length; reads are
 * opened with the same data key and chunk size, either whole in memory or as a stream into the
 * caller's sink. Sizes from heads and listings are turned back into plaintext sizes. Reserved side
 * files pass through unchanged in both directions, and keys reach the inner transport as given.
 */
#include "backup/transport/envelope_transport.hpp"

#include <algorithm>

#include "backup/envelope/open_stream.hpp"
#include "backup/envelope/seal_stream.hpp"
#include "backup/envelope/sealed_object.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::envelope {

// Inverts `sealed_size` without reading the object: it works out the chunk count, takes off the
// prefix and one 16-byte tag per chunk, and gives nothing for a size no plaintext could produce.
std::optional<std::uint64_t> plaintext_size(std::uint64_t stored, std::uint32_t chunk_bytes) {
  if (stored < kMinSealedBytes) return std::nullopt;
  const std::uint64_t step = std::uint64_t{chunk_bytes} + 16;
  // Rounds up, with at least one chunk even for empty plaintext. With 65536-byte chunks the step
  // is 65552: 65552 bytes past the minimum still count as one chunk, 65553 as two.
  const std::uint64_t chunks = std::max<std::uint64_t>(1, (stored - kMinSealedBytes + step - 1) / step);
  const std::uint64_t tags = 16 * chunks;
  if (stored - kPrefixBytes < tags) return std::nullopt;
  const std::uint64_t plain = stored - kPrefixBytes - tags;
  // Sealing the answer again must give the same size. This turns away sizes the division lets
  // through, such as a full chunk followed by a few bytes too short to hold another chunk's data
  // and tag.
  if (sealed_size(plain, chunk_bytes) != stored) return std::nullopt;
  return plain;
}

// Binary search for the largest plaintext whose sealed form still fits `kMaxObjectBytes`. It
// relies on `sealed_size` never shrinking as the plaintext grows; `lo` stays a size that fits.
std::uint64_t max_plaintext(std::uint32_t chunk_bytes) {
  std::uint64_t lo = 0;
  std::uint64_t hi = backup::kMaxObjectBytes;
  while (lo < hi) {
    // Rounded up so that the range shrinks each time: with lo 4 and hi 5, mid is 5, while rounding
    // down would give 4 and could loop forever.
    const std::uint64_t mid = lo + (hi - lo + 1) / 2;
    if (sealed_size(mid, chunk_bytes) <= backup::kMaxObjectBytes)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

}  // namespace quillstow::envelope

namespace quillstow::backup {
namespace {

FileServiceError malformed(std::string_view key, std::uint64_t size) {
  return fse::BackupEncryptionObjectMalformed{std::string(key), size, envelope::kMinSealedBytes};
}

}  // namespace

// The name key is derived from the data key, so the same data key leads to the same object names.
// Both local key copies are wiped once the context has been made.
NamingContext EnvelopeTransport::object_naming() const {
  SecretKey32 data{};
  std::copy(data_key_.bytes().begin(), data_key_.bytes().end(), data.begin());
  SecretKey32 name_key = naming::derive_object_name_key(data);
  NamingContext context = NamingContext::keyed(name_key);
  envelope::wipe(std::span<std::uint8_t>(data));
  envelope::wipe(std::span<std::uint8_t>(name_key));
  return context;
}

EnvelopeTransport::EnvelopeTransport(std::unique_ptr<BackupTransport> inner,
                                     const envelope::SecretKey& data_key, std::uint32_t chunk_bytes)
    : inner_(std::move(inner)),
      data_key_(data_key),
      chunk_bytes_(chunk_bytes),
      max_plaintext_(envelope::max_plaintext(chunk_bytes)) {}

std::expected<std::string, FileServiceError> EnvelopeTransport::get_object(std::string_view key) {
  auto sealed = inner_->get_object(key);
  if (!sealed || is_reserved_name(key)) return sealed;
  auto plain = envelope::read_sealed_object(data_key_, chunk_bytes_, as_bytes(*sealed));
  if (!plain) {
    // A malformed object is reported with its stored size, which the general mapping from fault to
    // error is not given.
    if (plain.error() == EnvelopeFault::Malformed) return std::unexpected(malformed(key, sealed->size()));
    return std::unexpected(envelope::envelope_kind_error(plain.error(), key));
  }
  return std::move(*plain);
}

std::expected<std::string, FileServiceError> EnvelopeTransport::get_record(std::string_view key,
                                                                           std::uint64_t limit) {
  if (is_reserved_name(key)) return inner_->get_record(key, limit);
  // The caller's limit counts plaintext, so the inner read gets its sealed equivalent: 1048576
  // bytes in 65536-byte chunks add 16 tags, 256 bytes, and the prefix. The cap at `max_plaintext_`
  // keeps that equivalent within the object limit.
  auto sealed = inner_->get_record(key, envelope::sealed_size(std::min(limit, max_plaintext_), chunk_bytes_));
  if (!sealed) {
    if (const auto* big = sealed.error().get_if<fse::DestinationObjectTooLarge>())
      return std::unexpected(fse::DestinationObjectTooLarge{big->size, limit});
    return std::unexpected(sealed.error());
  }
  auto plain = envelope::read_sealed_object(data_key_, chunk_bytes_, as_bytes(*sealed));
  if (!plain) {
    if (plain.error() == EnvelopeFault::Malformed) return std::unexpected(malformed(key, sealed->size()));
    return std::unexpected(envelope::envelope_kind_error(plain.error(), key));
  }
  return std::move(*plain);
}

std::expected<void, FileServiceError> EnvelopeTransport::put_object(std::string_view key,
                                                                    std::string_view bytes) {
  if (is_reserved_name(key)) return inner_->put_object(key, bytes);
  if (bytes.size() > max_plaintext_)
    return std::unexpected(fse::DestinationObjectTooLarge{bytes.size(), max_plaintext_});
  SpanSource source(bytes);
  auto stream = envelope::begin_seal_stream(data_key_, source, bytes.size(), chunk_bytes_);
  // Sized exactly in advance, so `read_full` must fill the whole buffer; nothing is sent until
  // sealing has succeeded.
  std::string sealed(envelope::sealed_size(bytes.size(), chunk_bytes_), '\0');
  auto filled = read_full(stream, {reinterpret_cast<std::uint8_t*>(sealed.data()), sealed.size()});
  if (auto e = stream.take_error()) return std::unexpected(envelope::stream_failure_error(*e, key));
  if (!filled)
    return std::unexpected(fse::BackupIo{"write", std::string(io_kind_description(filled.error()))});
  return inner_->put_object(key, sealed);
}

// Shared path of both streaming writes. `write` is called at most once, with the source itself for
// a reserved name or with the seal stream and the sealed length otherwise; too long a plaintext is
// refused before the source is read.
template <typename Write>
auto EnvelopeTransport::write_sealed(std::string_view key, ByteSource& source, std::uint64_t length,
                                     Write write) -> decltype(write(key, source, length)) {
  if (is_reserved_name(key)) return write(key, source, length);
  if (length > max_plaintext_) return std::unexpected(fse::DestinationObjectTooLarge{length, max_plaintext_});
  auto stream = envelope::begin_seal_stream(data_key_, source, length, chunk_bytes_);
  auto stored = write(key, stream, envelope::sealed_size(length, chunk_bytes_));
  // The stream knows why it stopped; whatever the inner transport made of that is secondary.
  if (auto e = stream.take_error()) return std::unexpected(envelope::stream_failure_error(*e, key));
  return stored;
}

std::expected<void, FileServiceError> EnvelopeTransport::put_object_from_file(std::string_view key,
                                                                              ByteSource& source,
                                                                              std::uint64_t length) {
  return write_sealed(key, source, length, [this](std::string_view k, ByteSource& s, std::uint64_t n) {
    return inner_->put_object_from_file(k, s, n);
  });
}

std::expected<ContentWrite, FileServiceError> EnvelopeTransport::put_content_object(
    std::string_view key, ByteSource& source, std::uint64_t length, const ContentCheck& check) {
  return write_sealed(key, source, length,
                      [this, &check](std::string_view k, ByteSource& s, std::uint64_t n) {
                        // `n` is the sealed length, to match the size the inner transport stores,
                        // while `check` still carries the plaintext digest.
                        return inner_->put_content_object(k, s, n, check);
                      });
}

std::expected<std::uint64_t, FileServiceError> EnvelopeTransport::get_object_to(std::string_view key,
                                                                                ByteSink& sink) {
  if (is_reserved_name(key)) return inner_->get_object_to(key, sink);
  envelope::OpenStream stream(data_key_, chunk_bytes_, sink);
  auto copied = inner_->get_object_to(key, stream);
  // The order matters: a fault in opening makes the inner copy fail as well, and the stream's own
  // error names the real cause.
  if (const auto& e = stream.error()) return std::unexpected(envelope::stream_failure_error(*e, key));
  if (!copied) return std::unexpected(copied.error());
  // The last chunk can be opened only once the inner copy has ended. The total answered is
  // plaintext bytes, whereas `copied` counts sealed ones.
  auto total = envelope::open_last_chunk(std::move(stream));
  if (!total) return std::unexpected(envelope::stream_failure_error(total.error(), key));
  return *total;
}

// Only the size is converted; a `sha256` in the meta remains the digest of the stored, sealed
// bytes.
std::expected<ObjectMeta, FileServiceError> EnvelopeTransport::to_plaintext(ObjectMeta meta) const {
  auto plain = plaintext_size(meta.size);
  if (!plain) return std::unexpected(malformed(meta.key, meta.size));
  meta.size = *plain;
  return meta;
}

std::expected<std::optional<ObjectMeta>, FileServiceError> EnvelopeTransport::head_object(
    std::string_view key) {
  auto meta = inner_->head_object(key);
  if (!meta || !*meta || is_reserved_name(key)) return meta;
  auto plain = to_plaintext(std::move(**meta));
  if (!plain) return std::unexpected(plain.error());
  return std::move(*plain);
}

std::expected<std::vector<ObjectMeta>, FileServiceError> EnvelopeTransport::list_objects(
    std::string_view prefix) {
  auto listed = inner_->list_objects(prefix);
  if (!listed) return listed;
  for (ObjectMeta& meta : *listed) {
    // Side files are stored unsealed, so their sizes are already right and could be too small to
    // pass as sealed.
    if (is_reserved_name(meta.key)) continue;
    auto plain = to_plaintext(std::move(meta));
    // One object of an impossible size fails the whole listing rather than being left out of it.
    if (!plain) return std::unexpected(plain.error());
    meta = std::move(*plain);
  }
  return listed;
}

}  // namespace quillstow::backup
