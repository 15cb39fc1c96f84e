// What a command task needs of the running application: managed state by type, the runtime, the
// application data folder, the native file dialog and the link opener. The shell implements it.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "base/runtime.hpp"

namespace quillstow::commands {

// A named set of file extensions the dialog offers to show.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogOptions {
  enum class Kind { open, save };
  Kind kind = Kind::open;
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;  // save dialogs
  std::vector<DialogFilter> filters;
};

class Application {
 public:
  virtual ~Application() = default;
  // The managed object of that type, or null when none is managed.
  virtual void* find_state(std::type_index type) = 0;
  virtual runtime::Runtime& runtime() = 0;
  // The application data folder; none when it could not be resolved.
  virtual std::optional<std::filesystem::path> app_data_dir() = 0;
  // Shows the native dialog on the main thread and blocks the calling (worker) thread until the
  // user answers: the chosen paths, or none when cancelled.
  virtual std::optional<std::vector<std::filesystem::path>> open_file_dialog(
      const DialogOptions& options) = 0;
  // Opens a link with the desktop's handler; the failure text otherwise.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
};

// The application handle a task takes as `app`: a counted reference.
using AppHandle = std::shared_ptr<Application>;

template <class T>
T* state(Application& app) {
  return static_cast<T*>(app.find_state(std::type_index(typeid(T))));
}

inline std::optional<std::filesystem::path> app_data_dir(Application& app) { return app.app_data_dir(); }

inline std::optional<std::vector<std::filesystem::path>> open_file_dialog(Application& app,
                                                                          const DialogOptions& options) {
  return app.open_file_dialog(options);
}

inline std::expected<void, std::string> open_url(Application& app, std::string_view url) {
  return app.open_url(url);
}

// The desktop's link launchers tried in turn (`xdg-open` first), each run directly with the URL as
// its one argument, never through a shell. Success when one of them started and exited with 0.
std::expected<void, std::string> launch_url(std::string_view url);

}  // namespace quillstow::commands
