// The picture bodies: importing a dropped or picked image file into the notebook's blob store,
// and reading a stored picture's bytes back under the limit of four reads at once.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "canvas/file_import.hpp"
#include "dispatch/blob_bytes_in_flight.hpp"
#include "dispatch/drop_allow_list.hpp"
#include "dispatch/notebook_handle.hpp"
#include "protocol/canvas_reply.hpp"
#include "protocol/document_requests.hpp"

// Each body answers its reply or the message alone. A refused import records "photo_rejected"
// with the reason word on "quillstow.blob_mutation_failed"; the frame's refusals and a blob store
// that cannot be opened record nothing.
namespace quillstow::photo_dispatch {

inline constexpr std::string_view stream = "quillstow.blob_mutation";
inline constexpr std::string_view failed_stream = "quillstow.blob_mutation_failed";
// The answer to a read over the limit; the page waits and asks again when it sees it.
inline constexpr std::string_view blob_busy_text = "get_blob_bytes busy";

// What a read answers. The slot travels with the bytes: the read counts against the limit until
// the reply has been handed over and this record is dropped.
struct BlobBytesReply : command_dto::BlobBytes {
  BlobReadSlot slot;
};

// `add_photo` and `pick_photo`: the path must have been handed over by a drop or the picker.
std::expected<PhotoBlobDto, std::string> add_photo(NotebookHandle& handle, DropEventAllowList& drops,
                                                   const command_dto::AddPhotoRequest& request);

// `get_blob_bytes`: a fifth read while four are admitted (running or waiting for the notebook)
// is refused at once with "get_blob_bytes busy".
std::expected<BlobBytesReply, std::string> get_blob_bytes(NotebookHandle& handle,
                                                          GetBlobBytesInFlight& in_flight,
                                                          const command_dto::GetBlobBytesRequest& request);

}  // namespace quillstow::photo_dispatch
