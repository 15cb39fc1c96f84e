#include "commands/picture_tasks.hpp"

#include <array>
#include <cstring>
#include <vector>

#include "commands/picked_file.hpp"
#include "dispatch/photo_dispatch.hpp"
#include "protocol/canvas_reply.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;

constexpr std::size_t correlator_length = 8;

const FilePicker photo_picker{
    {"Images", {"png", "jpg", "jpeg", "gif", "webp", "avif"}}, photo_dispatch::stream, "picture"};

// The dialog holds no lock while it is open; the notebook is locked only by the import body.
std::expected<std::optional<PhotoBlobDto>, std::string> pick_photo(commands::Application& app,
                                                                   NotebookHandle& handle,
                                                                   DropEventAllowList& drops) {
  return pick_and_import(
      app, drops, photo_picker,
      [&](std::string path) { return photo_dispatch::add_photo(handle, drops, {std::move(path)}); },
      [](const PhotoBlobDto& photo) {
        return std::string_view(photo.blob_sha256).substr(0, correlator_length);
      });
}

// The reply text is made in the body, so that the bytes can be let go of before it is handed
// over while the read still counts against the limit.
struct GetBlobBytesSteps : Steps {
  static constexpr auto reply = &dto::blob_bytes_shape;
};

// The read keeps its slot until the reply text has been handed over, so at most four replies of
// up to 200 MiB each exist at once.
std::expected<std::string, std::string> get_blob_bytes(NotebookHandle& handle,
                                                       GetBlobBytesInFlight& in_flight,
                                                       const dto::GetBlobBytesRequest& req) {
  auto read = photo_dispatch::get_blob_bytes(handle, in_flight, req);
  if (!read) return std::unexpected(std::move(read.error()));
  std::string text = dto::encode_reply<dto::BlobBytes>(dto::blob_bytes_shape(), *read);
  read->bytes = std::string();
  if (in_flight.on_reply_built) in_flight.on_reply_built();
  return text;
}

using enum Arg;

constexpr std::array<Command, 3> picture_task_table{{
    {"add_photo", on_worker<Takes<handle, drop_list, req>, dto::add_photo_request_codec,
                            photo_dispatch::add_photo, dto::photo_blob_shape>},
    {"pick_photo", on_worker<Takes<app, handle, drop_list>, no_record, pick_photo, dto::picked_photo_shape>},
    {"get_blob_bytes", on_worker<Takes<handle, in_flight, req>, dto::get_blob_bytes_request_codec,
                                 get_blob_bytes, json_text, GetBlobBytesSteps>},
}};

}  // namespace

std::span<const Command> picture_tasks() { return picture_task_table; }

}  // namespace quillstow::commands
