// The bodies that place a new editable table on a page: blank, a blank form target, a form target
// with another table's columns, and an editable copy of another table.
#include <functional>
#include <vector>

#include "audit/audit_emit.hpp"
#include "datasets/dataset_create.hpp"
#include "datasets/dataset_reads.hpp"
#include "dispatch/content_frame.hpp"
#include "dispatch/dataset_dispatch.hpp"
#include "dispatch/dataset_dispatch_steps.hpp"
#include "dispatch/handed_over_file.hpp"
#include "dispatch/instance_dispatch.hpp"
#include "search/canvas_upkeep.hpp"

namespace quillstow::dataset_dispatch {
namespace {

// Where the new instance goes, as every creation request carries it.
struct Placement {
  // References into the request, so a Placement must not outlive it. The bodies build one as a
  // temporary argument of `create_table`, which finishes before the request goes away.
  const std::string& page_id;
  InstancePlacement geometry;
  const std::string& settings;

  // Works for any request type with these field names. The geometry numbers are copied, while the
  // page id and settings stay references.
  template <class Request>
  static Placement of(const Request& r) {
    return {r.page_id, InstancePlacement{r.x, r.y, r.width, r.height, r.z_index}, r.settings};
  }
};

// What a body brings to the creation once it has its source: the new instance's blob, and how its
// table is stored (on the locked connection, for the new instance's id).
struct TableSource {
  // Becomes the blob of the new instance. For the blank tables it comes from `blank_source`, for
  // the copies from the source instance, so a copy points at the same blob as its source.
  std::string source_hash;
  // Called after the source step has returned, so it may capture the request or a variable of the
  // outer body, but not a local of the source step. It must work on the database it is handed,
  // since the connection is already locked by then.
  std::function<std::expected<void, DatasetError>(const sqlite::Database&, const std::string& instance_id)>
      store;
};

using SourceStep =
    std::function<std::expected<TableSource, std::string>(const NotebookConnection&, const BlobStore&)>;
using SuccessEvent = std::function<void(const InstanceDto&)>;

// The creation sequence every body follows: geometry, frame, source, instance, table (or the
// instance removed again), then event, index and reply under the notebook lock.
std::expected<InstanceDto, std::string> create_table(NotebookHandle& handle, const Placement& placement,
                                                     const SourceStep& source,
                                                     const SuccessEvent& succeeded) {
  // Checked before the notebook is opened. `check_geometry` has already recorded the refusal, so
  // its message is passed on as it is; going through `refused` would record a second event.
  if (auto refusal =
          check_geometry(placement.settings.size(), placement.geometry.width, placement.geometry.height))
    return std::unexpected(std::move(*refusal));
  // The lambda runs with the notebook lock held, which keeps the source, the new instance and its
  // table consistent with each other from the first read to the reply.
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook,
          const NotebookConnection& store) -> std::expected<InstanceDto, std::string> {
        auto blobs = handed_over_file::open_blob_store(notebook, store);
        // A plain error instead of `refused`, because the frame's refusals record no event.
        if (!blobs) return std::unexpected("internal: blob store unavailable");
        // The source is settled before the instance is created, so a missing or unsuitable source
        // leaves nothing to take away. Its error was recorded where it arose and is handed on
        // unchanged.
        auto table = source(store, *blobs);
        if (!table) return std::unexpected(std::move(table.error()));
        // The kind must be "spreadsheet": `editable_target` accepts no other, and the new table
        // could not be edited afterwards.
        auto instance = instances::create_in_txn(store, placement.page_id, "spreadsheet", table->source_hash,
                                                 placement.geometry, placement.settings, 1);
        if (!instance) {
          auto [reason, message] = instance_error(instance.error());
          return refused(reason, message);
        }
        // From here the instance exists without a table, so a failed store has to remove it again.
        // An empty result means the table was stored; otherwise it carries the reason word for the
        // event and the message for the page.
        if (auto failed = steps::store_or_remove(store, instance->id, [&](const sqlite::Database& db) {
              return table->store(db, instance->id);
            }))
          return refused(failed->reason, failed->message);
        // Reached only when both the instance and its table are stored, so a success event is not
        // recorded for a creation that was undone.
        succeeded(*instance);
        search_index::index_dataset(store, instance->id);
        return instance_dispatch::instance_reply(*instance);
      });
}

// Drops the value of a successful store call, since `TableSource::store` reports just success or
// the error.
template <class T>
std::expected<void, DatasetError> stored(const std::expected<T, DatasetError>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// The blank document's blob, which every blank table of a notebook shares.
std::expected<TableSource, std::string> blank_source(
    const BlobStore& blobs,
    std::function<std::expected<void, DatasetError>(const sqlite::Database&, const std::string&)> store) {
  // Written before there is an instance, because the instance needs the hash. The bytes are the
  // same constant each time, which is why the blank tables can share one blob.
  auto blob = blob_store::put_bytes(blobs, blank_document::spreadsheet);
  if (!blob) return refused("internal", "internal: blob store failed");
  return TableSource{std::move(blob->hash), std::move(store)};
}

// The source instance of a copy: it exists and is a table instance; its blob.
std::expected<std::string, std::string> tabular_source(const NotebookConnection& store,
                                                       std::string_view source_id) {
  // Two levels of result: the outer one fails when the read fails, the inner one is empty when no
  // such instance exists. They are recorded under different reason words.
  auto source = instances::get_locked(store, source_id);
  if (!source) return refused("internal", "internal: instance read failed");
  if (!*source) return refused("not_found", "source instance not found");
  // Wider than the check for edits: a "database" instance may be copied from although
  // `editable_target` would refuse to edit it.
  if ((*source)->kind != "database" && (*source)->kind != "spreadsheet")
    return refused("not_editable", "source is not a tabular canvas");
  return std::move((*source)->source_hash);
}

// The success event of three bodies: the blank form target, the form target and the editable copy.
// It names the new instance, not the source it was made from.
void converted(std::string_view page_id, const InstanceDto& instance) {
  audit_emit::emit(stream, "dataset_converted", {{"page_id", page_id}, {"instance_id", instance.id}});
}

// A source table read whole, ready to be created again for the new instance.
struct SourceTable {
  // Shape and source kind are carried over unchanged, so the copy is stored with the same two
  // words as its source.
  std::string shape;
  std::string source_kind;
  // Keys and positions are kept, so the cells, which are stored by column key, still match their
  // columns in the copy.
  std::vector<localdb::NewColumn> columns;
  // Just the cells of each row, in the order read. Row ids and sequence numbers stay behind with
  // the source.
  std::vector<json::Value> rows;
};

std::expected<SourceTable, std::string> read_source_table(const NotebookConnection& store,
                                                          std::string_view source_id) {
  // Three outcomes are nested here: an empty outer optional means the connection could not be
  // locked, an error means a store call failed, and an empty inner optional means the instance has
  // no table.
  auto read = [&]() -> std::optional<std::expected<std::optional<SourceTable>, DatasetError>> {
    // The guard lives inside this lambda so that the connection is released before the instance is
    // created and the table is stored, steps that work on the same connection. The values must
    // therefore be moved out whole, with nothing left pointing at the database.
    auto guard = db::lock_connection(store);
    if (!guard) return std::nullopt;
    const sqlite::Database& db = guard->database();
    auto table = localdb::dataset_of_instance(db, source_id);
    if (!table) return std::unexpected(table.error());
    if (!*table) return std::optional<SourceTable>();
    auto columns = localdb::list_columns(db, (*table)->id);
    if (!columns) return std::unexpected(columns.error());
    // No sort column and no row limit: unlike `list_dataset`, which cuts at `max_listed_rows`, a
    // copy has to take every row. A source of 2,500 rows gives 2,500 rows here.
    auto rows = localdb::list_rows_sorted(db, (*table)->id, std::nullopt, false);
    if (!rows) return std::unexpected(rows.error());
    SourceTable out{(*table)->shape, (*table)->source_kind, {}, {}};
    // The stored type hint is text and is turned back into the enum. A word that does not parse
    // becomes `Unknown`, so an odd hint does not stop the copy.
    for (auto& c : *columns) {
      out.columns.push_back({std::move(c.col_key), std::move(c.name),
                             localdb::parse_type_hint(c.type_hint).value_or(localdb::ColumnTypeHint::Unknown),
                             c.position});
    }
    out.rows.reserve(rows->size());
    for (auto& r : *rows) out.rows.push_back(std::move(r.cells));
    return std::optional<SourceTable>(std::move(out));
  }();
  // The layers are opened from the outside in; `*read` may not be touched before `read` is known
  // to hold something. A failed lock and a failed read give the page the same message.
  if (!read || !*read) return refused("internal", "internal: dataset read failed");
  // Found before an instance exists, so nothing has to be removed. `create_form_target` learns of
  // a missing table later, in `copy_columns_whole`.
  if (!**read) return refused("not_found", "source has no dataset");
  return std::move(***read);
}

// The columns of the source copied in one transaction: a failure part-way leaves no partial table.
std::expected<void, DatasetError> copy_columns_whole(const sqlite::Database& db, const std::string& source_id,
                                                     const std::string& instance_id) {
  // SQLite refuses a BEGIN inside an open transaction, so the caller must not have one running on
  // this connection.
  if (auto begun = db.exec("BEGIN"); !begun) return std::unexpected(DatasetError::from(begun.error()));
  // Starts out as success; each failing branch below replaces it, and a completed COMMIT leaves it
  // alone.
  std::expected<void, DatasetError> result;
  if (auto copied = localdb::copy_columns(db, source_id, instance_id); !copied) {
    result = std::unexpected(copied.error());
  } else if (!*copied) {
    // The copy ran but found no source table. COMMIT is skipped on this path, so the rollback
    // below ends the transaction.
    result = std::unexpected(DatasetError(DatasetError::NotFound{"dataset", source_id}));
  } else if (auto committed = db.exec("COMMIT"); !committed) {
    result = std::unexpected(DatasetError::from(committed.error()));
  }
  // Covers the failed copy, the missing source and a COMMIT that failed with the transaction still
  // open. After a successful COMMIT there is no transaction and this does nothing. Left open, it
  // would make the next BEGIN on the connection fail.
  if (db.in_transaction()) (void)db.exec("ROLLBACK");
  return result;
}

}  // namespace

std::expected<InstanceDto, std::string> create_editable_table(
    NotebookHandle& handle, const command_dto::CreateEditableTableRequest& request) {
  // Declared out here because the source step fills it and the success event reads it later.
  std::string hash;
  return create_table(
      handle, Placement::of(request),
      [&](const NotebookConnection&, const BlobStore& blobs) {
        // This lambda captures nothing, so it can safely be run after the source step has
        // returned.
        auto source = blank_source(blobs, [](const sqlite::Database& db, const std::string& id) {
          std::vector<localdb::NewColumn> columns;
          // Gives keys "c0", "c1", "c2" with the names "Column 1", "Column 2", "Column 3" at
          // positions 0 to 2. The keys follow the form `next_column_key` reads, so the next column
          // added becomes "c3".
          for (int i = 0; i < 3; ++i)
            columns.push_back({"c" + std::to_string(i), "Column " + std::to_string(i + 1),
                               localdb::ColumnTypeHint::Unknown, i});
          // Three rows, each an empty object: a cell without a value is simply absent from its
          // row.
          const std::vector<json::Value> rows(3, json::Value(json::Object()));
          return stored(localdb::create_dataset(db, id, "table", "paste", columns, rows));
        });
        // Copied, not moved, because `create_table` still needs the hash for the instance. A
        // failed source has no hash to read.
        if (source) hash = source->source_hash;
        return source;
      },
      [&](const InstanceDto&) {
        audit_emit::emit(
            stream, "dataset_created_blank",
            {{"page_id", request.page_id}, {"sha256_prefix", std::string_view(hash).substr(0, 8)}});
      });
}

std::expected<InstanceDto, std::string> create_blank_form_target(
    NotebookHandle& handle, const command_dto::CreateBlankFormTargetRequest& request) {
  return create_table(
      handle, Placement::of(request),
      [&](const NotebookConnection&, const BlobStore& blobs) {
        // A table with neither columns nor rows is still stored, since the edits look the table up
        // first and refuse when there is none. Its first added column gets the key "c0".
        return blank_source(blobs, [](const sqlite::Database& db, const std::string& id) {
          return stored(localdb::create_dataset(db, id, "table", "csv", {}, {}));
        });
      },
      [&](const InstanceDto& instance) { converted(request.page_id, instance); });
}

std::expected<InstanceDto, std::string> create_form_target(
    NotebookHandle& handle, const command_dto::CreateFormTargetRequest& request) {
  return create_table(
      handle, Placement::of(request),
      [&](const NotebookConnection& store, const BlobStore&) -> std::expected<TableSource, std::string> {
        auto hash = tabular_source(store, request.source_instance_id);
        if (!hash) return std::unexpected(std::move(hash.error()));
        // Captures the request, which outlives the whole creation. The hash is moved into the
        // result and not captured, as it is a local of this step.
        return TableSource{std::move(*hash), [&](const sqlite::Database& db, const std::string& id) {
                             return copy_columns_whole(db, request.source_instance_id, id);
                           }};
      },
      [&](const InstanceDto& instance) { converted(request.page_id, instance); });
}

std::expected<InstanceDto, std::string> convert_to_editable(
    NotebookHandle& handle, const command_dto::ConvertToEditableRequest& request) {
  // Filled by the source step and read by the store step after that step has returned, so it has
  // to belong to the outer function.
  SourceTable table;
  return create_table(
      handle, Placement::of(request),
      [&](const NotebookConnection& store, const BlobStore&) -> std::expected<TableSource, std::string> {
        auto hash = tabular_source(store, request.source_instance_id);
        if (!hash) return std::unexpected(std::move(hash.error()));
        // Reads the source before the new instance is created, under a connection lock of its own.
        // The notebook lock stays held between this read and the write.
        auto read = read_source_table(store, request.source_instance_id);
        if (!read) return std::unexpected(std::move(read.error()));
        table = std::move(*read);
        return TableSource{std::move(*hash), [&](const sqlite::Database& db, const std::string& id) {
                             // Creates a separate table from the values read, so later edits of
                             // the copy do not reach the source.
                             return stored(localdb::create_dataset(db, id, table.shape, table.source_kind,
                                                                   table.columns, table.rows));
                           }};
      },
      [&](const InstanceDto& instance) { converted(request.page_id, instance); });
}

}  // namespace quillstow::dataset_dispatch
