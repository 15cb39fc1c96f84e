/*
 * Turns the JSON of the search commands into request records and back, with one static codec for
 * each record. Three of the records are plain field tables. The query request takes a detour,
 * because its tree cannot start out empty and be filled in later: it is decoded into a wire record
 * with an optional tree, and the parts are then moved into the real request. Writing goes straight
 * from the request, without the wire record.
 */
#include "protocol/search_requests.hpp"

#include <optional>
#include <utility>

namespace quillstow::command_dto {

using json::RecordCodec;
using json::required;

namespace {

// `SearchQueryRequest` as it is decoded: the tree behind an optional until it is there.
struct SearchQueryWire {
  // Empty only until the field is read, which lets the wire record be default-constructed before
  // its members are filled.
  std::optional<search::QueryNode> query;
  std::uint32_t limit = 0;
  std::uint32_t offset = 0;
};

// A required tree held in an optional: `null` is refused like any other non-tree.
class PresentTreeCodec final : public json::Codec<std::optional<search::QueryNode>> {
 public:
  // Borrowed from the tree codec, so that a refusal speaks of a tree and not of an optional one.
  std::string_view expecting() const override { return search_ast_codec().expecting(); }
  std::expected<std::optional<search::QueryNode>, json::DecodeError> read(json::Reader& in) const override {
    return wrap(search_ast_codec().read(in));
  }
  std::expected<std::optional<search::QueryNode>, json::DecodeError> decode(
      const json::Value& v) const override {
    return wrap(search_ast_codec().decode(v));
  }
  void typescript(std::string& out) const override { search_ast_codec().typescript(out); }
  // The null branch completes the codec for an empty optional; `SearchQueryRequestCodec` writes
  // its tree itself and does not come through here.
  void write(json::Writer& out, const std::optional<search::QueryNode>& v) const override {
    if (v)
      serialize_search_ast(out, *v);
    else
      out.null();
  }

 private:
  // Shared by `read` and `decode`: the outcome is either the tree codec's own error or a filled
  // optional, not an empty one.
  static std::expected<std::optional<search::QueryNode>, json::DecodeError> wrap(
      std::expected<search::QueryNode, json::DecodeError> tree) {
    if (!tree) return std::unexpected(std::move(tree.error()));
    return std::optional<search::QueryNode>(std::move(*tree));
  }
};

const RecordCodec<SearchQueryWire>& search_query_wire_codec() {
  // Declared before `c`, whose table refers to it, so it is built first and destroyed last.
  static const PresentTreeCodec tree;
  static const RecordCodec<SearchQueryWire> c("SearchQueryRequest",
                                              {
                                                  required("query", &SearchQueryWire::query, tree),
                                                  required("limit", &SearchQueryWire::limit, json::u32()),
                                                  required("offset", &SearchQueryWire::offset, json::u32()),
                                              });
  return c;
}

class SearchQueryRequestCodec final : public json::Codec<SearchQueryRequest> {
 public:
  std::string_view expecting() const override { return search_query_wire_codec().expecting(); }
  std::expected<SearchQueryRequest, json::DecodeError> read(json::Reader& in) const override {
    return from_wire(search_query_wire_codec().read(in));
  }
  std::expected<SearchQueryRequest, json::DecodeError> decode(const json::Value& v) const override {
    return from_wire(search_query_wire_codec().decode(v));
  }
  void typescript(std::string& out) const override { search_query_wire_codec().typescript(out); }
  // Repeats the keys and order of the wire table by hand, so a field added there must be added
  // here too. With limit 20 and offset 40 the object ends in `"limit":20,"offset":40`.
  void write(json::Writer& out, const SearchQueryRequest& r) const override {
    out.begin_object();
    out.key("query");
    serialize_search_ast(out, r.query);
    out.key("limit");
    out.unsigned_integer(r.limit);
    out.key("offset");
    out.unsigned_integer(r.offset);
    out.end_object();
  }

 private:
  // A wire record that decoded holds its tree: the field is required.
  static std::expected<SearchQueryRequest, json::DecodeError> from_wire(
      std::expected<SearchQueryWire, json::DecodeError> w) {
    if (!w) return std::unexpected(std::move(w.error()));
    // The tree is dereferenced unchecked, which holds only while `query` is `required` and
    // `PresentTreeCodec` turns every non-tree into an error.
    return SearchQueryRequest{std::move(*w->query), w->limit, w->offset};
  }
};

}  // namespace

const RecordCodec<ParseSearchQueryRequest>& parse_search_query_request_codec() {
  static const RecordCodec<ParseSearchQueryRequest> c(
      "ParseSearchQueryRequest", {
                                     required("text", &ParseSearchQueryRequest::text, json::text()),
                                     required("mode", &ParseSearchQueryRequest::mode, search_mode_codec()),
                                 });
  return c;
}

const json::Codec<SearchQueryRequest>& search_query_request_codec() {
  static const SearchQueryRequestCodec c;
  return c;
}

const RecordCodec<SearchCapabilitiesRequest>& search_capabilities_request_codec() {
  static const RecordCodec<SearchCapabilitiesRequest> c("SearchCapabilitiesRequest", {});
  return c;
}

const RecordCodec<RebuildSearchIndexRequest>& rebuild_search_index_request_codec() {
  static const RecordCodec<RebuildSearchIndexRequest> c("RebuildSearchIndexRequest", {});
  return c;
}

}  // namespace quillstow::command_dto
