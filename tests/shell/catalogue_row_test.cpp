// A command added in a test build: one record, one body and one catalogue row, registered through
// the harness's command table, framed by the real frame and answered through the real channel.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <typeinfo>

#include "commands/command_frame.hpp"
#include "dispatch/notebook_handle.hpp"
#include "json/codec.hpp"
#include "protocol/decoded.hpp"
#include "shell/test_application.hpp"

namespace quillstow {
namespace {

// The record.
struct RepeatRequest {
  std::string word;
  std::uint32_t times = 0;
};

command_dto::Decoded<RepeatRequest> decode_repeat_request(const json::Value& value) {
  static const json::RecordCodec<RepeatRequest> codec(
      "RepeatRequest", {
                           json::required("word", &RepeatRequest::word, json::text()),
                           json::required("times", &RepeatRequest::times, json::u32()),
                       });
  return command_dto::decode_with(codec, value);
}

// The body.
std::expected<std::string, std::string> repeat(NotebookHandle&, const RepeatRequest& req) {
  if (req.times == 0) return std::unexpected("nothing to repeat");
  std::string out;
  for (std::uint32_t i = 0; i < req.times; ++i) out += req.word;
  return out;
}

void write_repeated(json::Writer& out, const std::string& text) { out.string(text); }

// The row.
using enum commands::Arg;
constexpr commands::Command repeat_row{
    "repeat_for_test",
    commands::on_worker<commands::Takes<handle, req>, decode_repeat_request, repeat, write_repeated>};

TEST(CatalogueRow, ACommandOfATestBuildAnswersThroughTheRealFrame) {
  test::TestApplication t;
  // Before it is registered the channel does not know it.
  const commands::Answer unknown = t.call("repeat_for_test", R"({"req":{"word":"ab","times":2}})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.json, "\"Command repeat_for_test not found\"");

  t.commands().add(repeat_row);
  struct Case {
    std::string args;
    bool ok;
    std::string json;
  };
  const Case cases[] = {
      {R"({"req":{"word":"ab","times":3}})", true, R"("ababab")"},
      {R"({"req":["q\"",1]})", true, R"("q\"")"},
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
  t.leave_unmanaged(typeid(NotebookHandle));
  EXPECT_EQ(t.call("repeat_for_test", "{}").json,
            "\"state not managed for field `handle` on command `repeat_for_test`. You must call "
            "`.manage()` before using this command\"");
}

}  // namespace
}  // namespace quillstow
