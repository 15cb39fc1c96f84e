#include "commands/form_answer_tasks.hpp"

#include <array>

#include "commands/command_frame.hpp"
#include "dispatch/form_answers_dispatch.hpp"
#include "protocol/form_calendar_requests.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;
using form_answers_dispatch::FormAnswersReadReply;
using form_answers_dispatch::FormAnswersWriteReply;

constexpr auto read_form_answers_file_body = [](NotebookHandle& handle,
                                                const dto::ReadFormAnswersFileRequest& req) {
  return form_answers_dispatch::read_form_answers_file(handle, req.page_id, req.destination, req.format);
};

constexpr auto read_form_answers_file_reply = [](json::Writer& out, const FormAnswersReadReply& reply) {
  dto::begin_struct(out);
  dto::serialize_str_field(out, "path", reply.path);
  dto::serialize_opt_str_field(out, "text", reply.text);
  dto::serialize_u64_field(out, "max_bytes", reply.max_bytes);
  dto::end_struct(out);
};

constexpr auto write_form_answers_file_body = [](NotebookHandle& handle,
                                                 const dto::WriteFormAnswersFileRequest& req) {
  return form_answers_dispatch::write_form_answers_file(handle, req.page_id, req.destination, req.format,
                                                        req.text);
};

constexpr auto write_form_answers_file_reply = [](json::Writer& out, const FormAnswersWriteReply& reply) {
  dto::begin_struct(out);
  dto::serialize_str_field(out, "path", reply.path);
  dto::serialize_i64_field(out, "bytes", reply.bytes);
  dto::end_struct(out);
};

constexpr std::array<Command, 2> tasks{{
    {"read_form_answers_file",
     on_worker<Takes<Arg::handle, Arg::req>, dto::read_form_answers_file_request_codec,
               read_form_answers_file_body, read_form_answers_file_reply>},
    {"write_form_answers_file",
     on_worker<Takes<Arg::handle, Arg::req>, dto::write_form_answers_file_request_codec,
               write_form_answers_file_body, write_form_answers_file_reply>},
}};

}  // namespace

std::span<const Command> form_answer_tasks() { return tasks; }

}  // namespace quillstow::commands
