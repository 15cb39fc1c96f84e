/*
 * Turns a search request into a page of hits: the tree is checked and the page size capped, the
 * query runs inside the open-notebook frame, and the hits are converted in the order they came. A
 * failure at any stage returns its text at once, so a reply is built only after the whole query
 * has succeeded.
 */
#include "dispatch/search_dispatch_query.hpp"

#include <algorithm>
#include <variant>

#include "dispatch/content_frame.hpp"
#include "dispatch/search_dispatch_parse.hpp"
#include "notebook/db.hpp"
#include "search/query_engine.hpp"
#include "search/query_run.hpp"

namespace quillstow::search_dispatch {

namespace {

// Consumes `h`: its strings are moved out, so the caller must not read them afterwards.
command_dto::SearchHit reply_hit(search::query::Hit&& h) {
  command_dto::SearchHit hit;
  hit.item_kind = std::move(h.item_kind);
  hit.item_id = std::move(h.item_id);
  hit.notebook_id = std::move(h.notebook_id);
  hit.page_id = std::move(h.page_id);
  hit.snippet = std::move(h.snippet);
  hit.score = h.score;
  hit.matched_field = std::move(h.matched_field);
  if (h.cell) {
    search::query::HitCell& c = *h.cell;
    hit.cell = command_dto::HitCell{std::move(c.dataset_id),  std::move(c.row_id), std::move(c.column),
                                    std::move(c.column_name), c.column_index,      c.row_index};
  }
  return hit;
}

}  // namespace

std::expected<command_dto::SearchQueryReply, std::string> search_query(
    NotebookHandle& handle, const command_dto::SearchQueryRequest& req) {
  using Reply = command_dto::SearchQueryReply;
  // The record carries the tree itself (`convert_ast` would be a copy): it is checked and run as
  // it came.
  const search::QueryNode& tree = req.query;
  if (auto checked = search::parse::check_tree(tree); !checked)
    return std::unexpected(std::string(search::message(checked.error())));
  // A limit of 500 becomes 200, while 50 or 0 stays as it is; `offset` is passed on uncapped.
  const std::uint32_t page_size = std::min(req.limit, search::query::max_page_size);

  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook&, const NotebookConnection& store) -> std::expected<Reply, std::string> {
        // The query uses the connection through `guard`, so the guard must outlive `run_query`.
        auto guard = db::lock_connection(store);
        if (!guard) return std::unexpected(guard.error().message());
        auto hits = search::query::run_query(**guard, tree, page_size, req.offset);
        if (!hits) {
          // Only a `SearchQueryError` keeps its own message; any other error becomes the fixed
          // text and its detail is dropped.
          if (const auto* e = std::get_if<search::SearchQueryError>(&hits.error()))
            return std::unexpected(std::string(search::message(*e)));
          return std::unexpected(std::string(query_failed_text));
        }
        Reply reply;
        reply.hits.reserve(hits->size());
        for (search::query::Hit& h : *hits) reply.hits.push_back(reply_hit(std::move(h)));
        reply.returned = static_cast<std::uint32_t>(reply.hits.size());
        return reply;
      });
}

}  // namespace quillstow::search_dispatch
