// The encrypting transport: any transport seen through the destination's data key, sealing
// bodies on the way in, opening them on the way out and reporting plaintext sizes; side files
// pass through untouched.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/envelope/secret_key.hpp"
#include "backup/envelope/stream_failure_error.hpp"
#include "backup/format/naming.hpp"
#include "backup/transport/backup_transport.hpp"

namespace quillstow::envelope {

// The smallest sealed object: a nonce prefix and one empty chunk's tag.
inline constexpr std::uint64_t kMinSealedBytes = 35;

// The plaintext size of a stored object of `stored` bytes sealed in chunks of `chunk_bytes`, or
// nothing when no sealed object has that size.
std::optional<std::uint64_t> plaintext_size(std::uint64_t stored, std::uint32_t chunk_bytes);

// The largest plaintext whose sealed form fits the 2 GiB object limit.
std::uint64_t max_plaintext(std::uint32_t chunk_bytes);

}  // namespace quillstow::envelope

namespace quillstow::backup {

class EnvelopeTransport final : public BackupTransport {
 public:
  // `chunk_bytes` comes from a checked declaration: a power of two from 64 KiB to 16 MiB.
  EnvelopeTransport(std::unique_ptr<BackupTransport> inner, const envelope::SecretKey& data_key,
                    std::uint32_t chunk_bytes);

  // Sealing keeps no state between objects: the view allows what its inner transport allows.
  std::size_t put_workers() const override { return inner_->put_workers(); }
  std::expected<std::string, FileServiceError> get_object(std::string_view key) override;
  std::expected<void, FileServiceError> put_object(std::string_view key, std::string_view bytes) override;
  // Side files are stored unsealed, so only they can be created exclusively through the view.
  std::expected<ExclusiveCreate, FileServiceError> create_object_exclusive(std::string_view key,
                                                                           std::string_view bytes) override {
    if (!is_reserved_name(key)) return ExclusiveCreate::Unsupported;
    return inner_->create_object_exclusive(key, bytes);
  }
  std::expected<void, FileServiceError> put_object_from_file(std::string_view key, ByteSource& source,
                                                             std::uint64_t length) override;
  // Side files are stored unsealed, so only they are read with their version and changed
  // conditionally through the view.
  std::expected<VersionedRecord, FileServiceError> get_versioned_record(std::string_view key,
                                                                        std::uint64_t limit) override {
    if (!is_reserved_name(key)) return BackupTransport::get_versioned_record(key, limit);
    return inner_->get_versioned_record(key, limit);
  }
  std::expected<ConditionalChange, FileServiceError> put_object_if(std::string_view key,
                                                                   std::string_view bytes,
                                                                   std::string_view version) override {
    if (!is_reserved_name(key)) return ConditionalChange::Unsupported;
    return inner_->put_object_if(key, bytes, version);
  }
  std::expected<ConditionalChange, FileServiceError> delete_object_if(std::string_view key,
                                                                      std::string_view version) override {
    if (!is_reserved_name(key)) return ConditionalChange::Unsupported;
    return inner_->delete_object_if(key, version);
  }
  // Sealed on the way, judged by the plaintext: the source checks the plaintext digest, and an
  // object of exactly the sealed size of `length` plaintext bytes is present when the check,
  // reading it back through this view, finds every chunk's tag and the plaintext digest right.
  std::expected<ContentWrite, FileServiceError> put_content_object(std::string_view key, ByteSource& source,
                                                                   std::uint64_t length,
                                                                   const ContentCheck& check) override;
  std::expected<std::optional<ObjectMeta>, FileServiceError> head_object(std::string_view key) override;
  std::expected<std::vector<ObjectMeta>, FileServiceError> list_objects(std::string_view prefix) override;
  std::expected<void, FileServiceError> delete_object(std::string_view key) override {
    return inner_->delete_object(key);
  }
  std::expected<std::uint64_t, FileServiceError> get_object_to(std::string_view key, ByteSink& sink) override;
  std::expected<std::string, FileServiceError> get_record(std::string_view key, std::uint64_t limit) override;
  std::string destination_id() const override { return inner_->destination_id(); }
  void set_destination_id(std::string destination_id) override {
    inner_->set_destination_id(std::move(destination_id));
  }
  std::string place() const override { return inner_->place(); }
  void set_place(std::string place) override { inner_->set_place(std::move(place)); }
  RunBinding* run_binding() override { return inner_->run_binding(); }
  std::vector<std::string> take_passed_over() override { return inner_->take_passed_over(); }
  std::expected<std::optional<std::uint64_t>, FileServiceError> available_space() override {
    return inner_->available_space();
  }
  void reservation_step() override { inner_->reservation_step(); }

  // Keyed object names, from the object-name key derived from the data key.
  NamingContext object_naming() const;

  // The wrapped transport, for its own operations (free space, reservation).
  BackupTransport& inner() { return *inner_; }
  const BackupTransport& inner() const { return *inner_; }
  std::uint32_t chunk_bytes() const { return chunk_bytes_; }

  std::optional<std::uint64_t> plaintext_size(std::uint64_t stored) const {
    return envelope::plaintext_size(stored, chunk_bytes_);
  }
  std::uint64_t max_plaintext() const { return max_plaintext_; }

 private:
  // The object's size as the caller sees it, or `BackupEncryptionObjectMalformed`.
  std::expected<ObjectMeta, FileServiceError> to_plaintext(ObjectMeta meta) const;
  // Hands `write` (one of the inner transport's streamed writes) `source` sealed on its way, as
  // its sealed size; a side file goes to `write` unsealed.
  template <typename Write>
  auto write_sealed(std::string_view key, ByteSource& source, std::uint64_t length, Write write)
      -> decltype(write(key, source, length));

  std::unique_ptr<BackupTransport> inner_;
  envelope::SecretKey data_key_;
  std::uint32_t chunk_bytes_;
  std::uint64_t max_plaintext_;
};

}  // namespace quillstow::backup
