/*
 * Reads and writes the form answers file of a page, either in the open notebook's bundle or in an
 * external folder. Both bodies pass through one shared sequence: build the short path, lock the
 * active notebook, resolve the full path, then run the body's own step while the lock is held.
 * File errors are turned into a kind and a message; the kind goes to the failure event and the
 * message to the caller. A successful write records an event, a successful read does not.
 */
#include "dispatch/form_answers_dispatch.hpp"

#include <system_error>
#include <variant>

#include "audit/audit_emit.hpp"
#include "base/utf8.hpp"
#include "dispatch/notebook_paths.hpp"

namespace quillstow::form_answers_dispatch {
namespace {

namespace fs = std::filesystem;
using command_dto::form_file_destination::External;

// Returns std::unexpected rather than a full result, so functions with different value types can
// return it directly.
std::unexpected<std::string> rejected(std::string_view reason, std::string message) {
  audit_emit::emit_failed(failed_stream, "form_answers_rejected", {{"reason", reason}});
  return std::unexpected(std::move(message));
}

std::unexpected<std::string> rejected(const dispatch::AreaError& error) {
  return rejected(error.kind, error.message);
}

std::unexpected<std::string> folder_refused(std::string_view reason, std::string_view folder) {
  audit_emit::emit_failed(failed_stream, "form_answers_rejected", {{"reason", reason}, {"folder", folder}});
  return std::unexpected("answers folder refused: " + std::string(reason));
}

// Null means the file belongs in the bundle. The pointer refers into `destination` and is valid
// only as long as that object is.
const External* external_of(const command_dto::FormFileDestination& destination) {
  return std::get_if<External>(&destination);
}

// The written file's final name as the event shows it.
std::string file_word(const fs::path& file) {
  // The name is used only if it is non-empty, valid UTF-8; otherwise the event shows a fixed word
  // instead of broken text.
  const std::string name = file.filename().native();
  return !name.empty() && utf8::is_valid(name) ? name : "form-answers";
}

// The steps both bodies share: the short path (before any lock), the open notebook held to the
// end, the full path; then `step(short path, file)`.
template <class T, class Step>
std::expected<T, std::string> with_answers_file(NotebookHandle& handle,
                                                const command_dto::FormFileDestination& destination,
                                                std::string_view page_id, std::string_view format,
                                                Step&& step) {
  // A bad page id or format is refused here even with no notebook open. The error was already
  // recorded where it arose, so it is passed on without a second event; the same holds for the
  // resolved file below.
  auto short_path = answers_file_path(destination, page_id, format);
  if (!short_path) return std::unexpected(std::move(short_path.error()));
  // The guard lives until this function returns, so the step's file access finishes before the
  // notebook is released.
  ActiveGuard active = handle.lock_active();
  if (!active) return rejected("no_active_notebook", std::string(dispatch::no_active_notebook_text));
  auto file = resolve_folder(destination, active->bundle_root(), page_id, format);
  if (!file) return std::unexpected(std::move(file.error()));
  return step(std::move(*short_path), *file);
}

}  // namespace

dispatch::AreaError map_answers_error(const FileServiceError& error) {
  // The store's reason serves twice, as the kind and as the end of the message. Errors not named
  // in this function fall to the last line, which hides their own text behind a general one.
  if (const auto* e = error.get_if<fse::FormAnswersRefused>())
    return {e->reason, "answers file refused: " + e->reason};
  if (error.is<fse::FormAnswersIo>()) return {"io", "internal: answers file io failed"};
  if (error.is<fse::ReadOnlyBundle>()) return {"internal", std::string(dispatch::read_only_message)};
  return {"internal", "internal: answers file operation failed"};
}

std::expected<std::string, std::string> answers_file_path(const command_dto::FormFileDestination& destination,
                                                          std::string_view page_id, std::string_view format) {
  auto path = external_of(destination) ? form_answers::file_name(page_id, format)
                                       : form_answers::bundle_relative_path(page_id, format);
  if (!path) return rejected(map_answers_error(path.error()));
  return std::move(*path);
}

std::expected<AnswersFile, std::string> resolve_folder(const command_dto::FormFileDestination& destination,
                                                       const fs::path& bundle_root, std::string_view page_id,
                                                       std::string_view format) {
  const External* external = external_of(destination);
  if (!external) {
    // The bundle case needs none of the folder checks. The empty folder in the result is what
    // later tells the write to record a bundle destination.
    auto file = form_answers::bundle_file_path(bundle_root, page_id, format);
    if (!file) return rejected(map_answers_error(file.error()));
    return AnswersFile{std::move(*file), std::nullopt};
  }
  const std::string& folder = external->folder;
  // Must come before canonical, which would resolve a relative path against the process's working
  // directory.
  if (auto checked = notebook_state::validate_absolute_path(folder); !checked) {
    const std::string_view word = notebook_state::path_check_word(checked.error());
    return rejected(word, "answers folder refused: " + std::string(word));
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(folder), ec);
  if (ec) return folder_refused(canonicalize_failed_word, folder);
  // is_directory answers false when it fails, so a folder that cannot be examined gets this
  // refusal too.
  if (!fs::is_directory(canonical, ec)) return folder_refused(folder_not_a_directory_word, folder);
  // Both sides are canonical, so links cannot hide the overlap: with the root at /nb, a chosen
  // /tmp/out that links to /nb/x has become /nb/x and is refused.
  if (const fs::path root = fs::canonical(bundle_root, ec); !ec && notebook_state::is_within(canonical, root))
    return folder_refused("folder_inside_notebook", folder);
  // Built on the canonical folder, not the text received, so the file lands in the very folder
  // that was checked.
  auto file = form_answers::external_file_path(canonical, page_id, format);
  if (!file) return rejected(map_answers_error(file.error()));
  return AnswersFile{std::move(*file), std::move(canonical)};
}

std::expected<command_dto::FormAnswersReadReply, std::string> read_form_answers_file(
    NotebookHandle& handle, std::string_view page_id, const command_dto::FormFileDestination& destination,
    std::string_view format) {
  return with_answers_file<command_dto::FormAnswersReadReply>(
      handle, destination, page_id, format,
      [&](std::string short_path,
          const AnswersFile& file) -> std::expected<command_dto::FormAnswersReadReply, std::string> {
        auto text = form_answers::read_file(file.file);
        if (!text) return rejected(map_answers_error(text.error()));
        return command_dto::FormAnswersReadReply{std::move(short_path), std::move(*text)};
      });
}

std::expected<command_dto::FormAnswersWriteReply, std::string> write_form_answers_file(
    NotebookHandle& handle, std::string_view page_id, const command_dto::FormFileDestination& destination,
    std::string_view format, std::string_view text) {
  // Exactly the cap is accepted and one byte more is refused. This runs ahead of the page id and
  // format checks, so an oversized text with a bad page id is reported as too large.
  if (text.size() > form_answers::limit_bytes)
    return rejected("payload_too_large", "answers file exceeds 4194304 byte cap");
  return with_answers_file<command_dto::FormAnswersWriteReply>(
      handle, destination, page_id, format,
      [&](std::string short_path,
          const AnswersFile& file) -> std::expected<command_dto::FormAnswersWriteReply, std::string> {
        // The count returned here, not the size of `text`, goes into both the event and the reply.
        auto written = form_answers::write_file(file.file, text);
        if (!written) return rejected(map_answers_error(written.error()));
        const std::string name = file_word(file.file);
        // Only an external destination has a folder to report, and it is shown in canonical form
        // rather than as the caller sent it.
        if (file.folder) {
          audit_emit::emit(stream, "form_answers_written",
                           {{"destination", "external"},
                            {"folder", notebook_state::path_text(*file.folder)},
                            {"file", name},
                            {"bytes", *written}});
        } else {
          audit_emit::emit(stream, "form_answers_written",
                           {{"destination", "bundle"}, {"file", name}, {"bytes", *written}});
        }
        return command_dto::FormAnswersWriteReply{std::move(short_path), static_cast<std::int64_t>(*written)};
      });
}

}  // namespace quillstow::form_answers_dispatch
