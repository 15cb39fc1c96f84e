/*
 * Turns envelope faults and stream failures into text and into the errors other layers handle.
 * debug renders whichever alternative the variant holds, as_io_error carries that text in an
 * IoError, and declaration_error maps a bare fault to a file service error.
 */
#include "backup/envelope/envelope_error.hpp"

#include "file_errors/backup_errors.hpp"

namespace quillstow {

std::string_view fault_name(EnvelopeFault f) {
  switch (f) {
    case EnvelopeFault::WrongKey:
      return "WrongKey";
    case EnvelopeFault::CorruptObject:
      return "CorruptObject";
    case EnvelopeFault::Malformed:
      return "Malformed";
  }
  // Reached only by a value outside the enumerators.
  return "Malformed";
}

std::string EnvelopeError::debug() const {
  // One overload per alternative of the variant; std::visit does not compile if a new alternative
  // has none.
  struct Render {
    std::string operator()(const Envelope& e) const {
      return "Envelope(" + std::string(fault_name(e.fault)) + ")";
    }
    std::string operator()(const Source& s) const { return "Source(" + s.error.debug() + ")"; }
    std::string operator()(const Sink& s) const { return "Sink(" + s.error.debug() + ")"; }
    std::string operator()(const SourceLength& s) const {
      return "SourceLength { declared: " + std::to_string(s.declared) +
             ", arrived: " + std::to_string(s.arrived) + ", more: " + (s.more ? "true" : "false") + " }";
    }
  };
  return std::visit(Render{}, value);
}

IoError as_io_error(const EnvelopeError& e) { return IoError::custom("InvalidData", e.debug()); }

}  // namespace quillstow

namespace quillstow::envelope {

FileServiceError declaration_error(EnvelopeFault fault) {
  switch (fault) {
    case EnvelopeFault::WrongKey:
      return fse::BackupEncryptionWrongKey{};
    case EnvelopeFault::CorruptObject:
      // Names the declaration's own key as the damaged object, so a fault from any other object
      // must not be passed here.
      return fse::BackupEncryptionObjectCorrupt{std::string(kDeclarationKey)};
    case EnvelopeFault::Malformed:
      break;
  }
  // Answers Malformed and any value outside the enumerators.
  return fse::BackupEncryptionDeclarationInvalid{"the stored key material is malformed"};
}

}  // namespace quillstow::envelope
