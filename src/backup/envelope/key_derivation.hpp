// The key-encryption key: Argon2id version 0x13 over the passphrase's bytes, with the cost
// rules tested before any derivation runs.
#pragma once

#include <cstdint>
#include <optional>

#include "backup/envelope/secret_key.hpp"
#include "backup/format/byte_stream.hpp"

namespace quillstow::envelope {

struct KdfCosts {
  std::uint32_t m_cost_kib = 0;
  std::uint32_t t_cost = 0;
  std::uint32_t p_cost = 0;
};

// Wrapping never asks for more memory than this: a key derived with more might not be
// recoverable on a smaller machine.
inline constexpr std::uint32_t kPortabilityFloorKib = 65536;
// No declaration this system writes runs more passes; a larger count read from a destination
// is damage or hostility, not a setting.
inline constexpr std::uint32_t kMaxUnwrapTCost = 64;

// Lanes 1 to 16777215, at least one pass, at least 8 KiB and 8 KiB per lane.
bool costs_acceptable(const KdfCosts& costs);

// Runs Argon2id (32-byte output) with `p_cost` lanes on at most as many threads as the machine
// has cores; none when the library refuses the parameters (a salt under 8 bytes, say). The
// secret and associated data are empty in the product; they exist for the published vector.
std::optional<SecretKey> derive_key_encryption_key(ByteSpan passphrase, ByteSpan salt, const KdfCosts& costs,
                                                   ByteSpan secret = {}, ByteSpan associated = {});

// How many derivations this process has started (a seam for tests that must prove none ran).
std::uint64_t derivations_started();

}  // namespace quillstow::envelope
