// The one object interface every backup destination offers (folder, object store, paired host,
// and the encrypting wrapper over any of them), with the limits and reserved names they share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/envelope/envelope_error.hpp"
#include "backup/format/byte_stream.hpp"
#include "backup/format/destination_marker.hpp"
#include "backup/format/lease.hpp"
#include "backup/format/reclaim_watermark.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup {

// No object body, sealed or not, may be larger than this (2 GiB).
inline constexpr std::uint64_t kMaxObjectBytes = 2147483648ULL;

// The most a small record read whole may hold: the identity marker, the lease, the reclaim
// mark, the encryption declaration. Each is well under a kilobyte.
inline constexpr std::uint64_t kMaxRecordBytes = 1048576ULL;
// The most a generation's manifest may hold (as plain text, 512 MiB). An entry of a blob of the
// notebook store takes 219 to 235 bytes (its size written in 1 to 17 digits), so this is room
// for about 2,400,000 files; a run refuses a notebook with more before it sends anything.
// Manifests are written and read as streams, so this bounds the time a listing may take and
// the records it builds, not a text held in memory; sealed, it stays well inside `kMaxObjectBytes`.
inline constexpr std::uint64_t kMaxManifestBytes = 536870912ULL;

// The side files at the top of a destination. They are never backup objects: never sealed,
// never given keyed names, never reclaimed.
inline constexpr std::string_view kReserveKey = ".quillstow-backup-reserve";
inline constexpr std::array<std::string_view, 5> kReservedNames{
    Lease::kKey, kReserveKey, ReclaimWatermark::kKey, ::quillstow::envelope::kDeclarationKey,
    DestinationMarker::kKey};

// True for exactly the five side-file keys (a whole, case-sensitive match: "generations/.lease"
// is an ordinary key).
bool is_reserved_name(std::string_view key);

// Why a record refused for its size is unreadable: "the {what} is larger than {limit} bytes".
std::string record_too_large(std::string_view what, std::uint64_t limit);

// For a read of `key` that found the object but could not read its bytes where they lie (an
// I/O error on its file, as a bad sector gives), the message that names it; nothing for any
// other failure. Its readers take such an object as they take it damaged.
const std::string* bytes_lost_reason(const FileServiceError& e, std::string_view key);

// True for a key whose last segment has the form of this system's temporaries (".tmp" and six
// letters or digits): the leftover of a write that was killed before its rename, never an
// object, whatever transport lists it.
bool is_temporary_key(std::string_view key);

// One listed or probed object.
struct ObjectMeta {
  std::string key;
  std::uint64_t size = 0;             // as the caller sees it: the plaintext size through the wrapper
  std::optional<std::string> sha256;  // hex digest of the stored bytes, where a transport knows it unread
  // When the object was last written (Unix seconds), where a listing tells it. Not part of an
  // object's identity: two metas compare equal without it.
  std::optional<std::int64_t> modified_at;
  friend bool operator==(const ObjectMeta& a, const ObjectMeta& b) {
    return a.key == b.key && a.size == b.size && a.sha256 == b.sha256;
  }
};

// What an exclusive create found.
enum class ExclusiveCreate {
  Created,      // the object did not exist and now holds the bytes
  Exists,       // another object was there first; nothing was written
  Unsupported,  // the destination cannot create exclusively; nothing was written
  // The bytes were stored, but the destination cannot show that the name was free (it may have
  // written over another object): the caller settles and reads back as after a plain write.
  Unconfirmed,
};

// What a write or delete made conditional on the version last read did.
enum class ConditionalChange {
  Done,         // the object was still that version, and the change was made
  Changed,      // the object is another version now, or gone; nothing was changed
  Unsupported,  // the destination cannot make the change conditional; nothing was changed
};

// A small record read whole with the version it was read at: what a conditional change names.
// The version says what it is: "etag:" and the object store's entity tag as the store sent it,
// or "sha256:" and the SHA-256 (lower-case hex) of the bytes; a transport answers `Unsupported`
// to a version of a kind it cannot judge. Empty: none known.
inline constexpr std::string_view kEtagVersion = "etag:";
inline constexpr std::string_view kSha256Version = "sha256:";
struct VersionedRecord {
  std::string bytes;
  std::string version;
};

// What a write of a content-named object did.
enum class ContentWrite {
  Written,   // the name was free; the object holds the bytes just sent
  Present,   // an object holding the expected bytes was there (or arrived first); nothing was replaced
  Replaced,  // the object there was damaged (another size, other bytes); the bytes just sent took its place
};

class BackupTransport;

// What a content write holds an object already under its name against: the SHA-256 (lower-case
// hex) of the plaintext the name promises, and the caller's own view of the destination, through
// which that object is read back. Through the encrypting wrapper the view opens the object and
// checks each chunk's tag: sealing the bytes again would not give the stored bytes, so only the
// plaintext can be compared. A transport below the wrapper passes the check on unchanged.
struct ContentCheck {
  BackupTransport& view;
  std::string_view sha256;
};

// What the look before a content write found under the object's name.
enum class ContentFound {
  Absent,   // nothing
  Sound,    // an object of the expected size whose bytes the check confirmed
  Damaged,  // an object of another size, of other bytes, or (sealed) whose tags fail
};

// The one look every transport's content write starts with: the object's size as `transport`
// stores it, then, for one of `length` bytes, the object read back whole through the check's
// view and hashed. Only an object the run would write anyway is read: one it reuses unsent is
// never looked at here. An object whose bytes cannot be read where they lie (an I/O error on
// its file) is damaged; a read that fails for another reason fails the look.
std::expected<ContentFound, FileServiceError> look_at_content_object(BackupTransport& transport,
                                                                     std::string_view key,
                                                                     std::uint64_t length,
                                                                     const ContentCheck& check);

class RunBinding;

// A flat store of objects named by keys. Keys reach a transport already checked by the key
// rules. A transport value belongs to the one operation that opened it. Its reads (gets and heads)
// may run on several threads at once (verify and restore use workers); its puts only as far as
// `put_workers` says; everything else one call at a time.
class BackupTransport {
 public:
  virtual ~BackupTransport() = default;

  // The whole object; `DestinationObjectMissing` when there is none.
  virtual std::expected<std::string, FileServiceError> get_object(std::string_view key) = 0;
  // Stores `bytes` under `key`, replacing any object there in one step.
  virtual std::expected<void, FileServiceError> put_object(std::string_view key, std::string_view bytes) = 0;
  // Stores exactly `length` bytes read from `source`; a source that ends early or goes on past
  // `length` stores nothing.
  virtual std::expected<void, FileServiceError> put_object_from_file(std::string_view key, ByteSource& source,
                                                                     std::uint64_t length) = 0;
  // Stores `bytes` under `key` only when no object is there, in one step where the destination
  // allows it (a link on a folder, a conditional write on a store that honours one).
  virtual std::expected<ExclusiveCreate, FileServiceError> create_object_exclusive(std::string_view key,
                                                                                   std::string_view bytes) {
    (void)key;
    (void)bytes;
    return ExclusiveCreate::Unsupported;
  }
  // Stores an object whose name carries the digest of its bytes (a blob, an attachment, a
  // snapshot) once. An object already under `key` that `look_at_content_object` finds sound is
  // kept and answered `Present` without reading `source`; with nothing there the bytes go to a
  // temporary object first and become visible under `key` only while it is still absent, so an
  // object an older generation references is never replaced. A damaged object there (another
  // size, other bytes) is what no generation can restore from: bytes whose digest was checked
  // take its place (`Replaced`). `source` checks its own digest before it hands out its last
  // byte, so a failed check ends the write with nothing visible. This default looks, then
  // writes plainly; each transport does better where its destination allows.
  virtual std::expected<ContentWrite, FileServiceError> put_content_object(std::string_view key,
                                                                           ByteSource& source,
                                                                           std::uint64_t length,
                                                                           const ContentCheck& check);
  // The object's size, or nothing when there is no such object.
  virtual std::expected<std::optional<ObjectMeta>, FileServiceError> head_object(std::string_view key) = 0;
  // Every object whose key begins with `prefix` (plain text, not segment-aware), sorted by key bytes.
  virtual std::expected<std::vector<ObjectMeta>, FileServiceError> list_objects(std::string_view prefix) = 0;
  // Removes the object; an object that is already gone counts as removed.
  virtual std::expected<void, FileServiceError> delete_object(std::string_view key) = 0;
  // Streams the object into `sink`; answers the number of bytes written to it.
  virtual std::expected<std::uint64_t, FileServiceError> get_object_to(std::string_view key,
                                                                       ByteSink& sink) = 0;
  // A record read whole (a side file, a marker, a manifest), refused with
  // `DestinationObjectTooLarge` carrying `limit` as soon as it is known to hold more than
  // `limit` bytes (through the encrypting view, plaintext bytes): never more than about
  // `limit` bytes are held, whatever the destination answers. Streams through
  // `get_object_to` unless a transport knows better.
  virtual std::expected<std::string, FileServiceError> get_record(std::string_view key, std::uint64_t limit);
  // `get_record` with the version the bytes were read at. This default reads through
  // `get_record` and names the bytes by their SHA-256.
  virtual std::expected<VersionedRecord, FileServiceError> get_versioned_record(std::string_view key,
                                                                                std::uint64_t limit);
  // Stores `bytes` under `key` only while the object there is still at `version` (from
  // `get_versioned_record`); an object that changed or went meanwhile answers `Changed`. A
  // destination that cannot judge the condition answers `Unsupported` and writes nothing: the
  // caller decides whether a plain write will do.
  virtual std::expected<ConditionalChange, FileServiceError> put_object_if(std::string_view key,
                                                                           std::string_view bytes,
                                                                           std::string_view version) {
    (void)key;
    (void)bytes;
    (void)version;
    return ConditionalChange::Unsupported;
  }
  // Removes the object only while it is still at `version`, as `put_object_if` writes.
  virtual std::expected<ConditionalChange, FileServiceError> delete_object_if(std::string_view key,
                                                                              std::string_view version) {
    (void)key;
    (void)version;
    return ConditionalChange::Unsupported;
  }
  // The destination's identifier (from its identity marker).
  virtual std::string destination_id() const = 0;
  // Takes the identifier written in the destination's identity marker in place of the one the
  // transport was built with (a remote destination's opener starts from a provisional one).
  virtual void set_destination_id(std::string destination_id) = 0;
  // Where the person reaches the destination from this computer: a folder's canonical path, or
  // the saved destination's registry entry. What this computer remembers of a destination (the
  // manifests it wrote or verified there) is kept under it rather than under the marker's
  // identity, which whoever can write the destination can change. Empty when the opener named
  // none; the memory then goes by the identity.
  virtual std::string place() const { return place_; }
  virtual void set_place(std::string place) { place_ = std::move(place); }

  // The run binding of a remote transport; none for a folder. The encrypting wrapper hands
  // out its inner transport's.
  virtual RunBinding* run_binding() { return nullptr; }

  // The bytes a backup may still write there, or nothing for a destination that has no such
  // query (an object store).
  virtual std::expected<std::optional<std::uint64_t>, FileServiceError> available_space() {
    return std::nullopt;
  }
  // The destination's own look at its space reservation before a run's space check; what it
  // finds does not change the run.
  virtual void reservation_step() {}

  // How many threads may call `put_object`, `put_object_from_file`, `put_content_object` and
  // `head_object` at once
  // (a run's uploads). 1 for a transport whose requests share one connection or run binding.
  virtual std::size_t put_workers() const { return 1; }

  // What the listings since the last call passed over because no object key may have its
  // name (a storage console's folder placeholder "photos/", a name with a backslash), each as a
  // text that names the object: such an object is never this system's, so it fails no listing,
  // but the person is told it is there. At most `kPassedOverKept` are kept.
  virtual std::vector<std::string> take_passed_over() { return std::exchange(passed_over_, {}); }
  static constexpr std::size_t kPassedOverKept = 64;

 protected:
  void note_passed_over(std::string what) {
    if (passed_over_.size() < kPassedOverKept) passed_over_.push_back(std::move(what));
  }

 private:
  std::string place_;
  std::vector<std::string> passed_over_;
};

}  // namespace quillstow::backup
