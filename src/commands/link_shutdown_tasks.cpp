#include "commands/link_shutdown_tasks.hpp"

#include <array>

#include "audit/audit_emit.hpp"
#include "dispatch/link_open.hpp"
#include "dispatch/notebook_state.hpp"
#include "protocol/notebook_requests.hpp"

namespace quillstow::commands {
namespace {

using command_dto::decode_argument;

constexpr std::string_view link_stream = "quillstow.link_interaction";
constexpr std::string_view open_failed = "open_failed";

// Only the link's scheme label is ever recorded, never the link.
void open_external_link(shell::Application& app, Request request) {
  auto href = decode_argument(request.payload, key_of(Arg::href), request.name, command_dto::decode_text);
  if (!href) return request.reply.fail(href.error());
  auto target = link_open::check_link(*href);
  if (!target) {
    const std::string_view word = link_open::refusal_word(target.error());
    audit_emit::emit_failed(link_stream, "link_blocked",
                            {{"scheme", link_open::scheme_label(*href)}, {"reason", word}});
    return request.reply.fail(word);
  }
  // The opener's own message is dropped: it may quote the link.
  if (!shell::open_url(app, *target)) {
    audit_emit::emit_failed(link_stream, "link_open_failed", {{"scheme", link_open::scheme_label(*target)}});
    return request.reply.fail(open_failed);
  }
  audit_emit::emit(link_stream, "link_opened", {{"scheme", link_open::scheme_label(*target)}});
  request.reply.ok(std::string(command_dto::null_reply));
}

// Waits for every notebook command that arrived before it (saves queued behind a long backup
// among them), so the shutdown record never closes the notebook under an edit sent before quit.
void record_shutdown(shell::Application& app, Request request) {
  auto handle = take_state<NotebookHandle>(app, key_of(Arg::handle), request.name);
  if (!handle) return request.reply.fail(handle.error());
  auto req = decode_argument(request.payload, key_of(Arg::req), request.name,
                             command_dto::decode_record_shutdown_request);
  if (!req) return request.reply.fail(req.error());
  if (auto* arrivals = shell::state<NotebookArrivals>(app); arrivals && request.turn.held()) {
    arrivals->wait_for_earlier(request.turn);
  }
  const bool had_active = notebook_state::record_shutdown(**handle, *req);
  request.reply.ok(had_active ? "true" : "false");
}

constexpr std::array<WiredTask, 2> tasks{{
    {"open_external_link", open_external_link},
    {"record_shutdown", record_shutdown},
}};

}  // namespace

std::span<const WiredTask> link_shutdown_tasks() { return tasks; }

}  // namespace quillstow::commands
