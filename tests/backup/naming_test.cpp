// Object names against outside vectors: the one-block HKDF expand on RFC 5869's first case, the
// frozen object-name key, and stored names recomputed by Python's hmac; plain contexts, the
// content segments and the destination ids.
#include "backup/format/naming.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "backup/format/layout.hpp"
#include "base/random.hpp"
#include "base/sha256.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string hex_of(const SecretKey32& k) { return to_hex(k.data(), k.size()); }

TEST(Naming, OneBlockExpandMatchesRfc5869CaseOne) {
  const std::string prk = from_hex("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  const std::string info = from_hex("f0f1f2f3f4f5f6f7f8f9");
  // The first 32 bytes of the case's 42-byte output.
  EXPECT_EQ(hex_of(naming::hkdf_expand_first_block(prk, info)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
}

TEST(Naming, TheObjectNameKeyIsFrozen) {
  // Every keyed name at every encrypted destination depends on the label; this value must never
  // change. Python: hmac.new(bytes(range(32)), label + b"\x01", sha256).
  EXPECT_EQ(naming::kObjectNameLabel, "quillstow-object-name-key-form-ii-1");
  SecretKey32 data_key;
  for (int i = 0; i < 32; ++i) data_key[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(hex_of(naming::derive_object_name_key(data_key)),
            "6d6b8c0fc119d78dd1e8015e427d20493ae8e9127566d6cd6873d0b1146a2e81");
}

TEST(Naming, StoredNamesAgreeWithPythonHmac) {
  const char* keys[] = {"blobs/sha256/ab/cd/abcd.bin",
                        "attachments/csv/form-answers-1.csv",
                        ".settings/settings.json",
                        "snapshots/00ff.db",
                        "blobs",
                        "blobs//x",
                        "attachments/caf\xC3\xA9 \xE6\x97\xA5.md"};
  std::string script =
      "import hmac,hashlib,sys\nfor line in sys.stdin.buffer.read().split(b'\\n'):\n"
      "  if not line: continue\n  k,key=line.split(b' ',1)\n  key=bytes.fromhex(key.decode())\n"
      "  h=hmac.new(bytes.fromhex(k.decode()),key,hashlib.sha256).hexdigest()\n"
      "  first=key.split(b'/',1)[0].decode()\n  print(first+'/'+h[0:2]+'/'+h[2:4]+'/'+h)\n";
  std::string input, expected_names;
  std::vector<std::string> ours;
  for (int round = 0; round < 8; ++round) {
    SecretKey32 data_key;
    random_fill(data_key.data(), data_key.size());
    const SecretKey32 name_key = naming::derive_object_name_key(data_key);
    const NamingContext keyed = NamingContext::keyed(name_key);
    for (const char* key : keys) {
      auto name = naming::stored_name(keyed, key);
      ASSERT_TRUE(name) << key;
      ours.push_back(*name);
      input += hex_of(name_key) + " " +
               to_hex(reinterpret_cast<const unsigned char*>(key), std::strlen(key)) + "\n";
    }
  }
  const auto py = test::run("python3 -c " + test::shell_quote(script), input);
  ASSERT_EQ(py.exit_code, 0);
  std::string joined;
  for (const std::string& n : ours) joined += n + "\n";
  EXPECT_EQ(joined, py.out);
}

TEST(Naming, WhichKeysAreKeyed) {
  SecretKey32 k1{}, k2{};
  k2[0] = 1;
  const NamingContext a = NamingContext::keyed(naming::derive_object_name_key(k1));
  const NamingContext b = NamingContext::keyed(naming::derive_object_name_key(k2));
  const NamingContext plain = NamingContext::plain();

  const std::string blob = "blobs/sha256/ab/cd/abcd.bin";
  auto name = naming::stored_name(a, blob);
  ASSERT_TRUE(name);
  ASSERT_EQ(name->size(), std::string("blobs/").size() + 2 + 1 + 2 + 1 + 64);
  const std::string h = name->substr(name->size() - 64);
  EXPECT_EQ(*name, "blobs/" + h.substr(0, 2) + "/" + h.substr(2, 2) + "/" + h);
  EXPECT_NE(naming::stored_name(b, blob).value(), *name);  // another data key, another name
  EXPECT_EQ(naming::stored_name(plain, blob), blob);

  // Keys outside the content segments keep their names, on either context.
  for (const char* key : {"generations/x/format.json", "generations/x/manifest.json", "Blobs/x", "blob/x",
                          "Attachments/x", "attachment/x", ".Settings/x", "settings/x", "Snapshots/x",
                          "snapshot/x", "notebook.db", "format.json"}) {
    EXPECT_EQ(naming::stored_name(a, key), key) << key;
    EXPECT_EQ(naming::stored_name(plain, key), key) << key;
  }
  // A bare content segment is keyed like any key under it.
  auto bare = naming::stored_name(a, "blobs");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->starts_with("blobs/"));
  // A content key that breaks the rules still gets a valid keyed name; a plain context refuses it.
  EXPECT_TRUE(naming::stored_name(a, "blobs//x"));
  EXPECT_EQ(naming::stored_name(plain, "blobs//x").error().message(),
            "invalid backup object key: key has an empty segment");
  // Keys outside the content segments are checked on a keyed context too.
  EXPECT_FALSE(naming::stored_name(a, "generations/../x"));
  // The key builders pass content keys through the naming.
  const GenerationId g = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  const std::string digest(64, 'a');
  EXPECT_EQ(destination::snapshot_key(g, digest, a).value(),
            naming::stored_name(a, "snapshots/" + digest + ".db").value());
  EXPECT_EQ(destination::generation_file_key(g, "format.json", digest, a),
            "generations/" + *g + "/format.json");
  EXPECT_EQ(destination::generation_file_key(g, ".settings/settings.json", digest, a).value(),
            naming::stored_name(a, ".settings/settings.json." + digest).value());
}

TEST(Naming, DestinationIdsAreOrderedVersion7Texts) {
  std::string previous;
  for (int i = 0; i < 50; ++i) {
    const std::string id = destination::new_destination_id();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[13], '-');
    EXPECT_EQ(id[18], '-');
    EXPECT_EQ(id[23], '-');
    EXPECT_EQ(id[14], '7');
    for (char c : id) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    EXPECT_LT(previous, id);
    previous = id;
  }
}

}  // namespace
}  // namespace quillstow
