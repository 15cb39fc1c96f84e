// A transport that hands every call to another one (borrowed) and lets a test step in: fail a
// chosen get, change the destination right after a put, or count what was asked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "forwarding_transport.hpp"

namespace quillstow::test {

class HookedTransport final : public ForwardingTransport {
 public:
  explicit HookedTransport(backup::BackupTransport& inner) : ForwardingTransport(inner) {}

  // Asked before each get; an error it returns is the get's answer.
  std::function<std::optional<FileServiceError>(std::string_view key)> before_get;
  // Called after each put that succeeded.
  std::function<void(std::string_view key)> after_put;
  // May reorder or change what a listing answers.
  std::function<void(std::vector<backup::ObjectMeta>&)> edit_list;

  // Every call, in order: "get k", "put k", "head k", "list p", "delete k", "get_to k", "put_from k".
  // Shared, so that a test can read it after an operation that took the transport over has
  // released it.
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();

  std::expected<std::string, FileServiceError> get_object(std::string_view key) override {
    record_call("get " + std::string(key));
    if (before_get)
      if (auto e = before_get(key)) return std::unexpected(*e);
    return ForwardingTransport::get_object(key);
  }
  // A record read counts as a get, and the same hook may answer it.
  std::expected<std::string, FileServiceError> get_record(std::string_view key,
                                                          std::uint64_t limit) override {
    record_call("get " + std::string(key));
    if (before_get)
      if (auto e = before_get(key)) return std::unexpected(*e);
    return ForwardingTransport::get_record(key, limit);
  }
  std::expected<void, FileServiceError> put_object(std::string_view key, std::string_view bytes) override {
    record_call("put " + std::string(key));
    auto r = ForwardingTransport::put_object(key, bytes);
    if (r && after_put) after_put(key);
    return r;
  }
  std::expected<backup::ExclusiveCreate, FileServiceError> create_object_exclusive(
      std::string_view key, std::string_view bytes) override {
    record_call("create " + std::string(key));
    auto r = ForwardingTransport::create_object_exclusive(key, bytes);
    if (r && *r == backup::ExclusiveCreate::Created && after_put) after_put(key);
    return r;
  }
  std::expected<void, FileServiceError> put_object_from_file(std::string_view key, ByteSource& source,
                                                             std::uint64_t length) override {
    // A manifest (and its draft) is stored as a stream but is a record put all the same: logged
    // as a put, and the same hook follows it.
    if (key.ends_with("manifest.json") || key.ends_with("manifest.draft.json")) {
      record_call("put " + std::string(key));
      auto r = ForwardingTransport::put_object_from_file(key, source, length);
      if (r && after_put) after_put(key);
      return r;
    }
    record_call("put_from " + std::string(key));
    return ForwardingTransport::put_object_from_file(key, source, length);
  }
  std::expected<std::optional<backup::ObjectMeta>, FileServiceError> head_object(
      std::string_view key) override {
    record_call("head " + std::string(key));
    return ForwardingTransport::head_object(key);
  }
  std::expected<std::vector<backup::ObjectMeta>, FileServiceError> list_objects(
      std::string_view prefix) override {
    record_call("list " + std::string(prefix));
    auto listed = ForwardingTransport::list_objects(prefix);
    if (listed && edit_list) edit_list(*listed);
    return listed;
  }
  std::expected<void, FileServiceError> delete_object(std::string_view key) override {
    record_call("delete " + std::string(key));
    return ForwardingTransport::delete_object(key);
  }
  std::expected<std::uint64_t, FileServiceError> get_object_to(std::string_view key,
                                                               ByteSink& sink) override {
    // A manifest is read as a stream but is a record read all the same: logged as a get, and the
    // same hook may answer it.
    if (key.ends_with("manifest.json")) {
      record_call("get " + std::string(key));
      if (before_get)
        if (auto e = before_get(key)) return std::unexpected(*e);
      return ForwardingTransport::get_object_to(key, sink);
    }
    record_call("get_to " + std::string(key));
    return ForwardingTransport::get_object_to(key, sink);
  }
  // A content-named object is written here as a look and, unless one of its size is there, a
  // streamed put, each logged and hooked as above (the transport below is not asked for its own
  // write-once path).
  std::expected<backup::ContentWrite, FileServiceError> put_content_object(
      std::string_view key, ByteSource& source, std::uint64_t length,
      const backup::ContentCheck& check) override {
    return backup::BackupTransport::put_content_object(key, source, length, check);
  }
  // One call at a time: the hooks a test sets and the order of `calls` rely on it.
  std::size_t put_workers() const override { return 1; }

 private:
  // Verify and restore ask for objects from several workers at once.
  void record_call(std::string call) {
    std::lock_guard lock(*calls_mutex_);
    calls->push_back(std::move(call));
  }
  std::shared_ptr<std::mutex> calls_mutex_ = std::make_shared<std::mutex>();
};

}  // namespace quillstow::test
