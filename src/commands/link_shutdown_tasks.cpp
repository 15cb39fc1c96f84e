#include "commands/link_shutdown_tasks.hpp"

#include <array>

#include "audit/audit_emit.hpp"
#include "commands/command_frame.hpp"
#include "dispatch/link_open.hpp"
#include "dispatch/notebook_state.hpp"
#include "json/codec.hpp"
#include "protocol/notebook_requests.hpp"

namespace quillstow::commands {
namespace {

constexpr std::string_view link_stream = "quillstow.link_interaction";
constexpr std::string_view open_failed = "open_failed";

// Only the link's scheme label is ever recorded, never the link.
std::expected<void, std::string> open_external_link(commands::Application& app, const std::string& href) {
  auto target = link_open::check_link(href);
  if (!target) {
    const std::string_view word = link_open::refusal_word(target.error());
    audit_emit::emit_failed(link_stream, "link_blocked",
                            {{"scheme", link_open::scheme_label(href)}, {"reason", word}});
    return std::unexpected(std::string(word));
  }
  // The opener's own message is dropped: it may quote the link.
  if (!commands::open_url(app, *target)) {
    audit_emit::emit_failed(link_stream, "link_open_failed", {{"scheme", link_open::scheme_label(*target)}});
    return std::unexpected(std::string(open_failed));
  }
  audit_emit::emit(link_stream, "link_opened", {{"scheme", link_open::scheme_label(*target)}});
  return {};
}

// Waits for every notebook command that arrived before it (saves queued behind a long backup
// among them), so the shutdown record never closes the notebook under an edit sent before quit.
// It answers whether a notebook was open to record.
std::expected<bool, std::string> record_shutdown(const NotebookArrivals::Turn& turn, NotebookHandle& handle,
                                                 const command_dto::RecordShutdownRequest& req) {
  turn.wait_for_earlier();
  return notebook_state::record_shutdown(handle, req);
}

// The page asks to quit and then refuses its own quit: the watchdog is disarmed at once, on the
// main thread, so it never fires while the page goes on.
std::expected<void, std::string> quit_gate_refused(QuitWatchdog& watchdog) {
  watchdog.armed.exchange(0, std::memory_order_seq_cst);
  return {};
}

using enum Arg;

constexpr std::array<Command, 3> link_shutdown_task_table{{
    {"open_external_link", on_worker<Takes<app, href>, no_record, open_external_link>},
    {"record_shutdown", on_worker<Takes<turn, handle, req>, command_dto::record_shutdown_request_codec,
                                  record_shutdown, json::boolean>},
    {"quit_gate_refused", in_place<Takes<watchdog>, no_record, quit_gate_refused>},
}};

}  // namespace

std::span<const Command> link_shutdown_tasks() { return link_shutdown_task_table; }

}  // namespace quillstow::commands
