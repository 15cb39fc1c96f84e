#include "commands/picture_tasks.hpp"

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "commands/picked_file.hpp"
#include "dispatch/photo_dispatch.hpp"
#include "json/shape.hpp"
#include "protocol/canvas_reply.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;

constexpr std::size_t correlator_length = 8;

std::mutex hold_mutex;
std::function<void()> hold_reply;

// "0," to "255,", so a blob of 50 MiB is written without formatting a number per byte.
struct ByteTexts {
  std::array<std::array<char, 4>, 256> text{};
  std::array<std::uint8_t, 256> length{};
  constexpr ByteTexts() {
    for (unsigned b = 0; b < 256; ++b) {
      std::uint8_t n = 0;
      if (b >= 100) text[b][n++] = static_cast<char>('0' + b / 100);
      if (b >= 10) text[b][n++] = static_cast<char>('0' + b / 10 % 10);
      text[b][n++] = static_cast<char>('0' + b % 10);
      text[b][n++] = ',';
      length[b] = n;
    }
  }
};
constexpr ByteTexts byte_texts;

// {"bytes":[…],"mime":"…"}: every byte as a decimal number, in file order.
std::string write_blob_bytes(const photo_dispatch::BlobBytesReply& reply) {
  std::string mime = dto::encode_reply([&](json::Writer& out) { out.string(reply.mime); });
  std::string out;
  out.reserve(reply.bytes.size() * 4 + mime.size() + 24);
  out += R"({"bytes":[)";
  char* first = out.data() + out.size();
  out.resize(out.size() + reply.bytes.size() * 4);
  char* at = first;
  for (const char c : reply.bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    std::memcpy(at, byte_texts.text[b].data(), 4);
    at += byte_texts.length[b];
  }
  if (at != first) --at;  // the last separator
  out.resize(static_cast<std::size_t>(at - out.data()));
  out += R"(],"mime":)";
  out += mime;
  out += '}';
  return out;
}

const FilePicker photo_picker{
    {"Images", {"png", "jpg", "jpeg", "gif", "webp", "avif"}}, photo_dispatch::stream, "picture"};

// The dialog holds no lock while it is open; the notebook is locked only by the import body.
void pick_photo(Request& request, shell::Application& app, NotebookHandle& handle,
                DropEventAllowList& drops) {
  auto path = pick_file(app, drops, photo_picker, request.reply);
  if (!path) return;
  auto photo = photo_dispatch::add_photo(handle, drops, {std::move(*path)});
  if (!photo) return request.reply.fail(photo.error());
  record_picked(photo_picker, std::string_view(photo->blob_sha256).substr(0, correlator_length));
  request.reply.ok(dto::encode_reply(dto::photo_blob_shape(), *photo));
}

std::vector<std::uint16_t> byte_values(const photo_dispatch::BlobBytesReply& reply) {
  return {reply.bytes.begin(), reply.bytes.end()};
}

// What `write_blob_bytes` writes, as the page's map types it; the reply itself is written by
// hand, since a picture of 50 MiB is too large to go through a list of numbers first.
const json::Codec<photo_dispatch::BlobBytesReply>& blob_bytes_shape() {
  using B = photo_dispatch::BlobBytesReply;
  static const json::Shape<B> shape("BlobBytesReply", {
                                                          json::computed("bytes", &byte_values),
                                                          json::member("mime", &B::mime),
                                                      });
  return shape;
}

struct PickPhotoSteps : Steps {
  static constexpr auto reply = &dto::picked_photo_shape;
};

struct GetBlobBytesSteps : Steps {
  static constexpr auto reply = &blob_bytes_shape;
};

// The read keeps its slot until the reply text has been handed over, so at most four replies of
// up to 200 MiB each exist at once.
std::expected<std::string, std::string> get_blob_bytes(NotebookHandle& handle,
                                                       GetBlobBytesInFlight& in_flight,
                                                       const dto::GetBlobBytesRequest& req) {
  auto read = photo_dispatch::get_blob_bytes(handle, in_flight, req);
  if (!read) return std::unexpected(std::move(read.error()));
  std::string text = write_blob_bytes(*read);
  read->bytes = std::string();
  {
    std::function<void()> hold;
    {
      std::lock_guard lock(hold_mutex);
      hold = hold_reply;
    }
    if (hold) hold();
  }
  return text;
}

using enum Arg;

constexpr std::array<Command, 3> tasks{{
    {"add_photo", on_worker<Takes<handle, drop_list, req>, dto::add_photo_request_codec,
                            photo_dispatch::add_photo, dto::photo_blob_shape>},
    {"pick_photo",
     on_worker<Takes<app, handle, drop_list>, no_record, pick_photo, replies_itself, PickPhotoSteps>},
    {"get_blob_bytes", on_worker<Takes<handle, in_flight, req>, dto::get_blob_bytes_request_codec,
                                 get_blob_bytes, json_text, GetBlobBytesSteps>},
}};

}  // namespace

std::span<const Command> picture_tasks() { return tasks; }

void hold_blob_replies_for_testing(std::function<void()> hold) {
  std::lock_guard lock(hold_mutex);
  hold_reply = std::move(hold);
}

}  // namespace quillstow::commands
