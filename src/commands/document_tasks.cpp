/*
 * Binds the rich-text, sketch and item metadata commands to their dispatchers, with every row
 * taking the notebook handle and a decoded request. Most rows name the dispatcher's function
 * directly as the body; only set_item_meta goes through an adapter, because its request has to be
 * rebuilt first.
 */
#include "commands/document_tasks.hpp"

#include <array>

#include "dispatch/rich_text_dispatch.hpp"
#include "dispatch/sketch_dispatch.hpp"
#include "dispatch/tag_dispatch.hpp"
#include "protocol/canvas_reply.hpp"

namespace quillstow::commands {
namespace {

namespace dto = command_dto;

// The tag service keeps a request record of its own.
tag_dispatch::Reply<void> set_item_meta(NotebookHandle& handle, const dto::SetItemMetaRequest& req) {
  // The braces fill the tag service's record by position, so the order of kind, id, key and value
  // has to match that record.
  return tag_dispatch::set_item_meta(handle, {req.source_kind, req.source_id, req.key, req.value});
}

namespace rich = rich_text_dispatch;
namespace sketch = sketch_dispatch;

// The creates and reads name a reply shape, while the three set commands leave it out. These rows
// are grouped by subject, not sorted, so this array cannot be searched with find_in until its rows
// have been gathered and sorted.
constexpr std::array<Command, 7> document_task_table{{
    {"create_rich_text_instance",
     on_worker<Takes<Arg::handle, Arg::req>, dto::create_rich_text_instance_request_codec,
               rich::create_rich_text_instance, dto::instance_shape>},
    {"get_rich_text_instance",
     on_worker<Takes<Arg::handle, Arg::req>, dto::get_rich_text_instance_request_codec,
               rich::get_rich_text_instance, dto::stored_doc_shape>},
    {"set_rich_text_instance_doc",
     on_worker<Takes<Arg::handle, Arg::req>, dto::set_rich_text_instance_doc_request_codec,
               rich::set_rich_text_instance_doc>},
    {"create_sketch_instance",
     on_worker<Takes<Arg::handle, Arg::req>, dto::create_sketch_instance_request_codec,
               sketch::create_sketch_instance, dto::instance_shape>},
    {"get_sketch_instance", on_worker<Takes<Arg::handle, Arg::req>, dto::get_sketch_instance_request_codec,
                                      sketch::get_sketch_instance, dto::stored_doc_shape>},
    {"set_sketch_instance_doc",
     on_worker<Takes<Arg::handle, Arg::req>, dto::set_sketch_instance_doc_request_codec,
               sketch::set_sketch_instance_doc>},
    {"set_item_meta",
     on_worker<Takes<Arg::handle, Arg::req>, dto::set_item_meta_request_codec, set_item_meta>},
}};

}  // namespace

std::span<const Command> document_tasks() { return document_task_table; }

}  // namespace quillstow::commands
