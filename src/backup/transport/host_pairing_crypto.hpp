// The cryptography of pairing by short code, this program's side: SPAKE2 as side B over
// edwards25519, the transcript that binds one exchange to the host's certificate, the keys
// derived from the shared key, the constant-time confirmation check and the sealed long code.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "backup/format/fingerprint.hpp"
#include "backup/transport/host_pairing_code.hpp"
#include "file_errors/file_service_error.hpp"

namespace quillstow::backup::host_pairing {

using Spake2Message = std::array<std::uint8_t, 33>;  // side letter and encoded point
using SharedKey = std::array<std::uint8_t, 32>;

// Side B's secrets for one exchange; wiped when destroyed.
class Spake2State {
 public:
  Spake2State() = default;
  Spake2State(const Spake2State&) = delete;
  Spake2State& operator=(const Spake2State&) = delete;
  Spake2State(Spake2State&& other) noexcept;
  Spake2State& operator=(Spake2State&&) = delete;
  ~Spake2State();

  std::array<std::uint8_t, 32> password_scalar{};  // little-endian, reduced mod L
  std::array<std::uint8_t, 32> random_scalar{};
  Spake2Message own_message{};
};

struct Spake2Start {
  Spake2State state;
  Spake2Message message;
};

// A fresh random scalar from the secure random source; the password is exactly `secret`.
Spake2Start start_spake2(const host_pairing_short::ShortSecret& secret);

// The shared key, or DestinationUnavailable "the pairing message is malformed" when the host's
// message is not 33 bytes starting with "A" and carrying a valid group element.
std::expected<SharedKey, FileServiceError> finish_spake2(const Spake2State& state,
                                                         std::span<const std::uint8_t> host_message);

// The label, the fingerprint as lower-case hexadecimal and the two messages, each after its
// length as 8 big-endian bytes.
std::vector<std::uint8_t> transcript(const Fingerprint& fingerprint,
                                     std::span<const std::uint8_t> client_message,
                                     std::span<const std::uint8_t> host_message);

// HMAC-SHA-256 keyed with `key` over the pairing label, `label` and `transcript`.
std::array<std::uint8_t, 32> derive_key(const SharedKey& key, std::string_view label,
                                        std::span<const std::uint8_t> transcript);

// Wiped when destroyed.
struct PairingKeys {
  std::array<std::uint8_t, 32> client_confirmation{};
  std::array<std::uint8_t, 32> host_confirmation{};
  std::array<std::uint8_t, 32> seal_key{};
  std::array<std::uint8_t, 24> seal_nonce{};

  PairingKeys() = default;
  PairingKeys(const PairingKeys&) = delete;
  PairingKeys& operator=(const PairingKeys&) = delete;
  ~PairingKeys();
};

void derive_keys(const SharedKey& key, std::span<const std::uint8_t> transcript, PairingKeys& out);

// Succeeds when `received` equals `expected`, comparing HMACs of the pairing label under each
// in constant time; otherwise DestinationUnavailable "pairing failed".
std::expected<void, FileServiceError> confirmation(const std::array<std::uint8_t, 32>& expected,
                                                   std::span<const std::uint8_t> received);

// XChaCha20-Poly1305 with the sealing key and nonce, the transcript as associated data; the
// sealed bytes end with the 16-byte tag.
std::expected<std::vector<std::uint8_t>, FileServiceError> open_sealed_bundle(
    const PairingKeys& keys, std::span<const std::uint8_t> transcript, std::span<const std::uint8_t> sealed);

}  // namespace quillstow::backup::host_pairing
