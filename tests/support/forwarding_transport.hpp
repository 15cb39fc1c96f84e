// The base of the test and benchmark wrappers of a transport: hands every call of the transport
// interface to an inner transport (borrowed, or owned), so that a wrapper overrides only the
// calls it watches or changes and never falls back on the interface's own defaults unawares.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/transport/backup_transport.hpp"

namespace quillstow::test {

class ForwardingTransport : public backup::BackupTransport {
 public:
  explicit ForwardingTransport(backup::BackupTransport& inner) : inner_(inner) {}
  explicit ForwardingTransport(std::unique_ptr<backup::BackupTransport> owned)
      : owned_(std::move(owned)), inner_(*owned_) {}

  std::expected<std::string, FileServiceError> get_object(std::string_view key) override {
    return inner_.get_object(key);
  }
  std::expected<void, FileServiceError> put_object(std::string_view key, std::string_view bytes) override {
    return inner_.put_object(key, bytes);
  }
  std::expected<void, FileServiceError> put_object_from_file(std::string_view key, ByteSource& source,
                                                             std::uint64_t length) override {
    return inner_.put_object_from_file(key, source, length);
  }
  std::expected<backup::ExclusiveCreate, FileServiceError> create_object_exclusive(
      std::string_view key, std::string_view bytes) override {
    return inner_.create_object_exclusive(key, bytes);
  }
  std::expected<backup::ContentWrite, FileServiceError> put_content_object(
      std::string_view key, ByteSource& source, std::uint64_t length,
      const backup::ContentCheck& check) override {
    return inner_.put_content_object(key, source, length, check);
  }
  std::expected<std::optional<backup::ObjectMeta>, FileServiceError> head_object(
      std::string_view key) override {
    return inner_.head_object(key);
  }
  std::expected<std::vector<backup::ObjectMeta>, FileServiceError> list_objects(
      std::string_view prefix) override {
    return inner_.list_objects(prefix);
  }
  std::expected<void, FileServiceError> delete_object(std::string_view key) override {
    return inner_.delete_object(key);
  }
  std::expected<std::uint64_t, FileServiceError> get_object_to(std::string_view key,
                                                               ByteSink& sink) override {
    return inner_.get_object_to(key, sink);
  }
  std::expected<std::string, FileServiceError> get_record(std::string_view key,
                                                          std::uint64_t limit) override {
    return inner_.get_record(key, limit);
  }
  // `get_versioned_record` is left to the interface's default on purpose: it reads through this
  // wrapper's own `get_record` (where wrappers watch or change reads) and names the bytes by their
  // SHA-256, which a transport that versions otherwise (the object store) answers `Unsupported`.
  std::expected<backup::ConditionalChange, FileServiceError> put_object_if(
      std::string_view key, std::string_view bytes, std::string_view version) override {
    return inner_.put_object_if(key, bytes, version);
  }
  std::expected<backup::ConditionalChange, FileServiceError> delete_object_if(
      std::string_view key, std::string_view version) override {
    return inner_.delete_object_if(key, version);
  }
  std::string destination_id() const override { return inner_.destination_id(); }
  void set_destination_id(std::string destination_id) override {
    inner_.set_destination_id(std::move(destination_id));
  }
  std::string place() const override { return inner_.place(); }
  void set_place(std::string place) override { inner_.set_place(std::move(place)); }
  backup::RunBinding* run_binding() override { return inner_.run_binding(); }
  std::expected<std::optional<std::uint64_t>, FileServiceError> available_space() override {
    return inner_.available_space();
  }
  void reservation_step() override { inner_.reservation_step(); }
  std::size_t put_workers() const override { return inner_.put_workers(); }
  std::vector<std::string> take_passed_over() override { return inner_.take_passed_over(); }

 protected:
  backup::BackupTransport& inner() { return inner_; }
  const backup::BackupTransport& inner() const { return inner_; }

 private:
  std::unique_ptr<backup::BackupTransport> owned_;  // set when the wrapper owns its inner transport
  backup::BackupTransport& inner_;
};

}  // namespace quillstow::test
