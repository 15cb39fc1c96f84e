/*
 * Translates the error a stream has kept into the one the backup reports. The kind of error held
 * in the variant selects the result, and envelope faults go through `envelope_kind_error`, so
 * direct callers of that function get the same answer.
 */
#include "backup/envelope/stream_failure_error.hpp"

#include <string>

#include "backup/envelope/encryption_declaration.hpp"
#include "file_errors/backup_errors.hpp"

namespace quillstow::envelope {

FileServiceError envelope_kind_error(EnvelopeFault fault, std::string_view key) {
  if (fault == EnvelopeFault::Malformed)
    return fse::BackupEncryptionObjectMalformed{std::string(key), 0, kSealOverhead};
  return fse::BackupEncryptionObjectCorrupt{std::string(key)};
}

FileServiceError stream_failure_error(const EnvelopeError& error, std::string_view key) {
  // `std::visit` needs an overload for each alternative, so a new kind of EnvelopeError does not
  // compile until it is handled here.
  struct Translate {
    std::string_view key;
    FileServiceError operator()(const EnvelopeError::Envelope& e) const {
      return envelope_kind_error(e.fault, key);
    }
    FileServiceError operator()(const EnvelopeError::Source& e) const {
      return fse::BackupIo{"read", std::string(io_kind_description(e.error))};
    }
    FileServiceError operator()(const EnvelopeError::Sink& e) const {
      return fse::BackupIo{"stream", std::string(io_kind_description(e.error))};
    }
    FileServiceError operator()(const EnvelopeError::SourceLength& e) const {
      const std::string declared = std::to_string(e.declared);
      // With 10 declared, 7 arriving reads "7 bytes arrived, not the 10 declared". When there was
      // more, the exact total is unknown and the text says "more than 10".
      const std::string arrived = e.more ? "more than " + declared : std::to_string(e.arrived);
      return fse::BackupIo{"write", arrived + " bytes arrived, not the " + declared + " declared"};
    }
  };
  return std::visit(Translate{key}, error.value);
}

}  // namespace quillstow::envelope
