// Recovery codes: the printable form of a destination's data key, rendering, reading with its
// messages, the check of a transcription against the key being set up, and their audit events.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backup/envelope/secret_key.hpp"

namespace quillstow {

// The 119-byte text: "QSRC01" and seven lines of code characters with their checks.
using RecoveryCode = std::string;

struct RecoveryCodeError {
  struct NotARecoveryCode {
    friend bool operator==(const NotARecoveryCode&, const NotARecoveryCode&) = default;
  };
  struct UnsupportedVersion {
    std::uint8_t found;
    std::uint8_t supported;
    friend bool operator==(const UnsupportedVersion&, const UnsupportedVersion&) = default;
  };
  struct WrongLineCount {
    std::size_t expected;
    std::size_t found;
    friend bool operator==(const WrongLineCount&, const WrongLineCount&) = default;
  };
  struct LinesFailedCheck {
    std::vector<std::size_t> lines;  // 1-based code-line positions, ascending, never empty
    friend bool operator==(const LinesFailedCheck&, const LinesFailedCheck&) = default;
  };
  struct LinesDoNotAgree {
    friend bool operator==(const LinesDoNotAgree&, const LinesDoNotAgree&) = default;
  };

  std::variant<NotARecoveryCode, UnsupportedVersion, WrongLineCount, LinesFailedCheck, LinesDoNotAgree> value;

  std::string message() const;
  friend bool operator==(const RecoveryCodeError&, const RecoveryCodeError&) = default;
};

}  // namespace quillstow

namespace quillstow::recovery {

inline constexpr std::uint8_t kCodeVersion = 1;

// The fixed words of the reading errors' messages. The page looks for them to tell the causes apart
// and to say, for each, what the person can do about it.
inline constexpr std::string_view not_a_code_text = "this does not look like a recovery code";
inline constexpr std::string_view version_lead = "this code is version ";
inline constexpr std::string_view line_count_lead = "expected ";
inline constexpr std::string_view line_count_found = " lines, found ";
inline constexpr std::string_view lines_failed_lead = "check these lines: ";
inline constexpr std::string_view lines_disagree_text =
    "every line reads correctly on its own, but not together — check for two lines swapped";

// The code of `data_key`; records `backup_recovery_code_exported` for the destination.
RecoveryCode render_code(const envelope::SecretKey& data_key, std::string_view destination_id);

// The data key a transcription carries, read as forgivingly as the format allows.
std::expected<envelope::SecretKey, RecoveryCodeError> parse_code(std::string_view transcription);

// Whether a transcription is the code of `expected`: reading errors as they are, another
// key as LinesDoNotAgree.
std::expected<void, RecoveryCodeError> code_matches_key(const envelope::SecretKey& expected,
                                                        std::string_view transcription);

// `backup_recovery_code_checked` with "matches", "does_not_match" or "indeterminate".
void emit_code_checked(std::string_view destination_id, std::string_view outcome);
// `backup_recovery_code_rejected` with "unknown_version" or "transcription".
void emit_code_rejected(std::string_view destination_id, const RecoveryCodeError& error);

}  // namespace quillstow::recovery
