// A transport for upload tests: hands every call to another one, lets as many puts run at once as
// it is told, and counts the puts of notebook files in flight. With `meet`, the first such put
// waits until a second one is in flight beside it, so that a run that can send side by side is
// seen doing so.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "forwarding_transport.hpp"

namespace quillstow::test {

class CountingTransport final : public ForwardingTransport {
 public:
  CountingTransport(backup::BackupTransport& inner, std::size_t workers, bool meet)
      : ForwardingTransport(inner), workers_(workers), meet_(meet) {}

  // The most notebook-file puts seen in flight at once.
  int most_in_flight() const {
    std::lock_guard lock(mutex_);
    return most_;
  }
  // Whether two were ever in flight at once.
  bool met() const { return most_in_flight() >= 2; }

  std::size_t put_workers() const override { return workers_; }
  std::expected<void, FileServiceError> put_object(std::string_view key, std::string_view bytes) override {
    const Visit visit(*this, key);
    return ForwardingTransport::put_object(key, bytes);
  }
  std::expected<void, FileServiceError> put_object_from_file(std::string_view key, ByteSource& source,
                                                             std::uint64_t length) override {
    const Visit visit(*this, key);
    return ForwardingTransport::put_object_from_file(key, source, length);
  }
  std::expected<backup::ContentWrite, FileServiceError> put_content_object(
      std::string_view key, ByteSource& source, std::uint64_t length,
      const backup::ContentCheck& check) override {
    const Visit visit(*this, key);
    return ForwardingTransport::put_content_object(key, source, length, check);
  }

 private:
  // A put of a notebook file, counted in flight while it lasts.
  struct Visit {
    CountingTransport& t;
    bool counted;
    Visit(CountingTransport& transport, std::string_view key)
        : t(transport), counted(key.starts_with("blobs/") || key.starts_with("attachments/")) {
      if (!counted) return;
      std::unique_lock lock(t.mutex_);
      ++t.in_flight_;
      t.most_ = std::max(t.most_, t.in_flight_);
      t.changed_.notify_all();
      if (!t.meet_ || t.waited_) return;
      t.waited_ = true;
      // Only a guard against a run that never sends two at once: the wait ends on the event.
      t.changed_.wait_for(lock, std::chrono::seconds(60), [this] { return t.most_ >= 2; });
    }
    ~Visit() {
      if (!counted) return;
      std::lock_guard lock(t.mutex_);
      --t.in_flight_;
    }
  };

  std::size_t workers_;
  bool meet_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int in_flight_ = 0;
  int most_ = 0;
  bool waited_ = false;
};

}  // namespace quillstow::test
