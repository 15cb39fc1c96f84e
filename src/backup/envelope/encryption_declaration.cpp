/*
 * Moves the encryption declaration between its structs and JSON, and decides whether a decoded one
 * can be used. Decoding tests only the form; the values are judged afterwards, first by
 * check_declaration_version and then by check_declaration, which also hands back the chunk size. A
 * new destination starts from established_declaration, whose values pass both checks.
 * describe_encryption builds the separate summary and checks nothing.
 */
#include "backup/envelope/encryption_declaration.hpp"

#include <bit>

#include "file_errors/backup_errors.hpp"
#include "json/codec.hpp"
#include "json/record.hpp"

namespace quillstow {
namespace {

// The codec is built once, on the first call, and lives until the program ends, so the reference
// stays valid. The salt is plain text at this level; whether it is good base64 does not show here.
const json::RecordCodec<KdfDeclaration>& kdf_codec() {
  static const json::RecordCodec<KdfDeclaration> codec(
      "KdfDeclaration", {
                            json::required("id", &KdfDeclaration::id, json::text()),
                            json::required("version", &KdfDeclaration::version, json::text()),
                            json::required("m_cost_kib", &KdfDeclaration::m_cost_kib, json::u32()),
                            json::required("t_cost", &KdfDeclaration::t_cost, json::u32()),
                            json::required("p_cost", &KdfDeclaration::p_cost, json::u32()),
                            json::required("salt", &KdfDeclaration::salt, json::text()),
                        });
  return codec;
}

// chunk_bytes is the one optional member of the declaration. A text without it still decodes, and
// check_declaration is what refuses it.
const json::RecordCodec<AeadDeclaration>& aead_codec() {
  static const json::RecordCodec<AeadDeclaration> codec(
      "AeadDeclaration",
      {
          json::required("id", &AeadDeclaration::id, json::text()),
          json::required("nonce_len", &AeadDeclaration::nonce_len, json::u64()),
          json::required("tag_len", &AeadDeclaration::tag_len, json::u64()),
          json::required("overhead", &AeadDeclaration::overhead, json::u64()),
          json::optional("chunk_bytes", &AeadDeclaration::chunk_bytes, json::u32()).skip_when_default(),
      });
  return codec;
}

const json::RecordCodec<KeyNamingDeclaration>& key_naming_codec() {
  static const json::RecordCodec<KeyNamingDeclaration> codec(
      "KeyNamingDeclaration", {
                                  json::required("scheme", &KeyNamingDeclaration::scheme, json::text()),
                              });
  return codec;
}

// Nests the codecs above, so one decode covers the whole tree. The order of this list is the order
// of the written members, so moving a line changes the serialized text.
const json::RecordCodec<EncryptionDeclaration>& declaration_codec() {
  static const json::RecordCodec<EncryptionDeclaration> codec(
      "EncryptionDeclaration",
      {
          json::required("declaration_version", &EncryptionDeclaration::declaration_version, json::u32()),
          json::required("kdf", &EncryptionDeclaration::kdf, kdf_codec()),
          json::required("aead", &EncryptionDeclaration::aead, aead_codec()),
          json::required("nonce_scheme", &EncryptionDeclaration::nonce_scheme, json::text()),
          json::required("key_naming", &EncryptionDeclaration::key_naming, key_naming_codec()),
          json::required("wrapped_dek", &EncryptionDeclaration::wrapped_dek, json::text()),
      });
  return codec;
}

}  // namespace

// Success here, as in the other three deserialize functions, says nothing about the values: an
// unknown id or a zero cost passes.
std::expected<KdfDeclaration, json::DecodeError> KdfDeclaration::deserialize(std::string_view bytes) {
  return json::decode_text(kdf_codec(), bytes);
}
std::expected<AeadDeclaration, json::DecodeError> AeadDeclaration::deserialize(std::string_view bytes) {
  return json::decode_text(aead_codec(), bytes);
}
std::expected<KeyNamingDeclaration, json::DecodeError> KeyNamingDeclaration::deserialize(
    std::string_view bytes) {
  return json::decode_text(key_naming_codec(), bytes);
}
std::expected<EncryptionDeclaration, json::DecodeError> EncryptionDeclaration::deserialize(
    std::string_view bytes) {
  return json::decode_text(declaration_codec(), bytes);
}
std::string EncryptionDeclaration::serialize() const {
  return json::encode(declaration_codec(), *this, json::Style::Pretty);
}

}  // namespace quillstow

namespace quillstow::envelope {
namespace {

// The error type the refusals below share. The one exception is a version that is too old, which
// is reported as BackupDestinationFormatRetired.
FileServiceError invalid(std::string reason) {
  return fse::BackupEncryptionDeclarationInvalid{std::move(reason)};
}

}  // namespace

EncryptionDeclaration established_declaration() {
  EncryptionDeclaration d;
  d.declaration_version = kDeclarationVersion;
  // The empty last member is the salt, which is filled in later together with wrapped_dek.
  d.kdf = KdfDeclaration{std::string(kKdfId), std::string(kKdfVersion), kEstablishedMCostKib,
                         kEstablishedTCost,   kEstablishedPCost,        {}};
  // nonce_len declares the 19-byte prefix, not the full 24-byte nonce. The overhead of 35 is that
  // prefix plus the 16-byte tag, so these numbers must change together. The chunk size, 1048576 or
  // 2 to the power of 20, lies inside the range check_declaration accepts.
  d.aead =
      AeadDeclaration{std::string(kAeadId), kNoncePrefixBytes, 16, kSealOverhead, kEstablishedChunkBytes};
  d.nonce_scheme = kNonceScheme;
  d.key_naming = KeyNamingDeclaration{std::string(kKeyNamingScheme)};
  return d;
}

std::string key_naming_reason(std::string_view declared) {
  return "unsupported key_naming scheme '" + std::string(declared) + "' — this build implements '" +
         std::string(kKeyNamingScheme) +
         "' and will not guess at another, because deriving object keys in the wrong domain makes every "
         "stored "
         "object unfindable";
}

// Only builds the text and compares nothing; the decision to refuse is the caller's.
std::string unsupported_kdf_reason(std::string_view id, std::string_view version) {
  return "unsupported KDF '" + std::string(id) + " " + std::string(version) + "' — this build implements '" +
         std::string(kKdfId) + " " + std::string(kKdfVersion) + "'";
}

// The version is tested before the naming scheme, so a declaration of another version is reported
// as such, whatever scheme it names. Version 1 gives the retired error with 1 and 2, version 3 the
// "newer than this build" text, and version 2 goes on to the scheme.
std::expected<void, FileServiceError> check_declaration_version(const EncryptionDeclaration& d) {
  if (d.declaration_version < kDeclarationVersion)
    return std::unexpected(fse::BackupDestinationFormatRetired{d.declaration_version, kDeclarationVersion});
  if (d.declaration_version > kDeclarationVersion)
    return std::unexpected(invalid("declaration_version " + std::to_string(d.declaration_version) +
                                   " is newer than this build supports (" +
                                   std::to_string(kDeclarationVersion) + ")"));
  if (d.key_naming.scheme != kKeyNamingScheme)
    return std::unexpected(invalid(key_naming_reason(d.key_naming.scheme)));
  return {};
}

// Tests the version again, so it does not depend on check_declaration_version having run; the
// key-naming scheme and the KDF are not looked at here. The order of the tests decides which
// reason is given when several values are wrong.
std::expected<std::uint32_t, FileServiceError> check_declaration(const EncryptionDeclaration& d) {
  const AeadDeclaration& a = d.aead;
  const auto unsupported_aead = [&] {
    return invalid("unsupported AEAD '" + a.id + "' (nonce " + std::to_string(a.nonce_len) + ", tag " +
                   std::to_string(a.tag_len) + ", overhead " + std::to_string(a.overhead) + ")");
  };
  // A foreign cipher or tag length is reported first, before the nonce scheme is considered.
  if (a.id != kAeadId || a.tag_len != 16) return std::unexpected(unsupported_aead());
  if (d.declaration_version != kDeclarationVersion || d.nonce_scheme != kNonceScheme)
    return std::unexpected(invalid("unsupported nonce scheme '" + d.nonce_scheme +
                                   "' at declaration version " + std::to_string(d.declaration_version)));
  // Tested after the nonce scheme, so a prefix or overhead that differs because of another scheme
  // is reported as that scheme. The text is the same as for a wrong cipher id and quotes all the
  // lengths.
  if (a.nonce_len != kNoncePrefixBytes || a.overhead != kSealOverhead)
    return std::unexpected(unsupported_aead());
  if (!a.chunk_bytes) return std::unexpected(invalid("a version 2 declaration must name its chunk size"));
  const std::uint32_t c = *a.chunk_bytes;
  // Accepts powers of two from 65536 to 16777216, both included. 100000 fails the single-bit test,
  // as does 0, and 32768 passes it but is below the lower bound.
  if (!std::has_single_bit(c) || c < (1u << 16) || c > (1u << 24))
    return std::unexpected(invalid("unsupported chunk size " + std::to_string(c) + " bytes"));
  return c;
}

// Describes the declaration as it stands, so unsupported values appear in the summary unchanged. A
// member added to the structs has to be added here by hand, since the codecs are not used.
json::Value describe_encryption(const EncryptionDeclaration& d) {
  json::Object kdf;
  kdf.insert("id", d.kdf.id);
  kdf.insert("version", d.kdf.version);
  kdf.insert("m_cost_kib", std::uint64_t{d.kdf.m_cost_kib});
  kdf.insert("t_cost", std::uint64_t{d.kdf.t_cost});
  kdf.insert("p_cost", std::uint64_t{d.kdf.p_cost});
  json::Object aead;
  aead.insert("id", d.aead.id);
  aead.insert("nonce_len", d.aead.nonce_len);
  aead.insert("tag_len", d.aead.tag_len);
  aead.insert("overhead", d.aead.overhead);
  // An absent chunk size becomes an explicit null here, whereas the serialized declaration leaves
  // the member out.
  aead.insert("chunk_bytes",
              d.aead.chunk_bytes ? json::Value(std::uint64_t{*d.aead.chunk_bytes}) : json::Value());
  json::Object naming;
  naming.insert("scheme", d.key_naming.scheme);
  json::Object out;
  out.insert("declaration_version", std::uint64_t{d.declaration_version});
  out.insert("kdf", std::move(kdf));
  out.insert("aead", std::move(aead));
  out.insert("nonce_scheme", d.nonce_scheme);
  out.insert("key_naming", std::move(naming));
  return out;
}

}  // namespace quillstow::envelope
