#include "dispatch/catalog_dispatch.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "audit/audit_emit.hpp"
#include "base/file_ops.hpp"
#include "base/utf8.hpp"
#include "canvas/instances.hpp"
#include "dispatch/notebook_paths.hpp"
#include "json/writer.hpp"
#include "notebook/db.hpp"
#include "notebook/nodes.hpp"

namespace quillstow::catalog_dispatch {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLifecycle = "quillstow.bundle_lifecycle";

std::string message_of(const FileServiceError& e) { return e.message(); }

// Serialises the read-modify-write cycles of concurrent refreshes in this process.
std::mutex catalog_update_lock;

// The catalog this process wrote last, with the exact text written and each entry's compact
// size. Every open refreshes the catalog, and the file (up to about a megabyte) is nearly always
// the one this process wrote at the previous refresh: when the file still holds exactly that
// text, its records are taken from here instead of parsed again. Reading the bytes to compare
// costs a fraction of parsing them, and any other writer (another process, an edit by hand, a
// replacement of the same size within the same clock tick) shows as different bytes, so the
// file stays the one source of truth. Guarded by `catalog_update_lock`.
struct WrittenCatalog {
  fs::path app_data_dir;
  std::string text;
  NotebookCatalog catalog;
  std::vector<std::size_t> sizes;
};
std::optional<WrittenCatalog> last_written;

// The catalog a refresh starts from, with the compact sizes of its entries when they are known
// (empty otherwise).
std::expected<std::pair<NotebookCatalog, std::vector<std::size_t>>, std::string> catalog_to_update(
    const fs::path& app_data_dir) {
  if (last_written && last_written->app_data_dir == app_data_dir) {
    auto bytes = file_ops::read_regular_file(catalog_store::catalog_path(app_data_dir));
    if (bytes && *bytes && **bytes == last_written->text) {
      WrittenCatalog kept = std::move(*last_written);
      last_written.reset();
      return std::pair{std::move(kept.catalog), std::move(kept.sizes)};
    }
  }
  last_written.reset();
  auto read = catalog_store::read_catalog(app_data_dir);
  if (!read) return std::unexpected(message_of(read.error()));
  return std::pair{std::move(*read), std::vector<std::size_t>{}};
}

// Strings as the catalog file writes them: only the escapes JSON requires, control characters in
// their short forms or as \u00xx in lower case, everything else as its UTF-8 bytes.
void append_string(std::string& out, std::string_view s) { json::append_quoted(out, s); }

void append_member(std::string& out, std::string_view key, bool first = false) {
  if (!first) out += ',';
  append_string(out, key);
  out += ':';
}

void append_page(std::string& out, const CatalogPage& page) {
  out += '{';
  append_member(out, "id", true);
  append_string(out, page.id);
  append_member(out, "name");
  append_string(out, page.name);
  if (page.archived_ancestor) {
    append_member(out, "archived_ancestor");
    out += "true";
  }
  append_member(out, "canvases");
  out += '[';
  for (std::size_t i = 0; i < page.canvases.size(); ++i) {
    if (i) out += ',';
    out += '{';
    append_member(out, "id", true);
    append_string(out, page.canvases[i].id);
    append_member(out, "kind");
    append_string(out, page.canvases[i].kind);
    out += '}';
  }
  out += "]}";
}

// Cuts `text` to its first `limit` characters; true when something was cut.
bool cut_chars(std::string& text, std::size_t limit) {
  if (utf8::count_chars(text) <= limit) return false;
  text.resize(utf8::first_chars(text, limit).size());
  return true;
}

std::int64_t whole_seconds(const Clock& clock) {
  const std::int64_t us = clock.now().time_since_epoch().count();
  return us < 0 ? 0 : us / 1'000'000;
}

// A page from the index (no canvases when it has none).
CatalogPage page_of(const NodeRow& row, bool archived, const CanvasIndex* canvases) {
  CatalogPage page{row.id, row.name, archived, {}};
  if (auto found = canvases->find(row.id); found != canvases->end()) page.canvases = found->second;
  return page;
}

// One child as the outline walk needs it.
struct WalkChild {
  std::string id;
  std::string name;
  NodeKind kind;
  bool archived;
};

// The outline walk as the refresh runs it: like `collect_pages`, but it stops once one page more
// than an entry keeps has been found (that page only makes the entry truncated) and leaves the
// canvases to `fill_canvases`, so a large notebook is not read beyond what its entry can hold.
// The entry comes out the same: its pages, flags and cuts depend only on the pages in front.
// Every level is read by one statement prepared once for the walk, asking only for the four
// columns the entry uses, in the order `nodes::list_children` gives (positions are unique under
// a parent). A row of a kind the store does not know is left to `list_children`, so the walk
// fails with the store's own error.
class OutlineWalk {
 public:
  OutlineWalk(const NotebookConnection& conn, std::vector<CatalogPage>& pages, bool& truncated)
      : conn_(conn), pages_(pages), truncated_(truncated) {}
  // A statement goes away only under the connection lock.
  ~OutlineWalk() {
    if (stmt_.empty()) return;
    auto guard = db::lock_connection(conn_);
    if (guard) stmt_ = sqlite::Statement();
  }
  OutlineWalk(const OutlineWalk&) = delete;
  OutlineWalk& operator=(const OutlineWalk&) = delete;

  std::expected<void, std::string> walk(const std::string& node_id, std::uint32_t depth,
                                        bool inherited_archived) {
    if (depth > max_walk_depth) {
      truncated_ = true;
      return {};
    }
    auto children = read_children(node_id);
    if (!children) return std::unexpected(std::move(children.error()));
    for (WalkChild& child : *children) {
      if (pages_.size() > max_pages) return {};
      const bool archived = child.archived || inherited_archived;
      if (child.kind == NodeKind::Page) {
        pages_.push_back(CatalogPage{std::move(child.id), std::move(child.name), archived, {}});
      } else if (auto r = walk(child.id, depth + 1, archived); !r) {
        return r;
      }
    }
    return {};
  }

 private:
  std::expected<std::vector<WalkChild>, std::string> read_children(const std::string& node_id) {
    if (auto read = read_children_fast(node_id)) return std::move(*read);
    auto children = nodes::list_children(conn_, node_id);
    if (!children) return std::unexpected(message_of(children.error()));
    std::vector<WalkChild> out;
    for (NodeRow& c : *children) out.push_back({std::move(c.id), std::move(c.name), c.kind, c.is_archived});
    return out;
  }

  // The children read by the walk's own statement; none on any failure or unknown kind, which
  // `list_children` then reports as the store does.
  std::optional<std::vector<WalkChild>> read_children_fast(const std::string& node_id) {
    auto guard = db::lock_connection(conn_);
    if (!guard) return std::nullopt;
    if (stmt_.empty()) {
      auto prepared = (**guard).prepare(
          "SELECT id, kind, name, is_archived FROM nodes WHERE parent_id = ?1 ORDER BY position ASC");
      if (!prepared) return std::nullopt;
      stmt_ = std::move(*prepared);
    }
    std::vector<WalkChild> out;
    bool ok = static_cast<bool>(stmt_.bind(1, node_id));
    while (ok) {
      auto row = stmt_.step();
      if (!row || !*row) {
        ok = row.has_value();
        break;
      }
      const auto kind = node_kind_from_text(stmt_.column<std::string>(1));
      if (!kind) ok = false;
      if (ok)
        out.push_back(
            {stmt_.column<std::string>(0), stmt_.column<std::string>(2), *kind, stmt_.column<bool>(3)});
    }
    stmt_.reset();
    if (!ok) return std::nullopt;
    return out;
  }

  const NotebookConnection& conn_;
  std::vector<CatalogPage>& pages_;
  bool& truncated_;
  sqlite::Statement stmt_;
};

// The canvases of the first `max_pages` pages (in the store's order per page), read in one
// statement that asks only for those pages.
std::expected<void, std::string> fill_canvases(const NotebookConnection& conn,
                                               std::vector<CatalogPage>& pages) {
  const std::size_t kept = std::min(pages.size(), max_pages);
  if (kept == 0) return {};
  std::string ids = "[";
  std::unordered_map<std::string_view, std::size_t> place;
  place.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    if (i) ids += ',';
    json::append_quoted(ids, pages[i].id);
    place.emplace(pages[i].id, i);
  }
  ids += ']';
  auto guard = db::lock_connection(conn);
  if (!guard) return std::unexpected(message_of(guard.error()));
  auto stmt = (**guard).prepare(
      "SELECT page_id, id, kind FROM canvas_instances WHERE page_id IN (SELECT value FROM json_each(?1)) "
      "ORDER BY page_id, z_index, z_minor, created_at, id");
  if (!stmt) return std::unexpected(stmt.error().message);
  if (auto b = stmt->bind(1, ids); !b) return std::unexpected(b.error().message);
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) break;
    // A page listed twice (a damaged tree) takes the canvases at its first place, as the index
    // of every page's canvases would give it at each place: the later places are filled below.
    const auto it = place.find(stmt->column<std::string>(0));
    if (it != place.end())
      pages[it->second].canvases.push_back({stmt->column<std::string>(1), stmt->column<std::string>(2)});
  }
  for (std::size_t i = 0; i < kept; ++i) {
    const auto it = place.find(pages[i].id);
    if (it != place.end() && it->second != i) pages[i].canvases = pages[it->second].canvases;
  }
  return {};
}

// What the outline walk gathers under the `active` lock.
struct Outline {
  std::string notebook_id;
  std::string path;
  std::string title;
  bool root_archived = false;
  std::vector<CatalogPage> pages;
  bool truncated = false;
};

std::expected<Outline, std::string> walk_open_notebook(NotebookHandle& handle) {
  ActiveGuard active = handle.lock_active();
  if (!active) return std::unexpected("no active bundle for catalog refresh");
  Outline out;
  out.notebook_id = active->notebook_id();
  out.path = notebook_state::path_text(active->bundle_root());
  const NotebookConnection* conn = active->database();
  if (!conn) return std::unexpected("notebook db unavailable for catalog refresh");

  auto roots = nodes::list_children(*conn, std::nullopt);
  if (!roots) return std::unexpected(message_of(roots.error()));
  for (const NodeRow& row : *roots) {
    if (row.kind == NodeKind::Notebook) {
      out.title = row.name;
      out.root_archived = row.is_archived;
      break;
    }
  }
  OutlineWalk walk(*conn, out.pages, out.truncated);
  for (NodeRow& row : *roots) {
    if (out.pages.size() > max_pages) break;
    if (row.kind == NodeKind::Page) {
      out.pages.push_back(CatalogPage{std::move(row.id), std::move(row.name), row.is_archived, {}});
    } else if (auto r = walk.walk(row.id, 1, row.is_archived); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (auto filled = fill_canvases(*conn, out.pages); !filled)
    return std::unexpected(std::move(filled.error()));
  return out;
}

}  // namespace

std::string compact_page(const CatalogPage& page) {
  std::string out;
  append_page(out, page);
  return out;
}

std::string compact_entry(const CatalogNotebookEntry& entry) {
  std::string out = "{";
  append_member(out, "notebook_id", true);
  append_string(out, entry.notebook_id);
  append_member(out, "path");
  append_string(out, entry.path);
  append_member(out, "title");
  append_string(out, entry.title);
  append_member(out, "last_seen");
  out += std::to_string(entry.last_seen);
  append_member(out, "truncated");
  out += entry.truncated ? "true" : "false";
  if (entry.is_archived) {
    append_member(out, "is_archived");
    out += "true";
  }
  append_member(out, "pages");
  out += '[';
  for (std::size_t i = 0; i < entry.pages.size(); ++i) {
    if (i) out += ',';
    append_page(out, entry.pages[i]);
  }
  out += "]}";
  return out;
}

std::size_t compact_payload_size(const NotebookCatalog& catalog) {
  std::size_t size = std::string_view(R"({"entries":[]})").size();
  for (std::size_t i = 0; i < catalog.entries.size(); ++i)
    size += compact_entry(catalog.entries[i]).size() + (i ? 1 : 0);
  return size;
}

std::expected<void, std::string> refresh_catalog(NotebookHandle& handle, const fs::path& app_data_dir,
                                                 const Clock& clock) {
  const std::int64_t last_seen = whole_seconds(clock);
  auto outline = walk_open_notebook(handle);
  if (!outline) return std::unexpected(std::move(outline.error()));
  return update_entry(app_data_dir, outline->notebook_id, outline->path, outline->title,
                      outline->root_archived, std::move(outline->pages), outline->truncated, last_seen);
}

std::expected<CanvasIndex, std::string> index_canvases(const NotebookConnection& conn) {
  auto guard = db::lock_connection(conn);
  if (!guard) return std::unexpected(message_of(guard.error()));
  // The order within a page is the store's list order.
  auto stmt = (**guard).prepare(
      "SELECT page_id, id, kind FROM canvas_instances ORDER BY page_id, z_index, z_minor, created_at, id");
  if (!stmt) return std::unexpected(stmt.error().message);
  CanvasIndex index;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) break;
    index[stmt->column<std::string>(0)].push_back(
        {stmt->column<std::string>(1), stmt->column<std::string>(2)});
  }
  return index;
}

std::expected<void, std::string> collect_pages(const NotebookConnection& conn, const std::string& node_id,
                                               std::uint32_t depth, bool inherited_archived,
                                               std::vector<CatalogPage>& pages, bool& truncated,
                                               const CanvasIndex* canvases) {
  if (depth > max_walk_depth) {
    truncated = true;
    return {};
  }
  auto children = nodes::list_children(conn, node_id);
  if (!children) return std::unexpected(message_of(children.error()));
  for (const NodeRow& child : *children) {
    const bool archived = child.is_archived || inherited_archived;
    if (child.kind == NodeKind::Page && canvases) {
      pages.push_back(page_of(child, archived, canvases));
    } else if (child.kind == NodeKind::Page) {
      auto page = collect_page_canvases(conn, child.id, child.name, archived);
      if (!page) return std::unexpected(std::move(page.error()));
      pages.push_back(std::move(*page));
    } else if (auto r = collect_pages(conn, child.id, depth + 1, archived, pages, truncated, canvases); !r) {
      return r;
    }
  }
  return {};
}

std::expected<CatalogPage, std::string> collect_page_canvases(const NotebookConnection& conn,
                                                              const std::string& page_id,
                                                              const std::string& name,
                                                              bool archived_ancestor) {
  auto instances = instances::list_for_page(conn, page_id);
  if (!instances) return std::unexpected(message_of(instances.error()));
  CatalogPage page{page_id, name, archived_ancestor, {}};
  page.canvases.reserve(instances->size());
  for (InstanceDto& dto : *instances) page.canvases.push_back({std::move(dto.id), std::move(dto.kind)});
  return page;
}

namespace {

// `build_entry`, also giving the compact bytes of the pages kept (without separators).
CatalogNotebookEntry build_measured_entry(std::string notebook_id, std::string path, std::string title,
                                          bool root_archived, std::vector<CatalogPage> pages,
                                          std::int64_t last_seen, std::size_t& pages_bytes) {
  bool truncated = cut_chars(title, max_title_chars);
  if (pages.size() > max_pages) {
    pages.resize(max_pages);
    truncated = true;
  }
  for (CatalogPage& page : pages) {
    truncated |= cut_chars(page.name, max_page_name_chars);
    if (page.canvases.size() > max_canvases_per_page) {
      page.canvases.resize(max_canvases_per_page);
      truncated = true;
    }
  }
  std::size_t remaining = page_budget_bytes;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::size_t cost = compact_page(pages[i]).size() + 2;
    if (cost > remaining) {
      // Pages keep their outline order: once one does not fit, no later page is taken either.
      pages.resize(i);
      truncated = true;
      break;
    }
    remaining -= cost;
  }
  pages_bytes = page_budget_bytes - remaining - 2 * pages.size();
  return CatalogNotebookEntry{std::move(notebook_id), std::move(path), std::move(title), last_seen, truncated,
                              root_archived,          std::move(pages)};
}

// The compact size of `entry` whose pages take `pages_bytes`, without writing the pages again.
std::size_t measured_entry_size(CatalogNotebookEntry& entry, std::size_t pages_bytes) {
  std::vector<CatalogPage> pages = std::move(entry.pages);
  entry.pages.clear();
  const std::size_t size = compact_entry(entry).size() + pages_bytes + (pages.empty() ? 0 : pages.size() - 1);
  entry.pages = std::move(pages);
  return size;
}

}  // namespace

CatalogNotebookEntry build_entry(std::string notebook_id, std::string path, std::string title,
                                 bool root_archived, std::vector<CatalogPage> pages, std::int64_t last_seen) {
  std::size_t pages_bytes = 0;
  return build_measured_entry(std::move(notebook_id), std::move(path), std::move(title), root_archived,
                              std::move(pages), last_seen, pages_bytes);
}

std::expected<void, std::string> update_entry(const fs::path& app_data_dir, const std::string& notebook_id,
                                              const std::string& path, const std::string& title,
                                              bool root_archived, std::vector<CatalogPage> pages,
                                              bool walk_truncated, std::int64_t last_seen) {
  if (notebook_id.empty() || notebook_id.size() > max_notebook_id_bytes)
    return std::unexpected("rejected catalog entry: notebook_id length " +
                           std::to_string(notebook_id.size()) +
                           " out of bounds (1..=" + std::to_string(max_notebook_id_bytes) + ")");
  if (path.size() > max_path_bytes)
    return std::unexpected("rejected catalog entry: path length " + std::to_string(path.size()) +
                           " exceeds " + std::to_string(max_path_bytes));

  std::lock_guard lock(catalog_update_lock);
  auto start = catalog_to_update(app_data_dir);
  if (!start) return std::unexpected(std::move(start.error()));
  NotebookCatalog* catalog = &start->first;
  std::vector<std::size_t>& known = start->second;
  if (known.size() != catalog->entries.size()) known.clear();

  std::size_t pages_bytes = 0;
  CatalogNotebookEntry entry =
      build_measured_entry(notebook_id, path, title, root_archived, std::move(pages), last_seen, pages_bytes);
  entry.truncated = entry.truncated || walk_truncated;
  const std::size_t entry_size = measured_entry_size(entry, pages_bytes);
  for (std::size_t i = catalog->entries.size(); i-- > 0;) {
    if (catalog->entries[i].notebook_id != notebook_id) continue;
    catalog->entries.erase(catalog->entries.begin() + static_cast<std::ptrdiff_t>(i));
    if (!known.empty()) known.erase(known.begin() + static_cast<std::ptrdiff_t>(i));
  }
  catalog->entries.push_back(std::move(entry));

  // Sizes are taken once per entry (those of the entries kept from the last write are known);
  // the payload is their sum plus the separators.
  std::vector<std::size_t> sizes = std::move(known);
  sizes.reserve(catalog->entries.size());
  for (std::size_t i = sizes.size(); i + 1 < catalog->entries.size(); ++i)
    sizes.push_back(compact_entry(catalog->entries[i]).size());
  sizes.push_back(entry_size);
  std::size_t payload = std::string_view(R"({"entries":[]})").size();
  for (std::size_t i = 0; i < sizes.size(); ++i) payload += sizes[i] + (i ? 1 : 0);
  std::uint64_t evicted = 0;
  while (payload > max_catalog_bytes) {
    std::optional<std::size_t> oldest;
    for (std::size_t i = 0; i < catalog->entries.size(); ++i) {
      const CatalogNotebookEntry& e = catalog->entries[i];
      if (e.notebook_id == notebook_id) continue;
      if (!oldest || e.last_seen < catalog->entries[*oldest].last_seen) oldest = i;
    }
    if (!oldest) break;  // the refreshed entry alone stays, oversized or not
    payload -= sizes[*oldest] + (catalog->entries.size() > 1 ? 1 : 0);
    catalog->entries.erase(catalog->entries.begin() + static_cast<std::ptrdiff_t>(*oldest));
    sizes.erase(sizes.begin() + static_cast<std::ptrdiff_t>(*oldest));
    ++evicted;
  }

  std::string text = catalog_store::catalog_text(*catalog);
  if (auto w = catalog_store::write_catalog_text(app_data_dir, text); !w)
    return std::unexpected(message_of(w.error()));
  const std::size_t entries = catalog->entries.size();
  const bool truncated = catalog->entries.back().truncated;
  last_written = WrittenCatalog{app_data_dir, std::move(text), std::move(*catalog), std::move(sizes)};
  if (evicted > 0) audit_emit::emit(kLifecycle, "notebook_catalog.evicted", {{"evicted", evicted}});
  if (truncated) audit_emit::emit(kLifecycle, "notebook_catalog.truncated");
  audit_emit::emit(kLifecycle, "notebook_catalog.refreshed", {{"entries", entries}});
  return {};
}

}  // namespace quillstow::catalog_dispatch
