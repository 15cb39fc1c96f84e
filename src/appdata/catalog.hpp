// The notebook catalog file (`notebook-catalog.json`): every notebook opened on this computer
// with an outline of its pages and canvases; its records, codecs, reader and writer.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "file_errors/file_service_error.hpp"
#include "json/record.hpp"

namespace quillstow {

struct CatalogCanvas {
  std::string id;
  std::string kind;  // the canvas store's kind text, kept as read
  friend bool operator==(const CatalogCanvas&, const CatalogCanvas&) = default;
};

struct CatalogPage {
  std::string id;
  std::string name;
  bool archived_ancestor = false;  // written only when true
  std::vector<CatalogCanvas> canvases;
  friend bool operator==(const CatalogPage&, const CatalogPage&) = default;
};

struct CatalogNotebookEntry {
  std::string notebook_id;
  std::string path;
  std::string title;
  std::int64_t last_seen = 0;  // Unix seconds of the last refresh
  bool truncated = false;      // always written
  bool is_archived = false;    // written only when true
  std::vector<CatalogPage> pages;
  friend bool operator==(const CatalogNotebookEntry&, const CatalogNotebookEntry&) = default;
};

struct NotebookCatalog {
  std::vector<CatalogNotebookEntry> entries;  // in the order of their last refresh
  friend bool operator==(const NotebookCatalog&, const NotebookCatalog&) = default;
};

namespace catalog_store {

namespace fs = std::filesystem;

const json::RecordCodec<NotebookCatalog>& catalog_codec();

// `notebook-catalog.json` in the folder `quillstow` of the application data folder.
fs::path catalog_path(const fs::path& app_data_dir);

// The catalog, or an empty one when the file is missing or empty. Checks none of the
// refresh's limits and changes nothing.
std::expected<NotebookCatalog, FileServiceError> read_catalog(const fs::path& app_data_dir);
// Replaces the file with exactly `catalog`, under the catalog's own write lock.
std::expected<void, FileServiceError> write_catalog(const fs::path& app_data_dir,
                                                    const NotebookCatalog& catalog);

// The file's whole text for `catalog` (the envelope `write_catalog` writes), and the write of a
// text made by it, for a writer that keeps the text it wrote.
std::string catalog_text(const NotebookCatalog& catalog);
std::expected<void, FileServiceError> write_catalog_text(const fs::path& app_data_dir, std::string_view text);

}  // namespace catalog_store
}  // namespace quillstow
