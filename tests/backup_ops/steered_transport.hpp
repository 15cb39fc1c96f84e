// A transport that hands every call to another one (borrowed) and lets a lease test step in:
// fail reads of ".lease", change ".lease" right after it was read, hold an upload while the test
// moves the clock, hear each write of the lease, and hold a delete.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forwarding_transport.hpp"

namespace quillstow::test {

class SteeredTransport final : public ForwardingTransport {
 public:
  explicit SteeredTransport(backup::BackupTransport& inner) : ForwardingTransport(inner) {}

  // Asked before each read of ".lease"; an error it returns is the read's answer.
  std::function<std::optional<FileServiceError>()> fail_lease_read;
  // Called after each read of ".lease" that answered.
  std::function<void()> after_lease_read;
  // Called inside each upload of a file (a content-named object, or a streamed one other than a
  // manifest), before its bytes go.
  std::function<void(std::string_view key)> during_upload;
  // Called after each write of ".lease" that succeeded (a plain put: a renewal or a refresh).
  std::function<void()> after_lease_put;
  // Called before each delete, with its key.
  std::function<void(std::string_view key)> before_delete;

  // "delete .lease", "create .lease", "put .lease", "put_from <key>", "put_content <key>",
  // "delete <key>": the calls that may change the destination, in order.
  std::vector<std::string> changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
  }

  std::expected<std::string, FileServiceError> get_object(std::string_view key) override {
    if (auto e = lease_read_failure(key)) return std::unexpected(*e);
    auto r = ForwardingTransport::get_object(key);
    after_read(key);
    return r;
  }
  std::expected<std::string, FileServiceError> get_record(std::string_view key,
                                                          std::uint64_t limit) override {
    if (auto e = lease_read_failure(key)) return std::unexpected(*e);
    auto r = ForwardingTransport::get_record(key, limit);
    after_read(key);
    return r;
  }
  std::expected<void, FileServiceError> put_object(std::string_view key, std::string_view bytes) override {
    note("put ", key);
    auto r = ForwardingTransport::put_object(key, bytes);
    if (r && key == ".lease" && after_lease_put) after_lease_put();
    return r;
  }
  std::expected<backup::ExclusiveCreate, FileServiceError> create_object_exclusive(
      std::string_view key, std::string_view bytes) override {
    note("create ", key);
    return ForwardingTransport::create_object_exclusive(key, bytes);
  }
  std::expected<void, FileServiceError> put_object_from_file(std::string_view key, ByteSource& source,
                                                             std::uint64_t length) override {
    note("put_from ", key);
    if (during_upload && !key.ends_with("manifest.json")) during_upload(key);
    return ForwardingTransport::put_object_from_file(key, source, length);
  }
  std::expected<backup::ContentWrite, FileServiceError> put_content_object(
      std::string_view key, ByteSource& source, std::uint64_t length,
      const backup::ContentCheck& check) override {
    note("put_content ", key);
    if (during_upload) during_upload(key);
    return ForwardingTransport::put_content_object(key, source, length, check);
  }
  std::expected<void, FileServiceError> delete_object(std::string_view key) override {
    note("delete ", key);
    if (before_delete) before_delete(key);
    return ForwardingTransport::delete_object(key);
  }
  std::expected<std::uint64_t, FileServiceError> get_object_to(std::string_view key,
                                                               ByteSink& sink) override {
    if (auto e = lease_read_failure(key)) return std::unexpected(*e);
    return ForwardingTransport::get_object_to(key, sink);
  }

 private:
  std::optional<FileServiceError> lease_read_failure(std::string_view key) {
    if (key != ".lease" || !fail_lease_read) return std::nullopt;
    std::lock_guard lock(hook_mutex_);
    return fail_lease_read();
  }
  void after_read(std::string_view key) {
    if (key != ".lease" || !after_lease_read) return;
    std::lock_guard lock(hook_mutex_);
    after_lease_read();
  }
  void note(std::string_view what, std::string_view key) {
    std::lock_guard lock(mutex_);
    changes_.push_back(std::string(what) + std::string(key));
  }

  mutable std::mutex mutex_;
  std::mutex hook_mutex_;  // the hooks run one at a time (the lease keeper reads beside the run)
  std::vector<std::string> changes_;
};

}  // namespace quillstow::test
