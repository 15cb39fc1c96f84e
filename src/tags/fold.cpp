#include "tags/fold.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace quillstow::tags {

namespace {

// The normaliser instances are process-wide singletons owned by ICU; they fail only when ICU's
// data is missing, which no build of this program runs without.
const icu::Normalizer2& normalizer(bool compose) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n =
      compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status) || n == nullptr) std::abort();
  return *n;
}

bool is_mark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

}  // namespace

std::string fold(std::string_view text) {
  // ASCII text is its own NFC and NFD and has no marks: only the letters change.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }

  static const icu::Normalizer2& nfc = normalizer(true);
  static const icu::Normalizer2& nfd = normalizer(false);
  UErrorCode status = U_ZERO_ERROR;

  icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  s = nfc.normalize(s, status);
  s.toLower(icu::Locale::getRoot());
  s = nfd.normalize(s, status);

  icu::UnicodeString bare;
  for (std::int32_t i = 0; i < s.length();) {
    UChar32 c = s.char32At(i);
    if (!is_mark(c)) bare.append(c);
    i += U16_LENGTH(c);
  }
  bare = nfc.normalize(bare, status);
  if (U_FAILURE(status)) std::abort();  // only a memory failure gets here

  std::string out;
  bare.toUTF8String(out);
  return out;
}

}  // namespace quillstow::tags
