// A command added in a test build: one request record, one reply shape, one body and one command table
// row, registered through the harness's command table, framed by the real frame and answered through
// the real channel; the page's map types it from the same record and shape.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <typeinfo>

#include "commands/command_frame.hpp"
#include "dispatch/notebook_handle.hpp"
#include "json/codec.hpp"
#include "json/record.hpp"
#include "json/shape.hpp"
#include "shell/test_application.hpp"

namespace quillstow {
namespace {

// The record.
struct RepeatRequest {
  std::string word;
  std::uint32_t times = 0;
};

const json::Codec<RepeatRequest>& repeat_request_codec() {
  static const json::RecordCodec<RepeatRequest> codec(
      "RepeatRequest", {
                           json::required("word", &RepeatRequest::word, json::text()),
                           json::required("times", &RepeatRequest::times, json::u32()),
                       });
  return codec;
}

// The reply.
struct Repeated {
  std::string text;
  std::uint32_t length = 0;
};

const json::Codec<Repeated>& repeated_reply() {
  static const json::Shape<Repeated> shape("", {
                                                   json::member("text", &Repeated::text),
                                                   json::member("length", &Repeated::length),
                                               });
  return shape;
}

// The body.
std::expected<Repeated, std::string> repeat(NotebookHandle&, const RepeatRequest& req) {
  if (req.times == 0) return std::unexpected("nothing to repeat");
  Repeated out;
  for (std::uint32_t i = 0; i < req.times; ++i) out.text += req.word;
  out.length = static_cast<std::uint32_t>(out.text.size());
  return out;
}

// The row.
using enum commands::Arg;
constexpr commands::Command repeat_row{
    "repeat_for_test",
    commands::on_worker<commands::Takes<handle, req>, repeat_request_codec, repeat, repeated_reply>};

TEST(CommandTableRow, ACommandOfATestBuildAnswersThroughTheRealFrame) {
  test::TestApplication t;
  // Before it is registered the channel does not know it.
  const commands::Answer unknown = t.call("repeat_for_test", R"({"req":{"word":"ab","times":2}})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.json, "\"Command repeat_for_test not found\"");

  // The page's map types it from the same record and reply.
  std::string args;
  std::string reply;
  repeat_row.frame.typescript(args);
  repeat_row.frame.reply_typescript(reply);
  EXPECT_EQ(args, "{ req: { word: string; times: number; }; }");
  EXPECT_EQ(reply, "{ text: string; length: number; }");

  t.commands().add(repeat_row);
  struct Case {
    std::string args;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {R"({"req":{"word":"ab","times":3}})", true, R"({"text":"ababab","length":6})"},
      {R"({"req":["q\"",1]})", true, R"({"text":"q\"","length":2})"},
      {R"({"req":{"word":"ab","times":0}})", false, R"("nothing to repeat")"},
      {"{}", false,
       R"("invalid args `req` for command `repeat_for_test`: command repeat_for_test missing required key req")"},
      {R"({"req":{"word":"ab"}})", false,
       R"("invalid args `req` for command `repeat_for_test`: missing field `times`")"},
  };
  for (const Case& c : cases) {
    const commands::Answer got = t.call("repeat_for_test", c.args);
    EXPECT_EQ(got.ok, c.ok) << c.args;
    EXPECT_EQ(got.json, c.json) << c.args;
  }
  // State is taken before any argument.
  test::TestApplication unmanaged({.before_initial_state = test::leave_unmanaged<NotebookHandle>});
  unmanaged.commands().add(repeat_row);
  EXPECT_EQ(unmanaged.call("repeat_for_test", "{}").json,
            "\"state not managed for field `handle` on command `repeat_for_test`. You must call "
            "`.manage()` before using this command\"");
}

}  // namespace
}  // namespace quillstow
