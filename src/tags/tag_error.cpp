/*
 * Gives a TagError its variant name and its display text, both chosen by the alternative that v_
 * holds: the name by its index in a table, the text by its type through a set of lambdas.
 */
#include "tags/tag_error.hpp"

namespace quillstow {

namespace {
// Joins the call operators of its lambdas into one overload set, so that std::visit picks the
// lambda by type. An alternative that no lambda accepts stops the build.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

std::string_view TagError::name() const {
  // Must keep the order of TagError::Variant: index 3 is TagNotFound in both. Swapping two entries
  // would still compile and give wrong names.
  static constexpr std::string_view names[] = {"Sqlite",          "InvalidInput",        "UnknownSourceKind",
                                               "TagNotFound",     "FoldedNameCollision", "SelfMerge",
                                               "KeyTypeMismatch", "ValueOutOfRange"};
  return names[v_.index()];
}

std::string TagError::message() const {
  // std::visit needs the same return type from each lambda, which is why the SelfMerge one wraps
  // its literal in std::string.
  return std::visit(Overload{
                        [](const Sqlite& e) { return "tags sqlite error: " + e.text; },
                        [](const InvalidInput& e) { return "invalid tag/metadata input: " + e.message; },
                        [](const UnknownSourceKind& e) { return "unknown taggable source_kind: " + e.kind; },
                        [](const TagNotFound& e) { return "tag not found: " + e.id; },
                        [](const FoldedNameCollision& e) { return "folded-name collision: " + e.folded; },
                        [](const SelfMerge&) { return std::string("cannot merge a tag into itself"); },
                        [](const KeyTypeMismatch& e) {
                          return "metadata key '" + e.key + "' expects " + e.expected + ", got " + e.given;
                        },
                        [](const ValueOutOfRange& e) {
                          return "metadata value out of range for key '" + e.key + "': " + e.reason;
                        },
                    },
                    v_);
}

}  // namespace quillstow
