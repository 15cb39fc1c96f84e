#include "commands/form_answer_tasks.hpp"

#include <array>

#include "commands/command_frame.hpp"
#include "dispatch/form_answers_dispatch.hpp"
#include "json/shape.hpp"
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

const json::Codec<FormAnswersReadReply>& read_reply_shape() {
  static const json::Shape<FormAnswersReadReply> shape(
      "", {
              json::member("path", &FormAnswersReadReply::path),
              json::member("text", &FormAnswersReadReply::text),
              json::member("max_bytes", &FormAnswersReadReply::max_bytes),
          });
  return shape;
}

constexpr auto write_form_answers_file_body = [](NotebookHandle& handle,
                                                 const dto::WriteFormAnswersFileRequest& req) {
  return form_answers_dispatch::write_form_answers_file(handle, req.page_id, req.destination, req.format,
                                                        req.text);
};

const json::Codec<FormAnswersWriteReply>& write_reply_shape() {
  static const json::Shape<FormAnswersWriteReply> shape(
      "", {
              json::member("path", &FormAnswersWriteReply::path),
              json::member("bytes", &FormAnswersWriteReply::bytes),
          });
  return shape;
}

constexpr std::array<Command, 2> tasks{{
    {"read_form_answers_file",
     on_worker<Takes<Arg::handle, Arg::req>, dto::read_form_answers_file_request_codec,
               read_form_answers_file_body, read_reply_shape>},
    {"write_form_answers_file",
     on_worker<Takes<Arg::handle, Arg::req>, dto::write_form_answers_file_request_codec,
               write_form_answers_file_body, write_reply_shape>},
}};

}  // namespace

std::span<const Command> form_answer_tasks() { return tasks; }

}  // namespace quillstow::commands
