// The form answer file bodies: where a page's answers file lives (inside the notebook, or in a
// folder the user chose outside it), the checks of that folder, and the read and atomic write.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "canvas/form_answers.hpp"
#include "dispatch/content_frame.hpp"
#include "dispatch/notebook_handle.hpp"
#include "protocol/content_reply.hpp"
#include "protocol/enumerations.hpp"

// These bodies touch files only: they lock the open notebook to learn its bundle root and never
// reach its database. Every refusal records "form_answers_rejected" with the reason word on
// "quillstow.attachment_mutation_failed" (the folder refusals also with the folder as received)
// and answers the message alone.
namespace quillstow::form_answers_dispatch {

inline constexpr std::string_view stream = "quillstow.attachment_mutation";
inline constexpr std::string_view failed_stream = "quillstow.attachment_mutation_failed";
// The folder refusals' words ("answers folder refused: folder_not_a_directory"); the page looks
// for them to tell the user the chosen folder cannot be used.
inline constexpr std::string_view canonicalize_failed_word = "canonicalize_failed";
inline constexpr std::string_view folder_not_a_directory_word = "folder_not_a_directory";

// The answers file of a destination: its full path, and for an external one the canonical folder.
struct AnswersFile {
  std::filesystem::path file;
  std::optional<std::filesystem::path> folder;
};

// The kind word and message of an answers-file store error.
dispatch::AreaError map_answers_error(const FileServiceError& error);

// The short path: "attachments/<ext>/form-answers-<page id>.<ext>" inside the bundle, the bare
// file name outside. Checks the page id, then the format; a refusal is recorded.
std::expected<std::string, std::string> answers_file_path(const command_dto::FormFileDestination& destination,
                                                          std::string_view page_id, std::string_view format);

// The full path of the answers file. An external folder must pass the absolute-path rule, be made
// canonical, be a folder and lie outside the notebook (skipped when the root cannot be made
// canonical), in that order; a refusal is recorded.
std::expected<AnswersFile, std::string> resolve_folder(const command_dto::FormFileDestination& destination,
                                                       const std::filesystem::path& bundle_root,
                                                       std::string_view page_id, std::string_view format);

std::expected<command_dto::FormAnswersReadReply, std::string> read_form_answers_file(
    NotebookHandle& handle, std::string_view page_id, const command_dto::FormFileDestination& destination,
    std::string_view format);

// Text over the cap is refused before the open notebook is locked.
std::expected<command_dto::FormAnswersWriteReply, std::string> write_form_answers_file(
    NotebookHandle& handle, std::string_view page_id, const command_dto::FormFileDestination& destination,
    std::string_view format, std::string_view text);

}  // namespace quillstow::form_answers_dispatch
