// Recording the open notebook in the notebook catalog: the outline walk of its pages and their
// canvases, the entry built under fixed size limits, its merge into the catalog with eviction of
// the least recently seen other notebooks, the write and the events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "appdata/catalog.hpp"
#include "base/clock.hpp"
#include "dispatch/notebook_handle.hpp"

namespace quillstow::catalog_dispatch {

inline constexpr std::uint32_t max_walk_depth = 64;
inline constexpr std::size_t max_notebook_id_bytes = 64;
inline constexpr std::size_t max_path_bytes = 4096;
inline constexpr std::size_t max_title_chars = 512;
inline constexpr std::size_t max_pages = 5000;
inline constexpr std::size_t max_page_name_chars = 512;
inline constexpr std::size_t max_canvases_per_page = 1000;
inline constexpr std::size_t page_budget_bytes = 786432;
inline constexpr std::size_t max_catalog_bytes = 1048576;

// The open notebook into the catalog in the application data folder. Walks the outline under
// the `active` lock, then updates the catalog under the process's catalog update lock (never both
// at once). `last_seen` is read from `clock` once (whole seconds, 0 before 1970). Returns nothing
// or the error text; a failure leaves the catalog file as it was.
std::expected<void, std::string> refresh_catalog(NotebookHandle& handle,
                                                 const std::filesystem::path& app_data_dir,
                                                 const Clock& clock = Clock::system());

// Every page's canvas instances (active and archived, in the store's order), read in one query.
using CanvasIndex = std::unordered_map<std::string, std::vector<CatalogCanvas>>;
std::expected<CanvasIndex, std::string> index_canvases(const NotebookConnection& conn);

// Appends, in outline order, the pages under the node at `depth` (the root level is 1): a page
// child directly, any other child walked one level deeper. A node deeper than 64 is not listed
// and sets `truncated`. A page's `archived_ancestor` is its own flag or any ancestor's. A page's
// canvases come from `canvases` when given, else from one query per page.
std::expected<void, std::string> collect_pages(const NotebookConnection& conn, const std::string& node_id,
                                               std::uint32_t depth, bool inherited_archived,
                                               std::vector<CatalogPage>& pages, bool& truncated,
                                               const CanvasIndex* canvases = nullptr);

// The page with every one of its canvas instances (active and archived, in the store's order).
std::expected<CatalogPage, std::string> collect_page_canvases(const NotebookConnection& conn,
                                                              const std::string& page_id,
                                                              const std::string& name,
                                                              bool archived_ancestor);

// The entry with the cuts of the limits applied in order (title, page count, page names and
// canvases, page budget); `truncated` is set when any cut was made.
CatalogNotebookEntry build_entry(std::string notebook_id, std::string path, std::string title,
                                 bool root_archived, std::vector<CatalogPage> pages, std::int64_t last_seen);

// Checks the id and path, then under the catalog update lock: reads the catalog, replaces the
// notebook's entry (appended last), evicts the least recently seen other entries while the
// compact payload exceeds 1,048,576 bytes, writes the file and records the events.
std::expected<void, std::string> update_entry(const std::filesystem::path& app_data_dir,
                                              const std::string& notebook_id, const std::string& path,
                                              const std::string& title, bool root_archived,
                                              std::vector<CatalogPage> pages, bool walk_truncated,
                                              std::int64_t last_seen);

// The compact JSON text the size limits measure (never written to disk): no white space, members
// in written order, false `is_archived` / `archived_ancestor` left out, only the escapes JSON
// requires (control characters as \b \t \n \f \r or \u00xx in lower case).
std::string compact_page(const CatalogPage& page);
std::string compact_entry(const CatalogNotebookEntry& entry);
// Bytes of {"entries":[...]} holding `catalog`'s entries, without the file's envelope.
std::size_t compact_payload_size(const NotebookCatalog& catalog);

}  // namespace quillstow::catalog_dispatch
