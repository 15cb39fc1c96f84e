// The request records of the rich-text, sketch, item metadata, picture and blob commands.
// Documents travel as JSON text the decoders do not look into.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"
#include "json/value.hpp"
#include "protocol/decoded.hpp"
#include "protocol/enumerations.hpp"
#include "protocol/placement_fields.hpp"

namespace quillstow::command_dto {

// The defaulted `==` compares the `PagePlacementRequest` base before `page_opening`, so the base
// has to stay comparable; otherwise the operator is deleted and each use of it stops compiling.
struct CreateRichTextInstanceRequest : PagePlacementRequest {
  bool page_opening = false;  // default false
  friend bool operator==(const CreateRichTextInstanceRequest&,
                         const CreateRichTextInstanceRequest&) = default;
};

struct GetRichTextInstanceRequest {
  std::string instance_id;
  friend bool operator==(const GetRichTextInstanceRequest&, const GetRichTextInstanceRequest&) = default;
};

struct SetRichTextInstanceDocRequest {
  std::string instance_id;
  std::string data;  // the document as JSON text
  friend bool operator==(const SetRichTextInstanceDocRequest&,
                         const SetRichTextInstanceDocRequest&) = default;
};

// Adds no member to the base but is a type of its own, so a rich-text request cannot be passed
// where a sketch request is expected, although both hold the same placement.
struct CreateSketchInstanceRequest : PagePlacementRequest {
  friend bool operator==(const CreateSketchInstanceRequest&, const CreateSketchInstanceRequest&) = default;
};

struct GetSketchInstanceRequest {
  std::string instance_id;
  friend bool operator==(const GetSketchInstanceRequest&, const GetSketchInstanceRequest&) = default;
};

struct SetSketchInstanceDocRequest {
  std::string instance_id;
  std::string data;  // the document as JSON text
  friend bool operator==(const SetSketchInstanceDocRequest&, const SetSketchInstanceDocRequest&) = default;
};

// Declares no `==`, unlike the other requests here, so code that needs equality compares the
// members itself.
struct SetItemMetaRequest {
  std::string source_kind;
  std::string source_id;
  std::string key;
  // Holds one of text, number, datetime, geo or bool; the tag inside the JSON object decides
  // which.
  MetaValueDto value;
};

struct AddPhotoRequest {
  std::string path;  // the picture file's path
  friend bool operator==(const AddPhotoRequest&, const AddPhotoRequest&) = default;
};

struct GetBlobBytesRequest {
  std::string sha256;  // the blob hash
  friend bool operator==(const GetBlobBytesRequest&, const GetBlobBytesRequest&) = default;
};

// The returned references name function-local statics and stay valid after the call, with nothing
// to free. A member added to a struct above is filled from JSON only once its codec lists it too.
const json::RecordCodec<CreateRichTextInstanceRequest>& create_rich_text_instance_request_codec();
const json::RecordCodec<GetRichTextInstanceRequest>& get_rich_text_instance_request_codec();
const json::RecordCodec<SetRichTextInstanceDocRequest>& set_rich_text_instance_doc_request_codec();
const json::RecordCodec<CreateSketchInstanceRequest>& create_sketch_instance_request_codec();
const json::RecordCodec<GetSketchInstanceRequest>& get_sketch_instance_request_codec();
const json::RecordCodec<SetSketchInstanceDocRequest>& set_sketch_instance_doc_request_codec();
const json::RecordCodec<SetItemMetaRequest>& set_item_meta_request_codec();
const json::RecordCodec<AddPhotoRequest>& add_photo_request_codec();
const json::RecordCodec<GetBlobBytesRequest>& get_blob_bytes_request_codec();

}  // namespace quillstow::command_dto
