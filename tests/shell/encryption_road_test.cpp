// An encrypted folder destination's life through qs_invoke, with the real Secret Service (a
// private keyring) behind the session: state, begin, confirm, state, a backup when that command
// is wired, both rotations and the code check. Judges: a Python script (python3-argon2 derives
// the key-encryption key, python3-nacl opens the wrapped key) finds the 32 bytes the rendered
// code carries under each newest passphrase only; secret-tool finds the newest passphrase; jq
// reads the witness entry with its backend; and grep finds no secret in the audit day files,
// the captured standard error or any reply, the rendered code only in begin's.
#include <gtest/gtest.h>

#include <cstdlib>

#include "backup/envelope/secret_key.hpp"
#include "backup/recovery/recovery_code.hpp"
#include "base/sha256.hpp"
#include "command_judges.hpp"
#include "invoke_session.hpp"
#include "json/codec.hpp"
#include "protocol/reply.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::shell_quote;

// The data key (hex) that `passphrase` opens in the declaration, or "fail".
std::string judge_unwrap(const fs::path& declaration, std::string_view passphrase) {
  // Kept as a raw string and passed to python3 -c. The asserts pin the derivation settings, so a
  // declaration with weaker costs makes the script exit with an error instead of opening the key.
  // The first 24 bytes of wrapped_dek are the nonce and the rest is the ciphertext with its tag. A
  // wrong passphrase fails the tag check, which prints "fail" with exit status 0.
  static const char* script = R"PY(
import base64, json, sys
from argon2.low_level import hash_secret_raw, Type
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt
from nacl.exceptions import CryptoError
d = json.load(open(sys.argv[1]))
k = d["kdf"]
assert k["id"] == "argon2id" and k["version"] == "0x13"
assert (k["m_cost_kib"], k["t_cost"], k["p_cost"]) == (19456, 2, 1)
salt = base64.b64decode(k["salt"], validate=True)
wrapped = base64.b64decode(d["wrapped_dek"], validate=True)
kek = hash_secret_raw(bytes.fromhex(sys.argv[2]), salt, time_cost=k["t_cost"], memory_cost=k["m_cost_kib"],
                      parallelism=k["p_cost"], hash_len=32, type=Type.ID, version=19)
try:
    print(crypto_aead_xchacha20poly1305_ietf_decrypt(wrapped[24:], None, wrapped[:24], kek).hex(), end="")
except CryptoError:
    print("fail", end="")
)PY";
  // The passphrase goes in as hex, so its exact bytes reach the key derivation whatever characters
  // it holds.
  const auto r =
      run("/usr/bin/python3 -c " + shell_quote(script) + " " + shell_quote(declaration.string()) + " " +
          shell_quote(to_hex(reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size())));
  // A judge that breaks, for instance on a failed assert or an absent module, returns text that
  // equals neither a key nor "fail", so it cannot satisfy an expectation that an old passphrase is
  // refused.
  return r.exit_code == 0 ? r.out : "python3 failed: " + r.out;
}

// Returns the text as a JSON string with its quotes, so callers splice it straight after a key and
// add none of their own.
std::string js(std::string_view text) { return command_dto::encode_reply(json::Value(std::string(text))); }

// Removes one final newline, which jq -r and find print, and leaves other text as it is.
std::string line(const std::string& s) {
  return s.empty() || s.back() != '\n' ? s : s.substr(0, s.size() - 1);
}

// The steps share one qs_invoke process and one destination, and each relies on what the previous
// one left there, so their order matters.
TEST(EncryptionRoad, AnEncryptedFolderThroughQsInvoke) {
  // Checked before the session starts, because the later steps store and look up a passphrase over
  // the session bus.
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs the private keyring of with_keyring.sh";
  test::TempDir dir;
  const fs::path data = dir / "data";
  const fs::path dest = dir / "dest";
  const fs::path book = dir / "Road.quillstow";
  const fs::path stderr_file = dir / "stderr.txt";
  fs::create_directories(dest);
  fs::create_directories(book);
  // env -i drops the inherited environment, so HOME and the data folder both lie in the scratch
  // folder, where the searches at the end look.
  std::string env =
      "env -i HOME=" + shell_quote(dir.path().string()) + " XDG_DATA_HOME=" + shell_quote(data.string());
  // Only these two variables are let through, and only when they are set, so that the child can
  // reach the same bus as the secret-tool judge.
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
    if (const char* v = std::getenv(name)) env += std::string(" ") + name + "=" + shell_quote(v);
  test::InvokeSession s(env + " " + shell_quote(test::InvokeSession::program()) + " --open " +
                        shell_quote(book.string()) + " 2>" + shell_quote(stderr_file.string()));

  const std::string P1 = "Marigold-Quarry-4417", P2 = "Saffron-Trellis-9023", P3 = "Juniper-Causeway-6158";
  const std::string d = R"({"kind":"path","path":)" + js(dest.string()) + "}";
  const std::string state_args = R"({"req":{"destination":)" + d + "}}";
  std::vector<std::string> replies;
  // Keeps each reply for the secret search at the end. A reply that may rightly contain a secret
  // has to go through s.call instead.
  auto call = [&](std::string_view cmd, const std::string& args) {
    replies.push_back(s.call(cmd, args));
    return replies.back();
  };

  EXPECT_EQ(test::jq("[.ok.encrypted, .ok.can_enable, .ok.blocked_reason]",
                     call("backup_encryption_state", state_args)),
            "[false,true,null]");
  // Sent without `call`, because this reply carries the recovery code and would fail the search
  // over `replies`.
  const std::string begun = s.call("begin_backup_encryption",
                                   R"({"req":{"destination":)" + d + R"(,"passphrase":)" + js(P1) + "}}");
  auto parsed = json::parse(begun);
  // Fatal, since the next line dereferences each of these lookups.
  ASSERT_TRUE(parsed && parsed->find("ok") && parsed->find("ok")->find("rendered")) << begun;
  const std::string code = parsed->find("ok")->find("rendered")->as_string();
  const std::string code_json = js(code);
  auto key = recovery::parse_code(code);
  ASSERT_TRUE(key) << begun;
  // The reference value for the whole test: the declaration must yield these same 32 bytes after
  // each change of passphrase.
  const std::string key_hex = to_hex(key->data(), 32);
  // Here the passphrase stands beside `req`, not inside it as in the begin request.
  EXPECT_EQ(test::jq(".ok", call("confirm_backup_encryption", R"({"req":{"destination":)" + d +
                                                                  R"(,"transcribed":)" + code_json +
                                                                  R"(},"passphrase":)" + js(P1) + "}")),
            "null");
  EXPECT_EQ(test::jq(".ok.blocked_reason", call("backup_encryption_state", state_args)),
            "\"already_encrypted\"");
  const fs::path declaration = dest / ".quillstow-backup-encryption.json";
  EXPECT_EQ(judge_unwrap(declaration, P1), key_hex);

  // The backups ride along (back_up_now and verify_backup are wired beside these commands).
  const std::string backup_args = R"({"req":{"destination":)" + d + "}}";
  const std::string first_backup = call("back_up_now", backup_args);
  // Decided from the reply's text. The expectation below is not fatal, so without a working backup
  // the test still goes on and takes the other branches, where rotation by code ends in
  // "no_backup".
  const bool backs_up = first_backup.find("is not built yet") == std::string::npos;
  EXPECT_TRUE(backs_up) << first_backup;
  if (backs_up) {
    EXPECT_NE(first_backup.find("\"ok\""), std::string::npos) << first_backup;
  }

  const std::string rotated =
      call("rotate_backup_passphrase", R"({"req":{"destination":)" + d + R"(,"current_passphrase":)" +
                                           js(P1) + R"(,"new_passphrase":)" + js(P2) + "}}");
  EXPECT_EQ(test::jq("[.ok.source, .ok.remembered]", rotated), "[\"passphrase\",true]") << rotated;
  // The passphrase changes but the data key does not: P2 opens the same bytes that P1 opened, and
  // P1 no longer opens anything.
  EXPECT_EQ(judge_unwrap(declaration, P2), key_hex);
  EXPECT_EQ(judge_unwrap(declaration, P1), "fail");
  if (backs_up) {
    EXPECT_NE(call("back_up_now", backup_args).find("\"ok\""), std::string::npos);
  }

  // No current passphrase is sent; the code alone has to prove the right to set P3.
  const std::string by_code =
      call("rotate_backup_passphrase_with_code", R"({"req":{"destination":)" + d + R"(,"transcribed":)" +
                                                     code_json + R"(,"new_passphrase":)" + js(P3) + "}}");
  if (backs_up) {
    EXPECT_EQ(test::jq("[.ok.source, .ok.remembered]", by_code), "[\"recovery_code\",true]") << by_code;
    EXPECT_EQ(judge_unwrap(declaration, P3), key_hex);
    EXPECT_EQ(judge_unwrap(declaration, P2), "fail");
  } else {
    EXPECT_EQ(test::jq(".err.step", by_code), "\"no_backup\"") << by_code;
  }
  const std::string checked = call("check_backup_recovery_code",
                                   R"({"req":{"destination":)" + d + R"(,"transcribed":)" + code_json + "}}");
  // A correct code can only be confirmed against a backup, so without one the result is
  // "indeterminate". In both cases `unlocked` is false.
  EXPECT_EQ(test::jq("[.ok.result, .ok.unlocked]", checked),
            backs_up ? "[\"matches\",false]" : "[\"indeterminate\",false]");
  if (backs_up) {
    const std::string verified = call("verify_backup", backup_args);
    EXPECT_NE(verified.find("\"ok\""), std::string::npos) << verified;
  }
  EXPECT_EQ(call("forget_all_backup_keys", "{}").find("\"err\""), std::string::npos);
  // If the rotation by code was refused, P2 is still the passphrase that opens the declaration.
  const std::string newest = backs_up ? P3 : P2;

  // Forgetting emptied the key store and the witness; unlocking remembers the newest passphrase.
  const std::string unlocked = call(
      "unlock_backup_destination", R"({"req":{"destination":)" + d + R"(,"passphrase":)" + js(newest) + "}}");
  EXPECT_EQ(test::jq("[.ok.remembered, .ok.not_remembered_because]", unlocked), "[true,null]") << unlocked;
  // The id links the two judges below: it is the user name of the keyring entry and the key of the
  // witness entry.
  const std::string id = line(run("jq -r .ok.destination_id", unlocked).out);
  EXPECT_EQ(
      run("secret-tool lookup service com.ferncroft.quillstow.backup-passphrase username " + shell_quote(id))
          .out,
      newest);
  const std::string witness =
      line(run("find " + shell_quote(data.string()) + " -name backup-key-witness.json").out);
  // Fatal, because jq below needs a file to read.
  ASSERT_FALSE(witness.empty());
  EXPECT_EQ(
      run("jq -r --arg id " + shell_quote(id) +
          " '.payload.destinations[] | select(.destination_id == $id) | .backend' " + shell_quote(witness))
          .out,
      "freedesktop-secret-service\n")
      << run("cat " + shell_quote(witness)).out;
  // Waits for the child to end before the searches, so that its standard error and day files are
  // complete.
  EXPECT_EQ(s.finish(), 0);

  // No secret anywhere it could leak; the code only in begin's reply. The day files are there.
  EXPECT_NE(run("grep -rl backup_key_rewrapped " + shell_quote(data.string())).out, "");
  std::vector<std::string> secrets = {P1, P2, P3};
  // Adds 12-character pieces of the code, one every 16 characters, so a leak of part of it is
  // found too. A code of 40 characters would give the pieces at 7 and 23; the one at 39 would run
  // past the end.
  for (std::size_t start = 7; start + 12 <= code.size(); start += 16)
    secrets.push_back(code.substr(start, 12));
  for (const std::string& secret : secrets) {
    SCOPED_TRACE(secret);
    // -F takes the secret literally, and -e keeps one that begins with a dash from being read as
    // an option. grep -l prints the names of matching files, so empty output means no match.
    EXPECT_EQ(run("grep -rlF -e " + shell_quote(secret) + " " + shell_quote(data.string()) + " " +
                  shell_quote(stderr_file.string()))
                  .out,
              "");
    for (const std::string& reply : replies) EXPECT_EQ(reply.find(secret), std::string::npos) << reply;
  }
  // Skips the opening quote of the encoded code and looks for its first 12 characters, which shows
  // that this kind of search does find the code where it is present.
  EXPECT_NE(begun.find(code_json.substr(1, 12)), std::string::npos);
}

}  // namespace
}  // namespace quillstow
