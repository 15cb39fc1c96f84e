// Independent judges of the encryption declarations we store: PyNaCl derives the key-encryption
// key with Argon2id from the passphrase and the stored salt and costs and opens `wrapped_dek`;
// and the audit lines a test captured, as "op fields".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "audit/capture.hpp"
#include "backup/envelope/secret_key.hpp"
#include "base/sha256.hpp"
#include "test_support.hpp"

namespace quillstow::test {

// The declaration's file name at a destination's root, written out here rather than taken from
// the code under test.
inline constexpr std::string_view kDeclaration = ".quillstow-backup-encryption.json";

inline std::string key_hex(const envelope::SecretKey& k) { return to_hex(k.data(), k.bytes().size()); }

// The data key (hex) that `passphrase` opens in the declaration file, or "fail".
inline std::string python_unwrap(const std::filesystem::path& declaration, std::string_view passphrase) {
  static const char* script = R"PY(
import base64, json, sys
from nacl import pwhash
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt
from nacl.exceptions import CryptoError
d = json.load(open(sys.argv[1]))
k = d["kdf"]
assert k["id"] == "argon2id" and k["version"] == "0x13" and k["p_cost"] == 1
salt = base64.b64decode(k["salt"], validate=True)
wrapped = base64.b64decode(d["wrapped_dek"], validate=True)
assert len(salt) == 16 and len(wrapped) == 72
kek = pwhash.argon2id.kdf(32, bytes.fromhex(sys.argv[2]), salt, opslimit=k["t_cost"], memlimit=k["m_cost_kib"] * 1024)
try:
    print(crypto_aead_xchacha20poly1305_ietf_decrypt(wrapped[24:], None, wrapped[:24], kek).hex(), end="")
except CryptoError:
    print("fail", end="")
)PY";
  const auto r =
      run("/usr/bin/python3 -c " + shell_quote(script) + " " + shell_quote(declaration.string()) + " " +
          shell_quote(to_hex(reinterpret_cast<const std::uint8_t*>(passphrase.data()), passphrase.size())));
  return r.exit_code == 0 ? r.out : "python3 failed";
}

// "op field=value ..." of every captured event of `target`, in order.
inline std::vector<std::string> audit_lines(const audit::CapturingSubscriber& cap, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& e : cap.events_for(target))
    out.push_back(e.field("op").value_or("?") + " " + e.field("fields").value_or(""));
  return out;
}

}  // namespace quillstow::test
