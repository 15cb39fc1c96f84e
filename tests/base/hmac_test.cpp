// HMAC-SHA-256 against the published vectors of RFC 4231 (cases 1-4, 6 and 7; case 5 is a
// truncated MAC). Cases 6 and 7 take 131-byte keys, which must be hashed before use.
#include "base/hmac.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/sha256.hpp"

namespace quillstow {
namespace {

// Turns each pair of hex digits into one byte, so "0102" gives the bytes 1 and 2. Comparing i + 1
// with the size drops an odd last digit and keeps empty input from wrapping below zero.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Key and data are std::string because they hold raw bytes, while the expected MAC stays as hex
// text and is compared in that form.
struct Vector {
  const char* name;
  std::string key;
  std::string data;
  const char* mac;
};

TEST(Hmac, Rfc4231Vectors) {
  // SHA-256 works in 64-byte blocks, so 131 bytes cannot fit as a key without hashing.
  const std::string big_key(131, '\xaa');
  const Vector vectors[] = {
      {"case 1", std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"case 2", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {"case 3", std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {"case 4", from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {"case 6", big_key, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {"case 7", big_key,
       "This is a test using a larger than block-size key and a larger than block-size data. "
       "The key needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  // A mismatch does not end the loop, so one run reports every failing case by its name.
  for (const auto& v : vectors) {
    const auto mac = hmac::sha256(v.key, v.data);
    EXPECT_EQ(to_hex(mac.data(), mac.size()), v.mac) << v.name;
  }
}

}  // namespace
}  // namespace quillstow
