/*
 * Builds the codecs that turn a command's JSON argument into a request record. Each function keeps
 * its codec in a function-local static, made on the first call and handed out by reference, so
 * callers share one table and own nothing. Fields are bound by member pointer while the string
 * literal sets the name on the wire, so renaming a C++ member does not change what clients send.
 */
#include "protocol/document_requests.hpp"

namespace quillstow::command_dto {

using json::RecordCodec;

// Takes the shared fields from `with_placement` and adds `page_opening`, which may be left out and
// then reads as false. The member's own initializer is false too; keep the two equal, or a record
// built in C++ would differ from one decoded out of the same input.
const RecordCodec<CreateRichTextInstanceRequest>& create_rich_text_instance_request_codec() {
  static const RecordCodec<CreateRichTextInstanceRequest> c(
      "CreateRichTextInstanceRequest",
      with_placement<CreateRichTextInstanceRequest>(
          {}, {},
          {
              json::defaulted("page_opening", &CreateRichTextInstanceRequest::page_opening, json::boolean(),
                              false),
          }));
  return c;
}

const RecordCodec<GetRichTextInstanceRequest>& get_rich_text_instance_request_codec() {
  static const RecordCodec<GetRichTextInstanceRequest> c(
      "GetRichTextInstanceRequest",
      {
          json::required("instance_id", &GetRichTextInstanceRequest::instance_id, json::text()),
      });
  return c;
}

// `data` must arrive as a JSON string, so the document is serialized before it is sent:
// `"data":"{}"` fits, while `"data":{}` is an object where text is asked for.
const RecordCodec<SetRichTextInstanceDocRequest>& set_rich_text_instance_doc_request_codec() {
  static const RecordCodec<SetRichTextInstanceDocRequest> c(
      "SetRichTextInstanceDocRequest",
      {
          json::required("instance_id", &SetRichTextInstanceDocRequest::instance_id, json::text()),
          json::required("data", &SetRichTextInstanceDocRequest::data, json::text()),
      });
  return c;
}

// The empty list adds nothing, so the accepted fields are just those `with_placement` supplies.
const RecordCodec<CreateSketchInstanceRequest>& create_sketch_instance_request_codec() {
  static const RecordCodec<CreateSketchInstanceRequest> c("CreateSketchInstanceRequest",
                                                          with_placement<CreateSketchInstanceRequest>({}));
  return c;
}

const RecordCodec<GetSketchInstanceRequest>& get_sketch_instance_request_codec() {
  static const RecordCodec<GetSketchInstanceRequest> c(
      "GetSketchInstanceRequest",
      {
          json::required("instance_id", &GetSketchInstanceRequest::instance_id, json::text()),
      });
  return c;
}

const RecordCodec<SetSketchInstanceDocRequest>& set_sketch_instance_doc_request_codec() {
  static const RecordCodec<SetSketchInstanceDocRequest> c(
      "SetSketchInstanceDocRequest",
      {
          json::required("instance_id", &SetSketchInstanceDocRequest::instance_id, json::text()),
          json::required("data", &SetSketchInstanceDocRequest::data, json::text()),
      });
  return c;
}

// `value` goes through `meta_value_codec()` and is therefore a tagged object such as
// `{"type":"number","value":3}`, not a bare 3.
const RecordCodec<SetItemMetaRequest>& set_item_meta_request_codec() {
  static const RecordCodec<SetItemMetaRequest> c(
      "SetItemMetaRequest", {
                                json::required("source_kind", &SetItemMetaRequest::source_kind, json::text()),
                                json::required("source_id", &SetItemMetaRequest::source_id, json::text()),
                                json::required("key", &SetItemMetaRequest::key, json::text()),
                                json::required("value", &SetItemMetaRequest::value, meta_value_codec()),
                            });
  return c;
}

const RecordCodec<AddPhotoRequest>& add_photo_request_codec() {
  static const RecordCodec<AddPhotoRequest> c(
      "AddPhotoRequest", {
                             json::required("path", &AddPhotoRequest::path, json::text()),
                         });
  return c;
}

const RecordCodec<GetBlobBytesRequest>& get_blob_bytes_request_codec() {
  static const RecordCodec<GetBlobBytesRequest> c(
      "GetBlobBytesRequest", {
                                 json::required("sha256", &GetBlobBytesRequest::sha256, json::text()),
                             });
  return c;
}

}  // namespace quillstow::command_dto
