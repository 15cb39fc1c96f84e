// Where a generation's objects live at a destination: generation ids (with the legacy
// single-backup layout), the keys of manifests, snapshots and copied bundle files, and the
// generation id of a listed manifest key.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backup/format/naming.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow {

// A generation's UUID text in ASCII lower case as given (not reformatted), or none for the
// legacy generation, whose text is "legacy".
using GenerationId = std::optional<std::string>;

namespace destination {

inline constexpr std::string_view kLegacyText = "legacy";

// The folders a destination's backup objects live in, each with its closing slash: generation
// folders, snapshots and the bundle's copied files. With the legacy root objects below they are
// everything of the layout; anything else at a destination is not this system's.
inline constexpr std::string_view kLayoutFolders[] = {"generations/", "snapshots/", "blobs/", "attachments/",
                                                      ".settings/"};
// The objects of the legacy single-backup layout kept at the root.
inline constexpr std::string_view kLegacyRootObjects[] = {"manifest.json", "notebook.db", "format.json"};

// "legacy", or the id's text.
std::string generation_text(const GenerationId& id);

// "manifest.json" for the legacy generation, else "generations/<id>/manifest.json"; never
// keyed.
std::expected<std::string, FileServiceError> manifest_key(const GenerationId& id);

// "generations/<id>/manifest.draft.json": where a run writes its manifest before its gate has
// passed. No reader takes a draft for a generation; a draft that lands after its run gave up on
// it is one of the generation folder's own objects, which a reclaim or a delete takes away. The
// legacy generation has none.
std::expected<std::string, FileServiceError> draft_manifest_key(const GenerationId& id);

// "generations/<id>/withdrawn.json": put by a run that failed after writing under its
// generation's name, before it takes back what it wrote. A generation whose folder holds one is
// never listed, whatever manifest lands there later (a request held somewhere on the way past
// every attempt and passed on after the run answered). It stays when the rest of the folder
// goes: without it such a late manifest would list the generation again. The legacy generation
// has none.
std::expected<std::string, FileServiceError> withdrawal_key(const GenerationId& id);

// The stored name of the snapshot "snapshots/<digest>.db" (digest: 64 hex digits, lower-cased),
// or of "notebook.db" for the legacy generation on a plain context.
std::expected<std::string, FileServiceError> snapshot_key(const GenerationId& id, std::string_view sha256,
                                                          const NamingContext& naming);

// The stored name of a copied bundle file with the entry's digest. A generation's
// "format.json" lives under "generations/<id>/format.json"; a file under "attachments" or
// ".settings" under its path followed by "." and its digest in lower case, so that a changed
// file never replaces what older generations or other notebooks reference; every other file
// (blobs are named by content already), and every file of the legacy layout, under its path.
std::expected<std::string, FileServiceError> generation_file_key(const GenerationId& id,
                                                                 std::string_view path,
                                                                 std::string_view sha256,
                                                                 const NamingContext& naming);

// "legacy" or a UUID in one of its four text forms (32 digits, hyphenated, braced, URN), hex
// digits in either case; the text is kept with its letters lower-cased.
std::expected<GenerationId, FileServiceError> parse_generation_id(std::string_view text);

// X of a listed key "generations/X/manifest.json" with X free of slashes (possibly empty).
std::optional<std::string> generation_id_from_manifest_key(std::string_view key);
// X of a listed key "generations/X/withdrawn.json" with X free of slashes (possibly empty).
std::optional<std::string> generation_id_from_withdrawal_key(std::string_view key);
// Whether `key` is the withdrawal record of a generation folder this system names (its id a UUID).
bool is_withdrawal_key(std::string_view key);

// Whether `text` is exactly 64 hexadecimal digits of either case.
bool is_sha256_hex(std::string_view text);

// Whether a key below the layout folders has the form of an object this system writes there:
// a generation folder's manifest, draft, withdrawal or format record, a snapshot named by its
// digest, a blob of the notebook store, a file of `attachments` or `.settings` dated by its
// digest, or the keyed name any of these takes on an encrypted destination. Only such an object
// may ever be removed for being unreferenced (a withdrawal record never is); anything else
// under those folders (a person's file, a thumbnail cache, a copy made by hand) is left where
// it is.
bool is_own_object_key(std::string_view key);

}  // namespace destination
}  // namespace quillstow
