/*
 * Reads and writes form answer files through form_answers_dispatch, with a small adapter per
 * command that unpacks the decoded request into separate arguments.
 */
#include "commands/form_answer_tasks.hpp"

#include <array>

#include "commands/command_frame.hpp"
#include "dispatch/form_answers_dispatch.hpp"
#include "protocol/content_reply.hpp"
#include "protocol/form_calendar_requests.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;

// A lambda without captures can be named as a template argument, which is how the table below
// receives it; capturing anything would stop that.
constexpr auto read_form_answers_file_body = [](NotebookHandle& handle,
                                                const dto::ReadFormAnswersFileRequest& req) {
  return form_answers_dispatch::read_form_answers_file(handle, req.page_id, req.destination, req.format);
};

// Passes the same page, destination and format as the read, followed by the text to write.
constexpr auto write_form_answers_file_body = [](NotebookHandle& handle,
                                                 const dto::WriteFormAnswersFileRequest& req) {
  return form_answers_dispatch::write_form_answers_file(handle, req.page_id, req.destination, req.format,
                                                        req.text);
};

// Each request codec has to decode the very record type its adapter takes, and the two replies
// have separate shapes.
constexpr std::array<Command, 2> form_answer_task_table{{
    {"read_form_answers_file",
     on_worker<Takes<Arg::handle, Arg::req>, dto::read_form_answers_file_request_codec,
               read_form_answers_file_body, dto::form_answers_read_shape>},
    {"write_form_answers_file",
     on_worker<Takes<Arg::handle, Arg::req>, dto::write_form_answers_file_request_codec,
               write_form_answers_file_body, dto::form_answers_write_shape>},
}};

}  // namespace

std::span<const Command> form_answer_tasks() { return form_answer_task_table; }

}  // namespace quillstow::commands
