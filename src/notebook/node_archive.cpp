/*
 * Turns a set of node rows into a gzipped tar and back. Writing goes from rows to sorted JSON
 * lines, then to a manifest holding the size and SHA-256 of those lines, and both become tar
 * entries. Reading unpacks under the caller's limits, parses the manifest, checks the entries it
 * lists, and only then decodes rows. Both directions share the two record codecs, so a changed key
 * affects writing and reading alike. Failures in the checks here come back as FileServiceError
 * values.
 */
#include "notebook/node_archive.hpp"

#include <algorithm>
#include <new>

#include "base/sha256.hpp"
#include "json/codec.hpp"
#include "notebook/archive_errors.hpp"

namespace quillstow::node_archive {

namespace {

// Linear scan returning the first match, so a duplicate path later in the archive is ignored. The
// pointer refers into the vector and is valid only while that vector is left unmodified; null
// means no such path.
const TarEntry* find_entry(const std::vector<TarEntry>& entries, std::string_view path) {
  for (const TarEntry& e : entries)
    if (e.path == path) return &e;
  return nullptr;
}

}  // namespace

const json::RecordCodec<ArchivedNode>& archived_node_codec() {
  // Built on the first call and reused afterwards; initialisation of a local static is
  // thread-safe. Only parent_id is optional.
  static const json::RecordCodec<ArchivedNode> codec(
      "ArchivedNode", {
                          json::required("id", &ArchivedNode::id, json::text()),
                          json::required("kind", &ArchivedNode::kind, json::text()),
                          json::optional("parent_id", &ArchivedNode::parent_id, json::text()),
                          json::required("name", &ArchivedNode::name, json::text()),
                          json::required("position", &ArchivedNode::position, json::text()),
                          json::required("is_archived", &ArchivedNode::is_archived, json::boolean()),
                          json::required("is_template", &ArchivedNode::is_template, json::boolean()),
                          json::required("created_at", &ArchivedNode::created_at, json::i64()),
                          json::required("updated_at", &ArchivedNode::updated_at, json::i64()),
                      });
  return codec;
}

const json::RecordCodec<Manifest>& manifest_codec() {
  static const json::RecordCodec<Manifest> codec(
      "Manifest", {
                      json::required("format_version", &Manifest::format_version, json::u32()),
                      json::required("app", &Manifest::app, json::text()),
                      json::required("checksum_algorithm", &Manifest::checksum_algorithm, json::text()),
                      json::required("root_node_id", &Manifest::root_node_id, json::text()),
                      json::required("entries", &Manifest::entries, records::manifest_entries_codec()),
                  });
  return codec;
}

std::expected<std::string, FileServiceError> write_node_lines(std::span<const ArchivedNode> rows) {
  try {
    // Sorting pointers leaves the caller's rows untouched and avoids copying them.
    std::vector<const ArchivedNode*> order;
    order.reserve(rows.size());
    for (const ArchivedNode& r : rows) order.push_back(&r);
    // Ordering by id makes the output independent of input order when ids are unique; rows with
    // equal ids keep their input order. Ids compare as text, so "10" sorts before "2".
    std::stable_sort(order.begin(), order.end(),
                     [](const ArchivedNode* a, const ArchivedNode* b) { return a->id < b->id; });
    std::string out;
    for (const ArchivedNode* r : order) {
      out += json::encode(archived_node_codec(), *r);
      // Every record ends in a newline, the last one included, and zero rows give an empty string.
      out += '\n';
    }
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(fse::ArchiveIo{"serialize_node: memory allocation failed"});
  }
}

std::expected<std::string, FileServiceError> write_archive(std::span<const ArchivedNode> rows,
                                                           std::string_view root_node_id) {
  auto lines = write_node_lines(rows);
  if (!lines) return std::unexpected(lines.error());
  std::string manifest;
  try {
    // The size and digest must be taken from the finished lines before they are moved into the tar
    // entry below, because read_archive compares them with the stored bytes.
    const Manifest m{supported_format_version,
                     "quillstow",
                     "sha256",
                     std::string(root_node_id),
                     {records::ManifestEntry{std::string(nodes_path), lines->size(), sha256_hex(*lines)}}};
    manifest = json::encode(manifest_codec(), m);
  } catch (const std::bad_alloc&) {
    return std::unexpected(fse::ArchiveIo{"serialize_manifest: memory allocation failed"});
  }
  const TarEntry entries[] = {{std::string(manifest_path), std::move(manifest)},
                              {std::string(nodes_path), std::move(*lines)}};
  return write_tar_gz(entries);
}

std::expected<std::vector<ArchivedNode>, FileServiceError> read_archive(ByteSource& in,
                                                                        const ReadLimits& limits) {
  auto entries = read_tar_gz(in, limits);
  if (!entries) return std::unexpected(entries.error());

  const TarEntry* manifest_entry = find_entry(*entries, manifest_path);
  if (manifest_entry == nullptr) return std::unexpected(corrupt("manifest_missing"));
  auto manifest = json::decode_text(manifest_codec(), manifest_entry->data);
  if (!manifest) return std::unexpected(corrupt("manifest_parse: " + manifest.error().to_string()));
  // Equal and older versions pass; only a higher number is refused, with both versions reported.
  if (manifest->format_version > supported_format_version)
    return std::unexpected(fse::ArchiveFormatTooNew{manifest->format_version, supported_format_version});

  for (const records::ManifestEntry& listed : manifest->entries) {
    const TarEntry* e = find_entry(*entries, listed.path);
    if (e == nullptr) return std::unexpected(corrupt("entry_missing:" + listed.path));
    // The cheap size comparison runs before hashing and gives a length difference its own error
    // code.
    if (e->data.size() != listed.size) return std::unexpected(corrupt("size_mismatch:" + listed.path));
    if (sha256_hex(e->data) != listed.sha256)
      return std::unexpected(corrupt("sha256_mismatch:" + listed.path));
  }

  const TarEntry* nodes = find_entry(*entries, nodes_path);
  if (nodes == nullptr) return std::unexpected(corrupt("nodes_missing"));
  std::vector<ArchivedNode> rows;
  std::string_view rest = nodes->data;
  for (std::size_t line = 0;; ++line) {
    const std::size_t lf = rest.find('\n');
    // Without a further newline, lf is npos and substr takes the whole remainder, so an
    // unterminated last line is still decoded. After a final newline the remainder is empty and
    // gets skipped.
    const std::string_view piece = rest.substr(0, lf);
    if (!piece.empty()) {
      auto row = json::decode_text(archived_node_codec(), piece);
      if (!row)
        return std::unexpected(
            corrupt("nodes_parse@" + std::to_string(line) + ": " + row.error().to_string()));
      rows.push_back(std::move(*row));
    }
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return rows;
}

}  // namespace quillstow::node_archive
