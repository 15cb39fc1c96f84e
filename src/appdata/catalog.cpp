/*
 * Converts the notebook catalog to JSON and back, and reads and replaces its file through the
 * shared envelope functions. The codecs nest: catalog, notebook entry, page, canvas, with a list
 * codec between each two levels. One kind ties the outermost codec to the default record, the
 * catalog errors and a mutex. Both writers hold that mutex while they replace the file; the reader
 * takes no lock, since the rename swaps in a complete file.
 */
#include "appdata/catalog.hpp"

#include <mutex>

#include "appdata/on_disk.hpp"
#include "json/containers.hpp"

namespace quillstow::catalog_store {

using json::defaulted;
using json::required;

namespace {

const json::RecordCodec<CatalogCanvas>& canvas_codec() {
  static const json::RecordCodec<CatalogCanvas> c("CatalogCanvas",
                                                  {
                                                      required("id", &CatalogCanvas::id, json::text()),
                                                      required("kind", &CatalogCanvas::kind, json::text()),
                                                  });
  return c;
}

// A false archived_ancestor leaves no member in the text, and a missing member reads back as
// false, so the round trip loses nothing.
const json::RecordCodec<CatalogPage>& page_codec() {
  static const json::ListCodec<CatalogCanvas> canvases(canvas_codec());
  static const json::RecordCodec<CatalogPage> c(
      "CatalogPage",
      {
          required("id", &CatalogPage::id, json::text()),
          required("name", &CatalogPage::name, json::text()),
          defaulted("archived_ancestor", &CatalogPage::archived_ancestor, json::boolean(), false)
              .skip_when_default(),
          required("canvases", &CatalogPage::canvases, canvases),
      });
  return c;
}

const json::RecordCodec<CatalogNotebookEntry>& entry_codec() {
  static const json::ListCodec<CatalogPage> pages(page_codec());
  static const json::RecordCodec<CatalogNotebookEntry> c(
      "CatalogNotebookEntry",
      {
          required("notebook_id", &CatalogNotebookEntry::notebook_id, json::text()),
          required("path", &CatalogNotebookEntry::path, json::text()),
          required("title", &CatalogNotebookEntry::title, json::text()),
          required("last_seen", &CatalogNotebookEntry::last_seen, json::i64()),
          defaulted("truncated", &CatalogNotebookEntry::truncated, json::boolean(), false),
          defaulted("is_archived", &CatalogNotebookEntry::is_archived, json::boolean(), false)
              .skip_when_default(),
          required("pages", &CatalogNotebookEntry::pages, pages),
      });
  return c;
}

std::mutex catalog_write_lock;

// Kind stores references to the codec, the errors and the mutex, so none of them may be a
// temporary or a local of this function.
const on_disk::Kind<NotebookCatalog>& catalog_kind() {
  static const on_disk::Kind<NotebookCatalog> k{catalog_codec(), [] { return NotebookCatalog{}; },
                                                on_disk::kCatalogErrors, catalog_write_lock};
  return k;
}

constexpr const char* kFolder = "quillstow";
constexpr const char* kFile = "notebook-catalog.json";

}  // namespace

// An envelope whose payload is {} reads as a catalog without entries, because the one member here
// may be missing.
const json::RecordCodec<NotebookCatalog>& catalog_codec() {
  static const json::ListCodec<CatalogNotebookEntry> entries(entry_codec());
  static const json::RecordCodec<NotebookCatalog> c(
      "NotebookCatalog", {
                             defaulted("entries", &NotebookCatalog::entries, entries),
                         });
  return c;
}

fs::path catalog_path(const fs::path& app_data_dir) { return app_data_dir / kFolder / kFile; }

std::expected<NotebookCatalog, FileServiceError> read_catalog(const fs::path& app_data_dir) {
  return on_disk::read(catalog_path(app_data_dir), catalog_kind());
}

std::expected<void, FileServiceError> write_catalog(const fs::path& app_data_dir,
                                                    const NotebookCatalog& catalog) {
  return on_disk::write(app_data_dir / kFolder, kFile, catalog_kind(), catalog);
}

// on_disk::write builds its text with the same function, so passing this result to
// write_catalog_text stores the same bytes as write_catalog.
std::string catalog_text(const NotebookCatalog& catalog) {
  return on_disk::envelope_text(catalog_codec(), catalog);
}

std::expected<void, FileServiceError> write_catalog_text(const fs::path& app_data_dir,
                                                         std::string_view text) {
  // replace_file takes no lock itself and expects the caller to hold it. The mutex is not
  // recursive: a thread that already holds it must not call either writer.
  std::lock_guard lock(catalog_write_lock);
  return on_disk::detail::replace_file(app_data_dir / kFolder, kFile, text, on_disk::kCatalogErrors);
}

}  // namespace quillstow::catalog_store
