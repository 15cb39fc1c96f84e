// The program: GTK's window system, the application context built on its own thread, and the
// shell's run until the last window is gone. It reads no command-line arguments.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/memory_policy.hpp"
#include "shell/asset_table.hpp"
#include "shell/run.hpp"
#include "shell/webview/context.hpp"
#include "shell/webview/gtk_shell.hpp"

int main() {
  using namespace quillstow;
  // Before any thread starts: every heap the allocator makes afterwards follows it.
  (void)memory_policy::apply();
  std::optional<app::AppContext> context;
  app::GtkShell shell;
  app::RunOptions options;
  options.build_context = [&context, &shell]() -> std::expected<void, std::string> {
    auto built = app::generate_context(app::embedded_assets());
    if (!built) return std::unexpected(built.error());
    context = std::move(*built);
    shell.set_context(*context);
    return {};
  };
  // The origin is fixed by the build, so the channel knows it before the context thread runs.
  options.own_origin = std::string(app::development_build() ? app::development_server : app::asset_origin);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "[quillstow] building the application failed: cannot open the display %s\n",
                 display && *display ? display : "(DISPLAY is not set)");
    return 1;
  }
  const int code = app::run(shell, std::move(options));
  std::fflush(stdout);
  std::fflush(stderr);
  // Tasks may still be blocked on worker threads; the process ends without waiting for them.
  _exit(code);
}
