/*
 * Moves picture bytes between a file the user handed over and the notebook's blob store, in both
 * directions. An import settles whether the path is admitted before it asks for the open notebook,
 * then opens the blob store, compares the source with the bundle and stores the picture. A read
 * takes its slot first, then checks the hash, and fetches the bytes inside the same notebook
 * frame. Failures travel back as plain text, and refusals of the picture itself also leave an
 * audit event.
 */
#include "dispatch/photo_dispatch.hpp"

#include "audit/audit_emit.hpp"
#include "base/joined_text.hpp"
#include "dispatch/content_frame.hpp"
#include "dispatch/handed_over_file.hpp"

namespace quillstow::photo_dispatch {
namespace {

// T cannot be deduced from the arguments, so callers name the reply type. The reason word goes to
// the audit event and the message to the caller; the message is not recorded.
template <class T>
std::expected<T, std::string> rejected(std::string_view reason, std::string message) {
  audit_emit::emit_failed(failed_stream, "photo_rejected", {{"reason", reason}});
  return std::unexpected(std::move(message));
}

// Used as a template argument below, so it must stay a constant with static storage. Its trailing
// space separates it from the text joined on.
constexpr std::string_view photo_head = "photo ";
constexpr handed_over_file::RefusalTexts admission_texts{
    "invalid photo path", "photo source unavailable",
    joined_text<photo_head, handed_over_file::not_from_drop_text>};

// At most the first 8 characters: "0123456789ab" gives "01234567", and a shorter hash comes back
// whole. The result is a view into the argument, which has to outlive it.
std::string_view hash_prefix(std::string_view hash) { return hash.substr(0, 8); }

}  // namespace

std::expected<PhotoBlobDto, std::string> add_photo(NotebookHandle& handle, DropEventAllowList& drops,
                                                   const command_dto::AddPhotoRequest& request) {
  auto source = handed_over_file::admit(drops, request.path);
  // One admission error yields two things: the word for the event and the sentence for the caller.
  if (!source)
    return rejected<PhotoBlobDto>(handed_over_file::reason_word(source.error()),
                                  std::string(admission_texts(source.error())));
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook,
          const NotebookConnection& store) -> std::expected<PhotoBlobDto, std::string> {
        auto blobs = handed_over_file::open_blob_store(notebook, store);
        if (!blobs) return std::unexpected("internal: blob store unavailable");
        // This check needs the open notebook, so it cannot join the admission step above. It comes
        // before the import, so a refused source adds nothing to the store.
        if (handed_over_file::inside_bundle(notebook, *source))
          return rejected<PhotoBlobDto>("source_inside_bundle", "photo source inside bundle");
        auto imported = file_import::import_photo(*blobs, *source);
        if (!imported) {
          const std::string_view word = imported.error().reason_word();
          return rejected<PhotoBlobDto>(word, "photo rejected: " + std::string(word));
        }
        // Emitted before the result is moved out below, because the fields are read from it here.
        audit_emit::emit(stream, "photo_ingested",
                         {{"sha256_prefix", hash_prefix(imported->blob_sha256)},
                          {"size_bytes", imported->size_bytes},
                          {"mime", imported->mime},
                          {"deduped", imported->deduped}});
        return std::move(*imported);
      });
}

std::expected<BlobBytesReply, std::string> get_blob_bytes(NotebookHandle& handle,
                                                          GetBlobBytesInFlight& in_flight,
                                                          const command_dto::GetBlobBytesRequest& request) {
  std::optional<BlobReadSlot> slot = in_flight.try_admit();
  if (!slot) {
    audit_emit::emit_failed(stream, "get_blob_bytes_throttled", {{"reason", "concurrent_cap"}});
    return std::unexpected(std::string(blob_busy_text));
  }
  // From here the slot is given back when this body returns, unless it leaves inside the reply.
  if (!blob_files::is_valid_hash(request.sha256)) return std::unexpected("invalid blob hash");
  return dispatch::with_open_notebook(
      handle,
      [&](const ActiveNotebook& notebook,
          const NotebookConnection& store) -> std::expected<BlobBytesReply, std::string> {
        auto blobs = handed_over_file::open_blob_store(notebook, store);
        if (!blobs) return std::unexpected("internal: blob store unavailable");
        auto bytes = blob_store::read_blob(*blobs, request.sha256);
        if (!bytes) return std::unexpected("blob unavailable");
        // The type is worked out from the stored bytes alone, so the reply does not depend on a
        // type the caller or a table claims.
        const auto mime = file_import::resniff_blob(*bytes);
        if (!mime) {
          audit_emit::emit_failed(failed_stream, "blob_resniff_rejected",
                                  {{"sha256_prefix", hash_prefix(request.sha256)}});
          return std::unexpected("blob_unreadable");
        }
        return BlobBytesReply{{std::move(*bytes), std::string(*mime)}, std::move(*slot)};
      });
}

}  // namespace quillstow::photo_dispatch
