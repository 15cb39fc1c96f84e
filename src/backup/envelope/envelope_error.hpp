// What goes wrong with a wrapped key or a sealed object (`EnvelopeFault`), the failures of the
// sealing and opening streams (`EnvelopeError`), and how a fault of the declaration is reported.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/io_error.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow {

enum class EnvelopeFault {
  WrongKey,       // a wrapped key did not open; never produced by the streams
  CorruptObject,  // a chunk failed authentication, or the chunk index ran out
  Malformed,      // too short for a nonce prefix, or a last chunk shorter than a tag
};

std::string_view fault_name(EnvelopeFault f);

struct EnvelopeError {
  struct Envelope {
    EnvelopeFault fault;
    friend bool operator==(const Envelope&, const Envelope&) = default;
  };
  struct Source {
    IoError error;
    friend bool operator==(const Source&, const Source&) = default;
  };
  struct Sink {
    IoError error;
    friend bool operator==(const Sink&, const Sink&) = default;
  };
  // The source ended before the declared length (`more` false, `arrived` what came) or still
  // had a byte after it (`more` true, `arrived` declared + 1).
  struct SourceLength {
    std::uint64_t declared;
    std::uint64_t arrived;
    bool more;
    friend bool operator==(const SourceLength&, const SourceLength&) = default;
  };

  std::variant<Envelope, Source, Sink, SourceLength> value;

  // `Envelope(CorruptObject)`, `SourceLength { declared: 12, arrived: 10, more: false }`.
  std::string debug() const;
  friend bool operator==(const EnvelopeError&, const EnvelopeError&) = default;
};

// What a failing stream answers its reader or writer: kind "InvalidData" with the debug text.
// Owners read the kept EnvelopeError, never this text.
IoError as_io_error(const EnvelopeError& e);

}  // namespace quillstow

namespace quillstow::envelope {

inline constexpr std::string_view kDeclarationKey = ".quillstow-backup-encryption.json";

// The error that reports a fault whose object is the declaration: WrongKey as a wrong key,
// CorruptObject as the declaration damaged, Malformed as unreadable key material.
FileServiceError declaration_error(EnvelopeFault fault);

}  // namespace quillstow::envelope
