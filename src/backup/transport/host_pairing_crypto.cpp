#include "backup/transport/host_pairing_crypto.hpp"

#include <sodium.h>

#include <algorithm>

#include "backup/transport/pairing_constants.hpp"
#include "base/hmac.hpp"
#include "base/random.hpp"
#include "base/sha256.hpp"

namespace quillstow::backup::host_pairing {
namespace {

using Point = std::array<std::uint8_t, 32>;
using Scalar = std::array<std::uint8_t, 32>;

// RFC 9382's fixed points for edwards25519.
constexpr Point kM{0xd0, 0x48, 0x03, 0x2c, 0x6e, 0xa0, 0xb6, 0xd6, 0x97, 0xdd, 0xc2,
                   0xe8, 0x6b, 0xda, 0x85, 0xa3, 0x3a, 0xda, 0xc9, 0x20, 0xf1, 0xbf,
                   0x18, 0xe1, 0xb0, 0xc6, 0xd1, 0x66, 0xa5, 0xce, 0xcd, 0xaf};
constexpr Point kN{0xd3, 0xbf, 0xb5, 0x18, 0xf4, 0x4f, 0x34, 0x30, 0xf2, 0x9d, 0x0c,
                   0x92, 0xaf, 0x50, 0x38, 0x65, 0xa1, 0xed, 0x32, 0x81, 0xdc, 0x69,
                   0xb3, 0x5d, 0xd8, 0x68, 0xba, 0x85, 0xf8, 0x86, 0xc4, 0xab};

FileServiceError malformed() { return unavailable_error("the pairing message is malformed"); }

Scalar reduce_wide(const std::uint8_t (&wide)[64]) {
  Scalar s{};
  crypto_core_ed25519_scalar_reduce(s.data(), wide);
  return s;
}

void append_le_length(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> item) {
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(item.size()) >> (8 * i)));
  out.insert(out.end(), item.begin(), item.end());
}

void append_be_length(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> item) {
  for (int i = 7; i >= 0; --i)
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(item.size()) >> (8 * i)));
  out.insert(out.end(), item.begin(), item.end());
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string_view text_of(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

Spake2State::Spake2State(Spake2State&& other) noexcept
    : password_scalar(other.password_scalar),
      random_scalar(other.random_scalar),
      own_message(other.own_message) {
  sodium_memzero(other.password_scalar.data(), 32);
  sodium_memzero(other.random_scalar.data(), 32);
}

Spake2State::~Spake2State() {
  sodium_memzero(password_scalar.data(), 32);
  sodium_memzero(random_scalar.data(), 32);
}

PairingKeys::~PairingKeys() {
  sodium_memzero(client_confirmation.data(), 32);
  sodium_memzero(host_confirmation.data(), 32);
  sodium_memzero(seal_key.data(), 32);
  sodium_memzero(seal_nonce.data(), 24);
}

Spake2Start start_spake2(const host_pairing_short::ShortSecret& secret) {
  if (sodium_init() < 0) std::abort();
  Spake2Start out;
  std::uint8_t wide[64];
  crypto_hash_sha512(wide, secret.data(), secret.size());
  out.state.password_scalar = reduce_wide(wide);
  Point y_g{}, w_n{}, s{};
  // A zero scalar (or one whose product is the identity) is refused by the arithmetic; draw again.
  do {
    random_fill(wide, sizeof wide);
    out.state.random_scalar = reduce_wide(wide);
  } while (crypto_scalarmult_ed25519_base_noclamp(y_g.data(), out.state.random_scalar.data()) != 0);
  sodium_memzero(wide, sizeof wide);
  // w is never zero but for a 2^-252 chance; the message would then carry y·G alone.
  if (crypto_scalarmult_ed25519_noclamp(w_n.data(), out.state.password_scalar.data(), kN.data()) == 0)
    crypto_core_ed25519_add(s.data(), y_g.data(), w_n.data());
  else
    s = y_g;
  out.message[0] = 'B';
  std::copy(s.begin(), s.end(), out.message.begin() + 1);
  out.state.own_message = out.message;
  return out;
}

std::expected<SharedKey, FileServiceError> finish_spake2(const Spake2State& state,
                                                         std::span<const std::uint8_t> host_message) {
  if (host_message.size() != 33 || host_message[0] != 'A') return std::unexpected(malformed());
  Point t{};
  std::copy(host_message.begin() + 1, host_message.end(), t.begin());
  if (crypto_core_ed25519_is_valid_point(t.data()) != 1) return std::unexpected(malformed());
  Point w_m{}, base{}, k{};
  if (crypto_scalarmult_ed25519_noclamp(w_m.data(), state.password_scalar.data(), kM.data()) != 0)
    return std::unexpected(malformed());
  crypto_core_ed25519_sub(base.data(), t.data(), w_m.data());
  if (crypto_scalarmult_ed25519_noclamp(k.data(), state.random_scalar.data(), base.data()) != 0)
    return std::unexpected(malformed());
  for (int i = 0; i < 3; ++i) crypto_core_ed25519_add(k.data(), k.data(), k.data());  // the cofactor 8

  // The password scalar enters the hash as a big-endian number.
  Scalar w_be = state.password_scalar;
  std::reverse(w_be.begin(), w_be.end());
  std::vector<std::uint8_t> tt;
  append_le_length(tt, bytes_of(kHostIdentity));
  append_le_length(tt, bytes_of(kClientIdentity));
  append_le_length(tt, std::span<const std::uint8_t>(t));
  append_le_length(tt, std::span<const std::uint8_t>(state.own_message).subspan(1));
  append_le_length(tt, k);
  append_le_length(tt, w_be);
  SharedKey key{};
  crypto_hash_sha256(key.data(), tt.data(), tt.size());
  sodium_memzero(tt.data(), tt.size());
  sodium_memzero(k.data(), k.size());
  sodium_memzero(w_be.data(), w_be.size());
  return key;
}

std::vector<std::uint8_t> transcript(const Fingerprint& fingerprint,
                                     std::span<const std::uint8_t> client_message,
                                     std::span<const std::uint8_t> host_message) {
  const std::string hex = to_hex(fingerprint.bytes.data(), fingerprint.bytes.size());
  std::vector<std::uint8_t> out;
  append_be_length(out, bytes_of(kPairingLabel));
  append_be_length(out, bytes_of(hex));
  append_be_length(out, client_message);
  append_be_length(out, host_message);
  return out;
}

std::array<std::uint8_t, 32> derive_key(const SharedKey& key, std::string_view label,
                                        std::span<const std::uint8_t> transcript) {
  std::string message(kPairingLabel);
  message += label;
  message += text_of(transcript);
  const auto mac = hmac::sha256(text_of(key), message);
  sodium_memzero(message.data(), message.size());
  return mac;
}

void derive_keys(const SharedKey& key, std::span<const std::uint8_t> transcript, PairingKeys& out) {
  out.client_confirmation = derive_key(key, kClientConfirmLabel, transcript);
  out.host_confirmation = derive_key(key, kHostConfirmLabel, transcript);
  out.seal_key = derive_key(key, kSealKeyLabel, transcript);
  auto nonce = derive_key(key, kSealNonceLabel, transcript);
  std::copy_n(nonce.begin(), 24, out.seal_nonce.begin());
  sodium_memzero(nonce.data(), nonce.size());
}

std::expected<void, FileServiceError> confirmation(const std::array<std::uint8_t, 32>& expected,
                                                   std::span<const std::uint8_t> received) {
  // The length is no secret, and it must be checked apart: HMAC pads a short key with zero bytes,
  // so a confirmation cut before a final zero byte would otherwise compare equal.
  if (received.size() != expected.size()) return std::unexpected(unavailable_error("pairing failed"));
  const auto a = hmac::sha256(text_of(expected), kPairingLabel);
  const auto b = hmac::sha256(text_of(received), kPairingLabel);
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  if (diff != 0) return std::unexpected(unavailable_error("pairing failed"));
  return {};
}

std::expected<std::vector<std::uint8_t>, FileServiceError> open_sealed_bundle(
    const PairingKeys& keys, std::span<const std::uint8_t> transcript, std::span<const std::uint8_t> sealed) {
  const auto refused = [] {
    return unavailable_error(
        "the pairing reply could not be opened — the code is wrong, or something is interfering");
  };
  if (sealed.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES) return std::unexpected(refused());
  std::vector<std::uint8_t> out(sealed.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
  unsigned long long opened = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &opened, nullptr, sealed.data(), sealed.size(),
                                                 transcript.data(), transcript.size(), keys.seal_nonce.data(),
                                                 keys.seal_key.data()) != 0)
    return std::unexpected(refused());
  out.resize(opened);
  return out;
}

}  // namespace quillstow::backup::host_pairing
