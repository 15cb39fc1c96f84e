/*
 * Builds the keys a generation's objects are stored under and recognizes such keys again in a
 * listing. An empty id stands for the legacy generation, and each key builder handles it first,
 * with a root name or a refusal. Manifest, draft and withdrawal keys are only validated, while
 * snapshots and copied files get their name from `naming::stored_name`. The recognizers must keep
 * accepting the forms the builders produce: a change to one side needs the same change in
 * `is_own_object_key`.
 */
#include "backup/format/layout.hpp"

#include "backup/format/object_key.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::destination {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// Hex digits at every position but the hyphens of the 8-4-4-4-12 form.
bool is_hyphenated_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? t[i] != '-' : !is_hex(t[i])) return false;
  }
  return true;
}

bool is_uuid_text(std::string_view t) {
  // The length alone selects the form: 38 is the hyphenated 36 plus two braces, 45 is 36 plus the
  // 9 characters of "urn:uuid:". That prefix must be in lower case.
  switch (t.size()) {
    case 32:
      for (char c : t)
        if (!is_hex(c)) return false;
      return true;
    case 36:
      return is_hyphenated_uuid(t);
    case 38:
      return t.front() == '{' && t.back() == '}' && is_hyphenated_uuid(t.substr(1, 36));
    case 45:
      return t.starts_with("urn:uuid:") && is_hyphenated_uuid(t.substr(9));
    default:
      return false;
  }
}

FileServiceError legacy_on_keyed() { return fse::BackupEncryptionLegacyReplica{}; }

bool is_dated_by_digest(std::string_view path) {
  // Without a slash, `find` gives npos and the whole path is compared. Only the full first segment
  // counts, so "attachments-old/x" is not dated.
  const std::string_view first = path.substr(0, path.find('/'));
  return first == "attachments" || first == ".settings";
}

}  // namespace

bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!is_hex(c)) return false;
  return true;
}

namespace {

bool own_form_lower_hex(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// "<ab>/<cd>/<digest>" followed by `tail`, the two folders being the digest's first four
// digits, all in lower case: how blobs are kept in a bundle and how keyed names are formed.
bool own_form_fanned_digest(std::string_view rest, std::string_view tail) {
  // The length is tested first, so the fixed positions read after it exist. With an empty tail the
  // text is exactly 70 characters.
  if (rest.size() != 2 + 1 + 2 + 1 + 64 + tail.size() || rest[2] != '/' || rest[5] != '/' ||
      !rest.ends_with(tail))
    return false;
  // A digest starting with "3fa9" must lie under "3f/a9/".
  const std::string_view digest = rest.substr(6, 64);
  return own_form_lower_hex(digest) && rest.substr(0, 2) == digest.substr(0, 2) &&
         rest.substr(3, 2) == digest.substr(2, 2);
}

}  // namespace

namespace {
constexpr std::string_view kDraftManifestName = "manifest.draft.json";
constexpr std::string_view kWithdrawalName = "withdrawn.json";

// X of a key "generations/X/<name>" with X free of slashes (possibly empty).
std::optional<std::string> generation_folder_of(std::string_view key, std::string_view name) {
  constexpr std::string_view head = "generations/";
  // The extra 1 is the slash before the name. "generations/manifest.json" has 25 characters where
  // 26 are needed; without this test its single slash would serve twice and the length computed
  // below would wrap around.
  if (!key.starts_with(head) || key.size() < head.size() + 1 + name.size() || !key.ends_with(name) ||
      key[key.size() - name.size() - 1] != '/')
    return std::nullopt;
  const std::string_view id = key.substr(head.size(), key.size() - head.size() - name.size() - 1);
  if (id.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(id);
}
}  // namespace

bool is_own_object_key(std::string_view key) {
  if (key_rule_broken(key)) return false;
  const std::size_t slash = key.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view first = key.substr(0, slash), rest = key.substr(slash + 1);
  if (first == "generations") {
    const std::size_t inner = rest.find('/');
    if (inner == std::string_view::npos) return false;
    const std::string_view name = rest.substr(inner + 1);
    if (name != "manifest.json" && name != "format.json" && name != kDraftManifestName &&
        name != kWithdrawalName)
      return false;
    // `parse_generation_id` also accepts "legacy" and gives an empty id for it; `has_value`
    // refuses that, because the legacy generation has no folder of its own.
    auto id = parse_generation_id(rest.substr(0, inner));
    return id && id->has_value();
  }
  if (!naming::is_content_segment(first)) return false;
  // Tested before the plain forms because a keyed name has the same shape under each content
  // folder.
  if (own_form_fanned_digest(rest, "")) return true;  // a keyed name
  // Digits in upper case are refused, as `snapshot_key` writes them in lower case only.
  if (first == "snapshots")
    return rest.size() == 64 + 3 && rest.ends_with(".db") && own_form_lower_hex(rest.substr(0, 64));
  if (first == "blobs") return rest.starts_with("sha256/") && own_form_fanned_digest(rest.substr(7), ".bin");
  // attachments and .settings: "<path>.<digest>"
  return rest.size() > 65 && rest[rest.size() - 65] == '.' && rest[rest.size() - 66] != '/' &&
         own_form_lower_hex(rest.substr(rest.size() - 64));
}

std::string generation_text(const GenerationId& id) { return id ? *id : std::string(kLegacyText); }

std::expected<std::string, FileServiceError> manifest_key(const GenerationId& id) {
  if (!id) return validate_key(std::string("manifest.json"));
  return validate_key("generations/" + *id + "/manifest.json");
}

std::expected<std::string, FileServiceError> draft_manifest_key(const GenerationId& id) {
  if (!id) return std::unexpected(fse::BackupGenerationIdInvalid{"the legacy generation has no draft"});
  return validate_key("generations/" + *id + "/" + std::string(kDraftManifestName));
}

std::expected<std::string, FileServiceError> snapshot_key(const GenerationId& id, std::string_view sha256,
                                                          const NamingContext& naming) {
  if (!id) {
    // The legacy layout is served under plain names only, so a keyed context gets a refusal
    // instead of a key.
    if (naming.is_keyed()) return std::unexpected(legacy_on_keyed());
    return naming::stored_name(naming, "notebook.db");
  }
  // Checked before the text becomes part of a key. Lowering it afterwards makes both spellings of
  // a digest name the same object.
  if (!is_sha256_hex(sha256))
    return std::unexpected(fse::BackupGenerationIdInvalid{"snapshot checksum is not a sha256 hex digest"});
  return naming::stored_name(naming, "snapshots/" + lowered(sha256) + ".db");
}

std::expected<std::string, FileServiceError> generation_file_key(const GenerationId& id,
                                                                 std::string_view path,
                                                                 std::string_view sha256,
                                                                 const NamingContext& naming) {
  // The digest is not looked at for legacy files.
  if (!id) {
    if (naming.is_keyed()) return std::unexpected(legacy_on_keyed());
    return naming::stored_name(naming, path);
  }
  // Under its bare path, each generation's format record would replace the one before.
  if (path == "format.json") return naming::stored_name(naming, "generations/" + *id + "/format.json");
  if (is_dated_by_digest(path)) {
    if (!is_sha256_hex(sha256))
      return std::unexpected(fse::BackupGenerationIdInvalid{"file checksum is not a sha256 hex digest"});
    // "attachments/a.png" with a digest starting "AB12" becomes "attachments/a.png.ab12…".
    std::string key(path);
    key.append(".").append(lowered(sha256));
    return naming::stored_name(naming, key);
  }
  return naming::stored_name(naming, path);
}

std::expected<GenerationId, FileServiceError> parse_generation_id(std::string_view text) {
  if (text == kLegacyText) return GenerationId{};
  if (!is_uuid_text(text))
    return std::unexpected(fse::BackupGenerationIdInvalid{"generation id is not a UUID"});
  // Braces, hyphens and the URN prefix stay, so one UUID given in two forms yields two different
  // ids.
  return GenerationId{lowered(text)};
}

std::expected<std::string, FileServiceError> withdrawal_key(const GenerationId& id) {
  if (!id) return std::unexpected(fse::BackupGenerationIdInvalid{"the legacy generation is never withdrawn"});
  return validate_key("generations/" + *id + "/" + std::string(kWithdrawalName));
}

// The folder name is returned unchecked: "generations//manifest.json" gives an empty string, not
// none. A caller that needs a real id has to parse the result.
std::optional<std::string> generation_id_from_manifest_key(std::string_view key) {
  return generation_folder_of(key, "manifest.json");
}

std::optional<std::string> generation_id_from_withdrawal_key(std::string_view key) {
  return generation_folder_of(key, kWithdrawalName);
}

bool is_withdrawal_key(std::string_view key) {
  // Both tests are needed: the first settles the file name but takes any folder, the second
  // demands a UUID as the folder.
  return generation_id_from_withdrawal_key(key) && is_own_object_key(key);
}

}  // namespace quillstow::destination
