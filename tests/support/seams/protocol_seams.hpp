// What tests may observe of the protocol module's secrets that the program never observes: a
// secret's buffer comes from the default memory resource, so a resource installed as the default
// sees each buffer as it is given back, after it has been zeroed.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory_resource>

namespace quillstow::test {

struct SecretTextSeam {
  using ReleaseObserver = void (*)(const char* data, std::size_t size);
  // Called with every secret buffer made from now on once it has been zeroed, just before it is
  // freed; null stops.
  static void observe_releases(ReleaseObserver observer) {
    static auto* observing = new ObservingResource;  // kept to the end: buffers may outlive any test
    observing->observer.store(observer);
    std::pmr::set_default_resource(observer ? observing : std::pmr::new_delete_resource());
  }

 private:
  struct ObservingResource final : std::pmr::memory_resource {
    std::atomic<ReleaseObserver> observer{nullptr};
    void* do_allocate(std::size_t bytes, std::size_t alignment) override {
      return std::pmr::new_delete_resource()->allocate(bytes, alignment);
    }
    void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
      if (ReleaseObserver observe = observer.load()) observe(static_cast<const char*>(p), bytes);
      std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
    }
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
      return this == &other;
    }
  };
};

}  // namespace quillstow::test
