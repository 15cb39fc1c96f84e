/*
 * Derives a key from a passphrase with Argon2id and counts the attempts. The derivation does not
 * call costs_acceptable; costs the library refuses come back as an empty optional, like its other
 * failures.
 */
#include "backup/envelope/key_derivation.hpp"

#include <argon2.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace quillstow::envelope {
namespace {

// Relaxed order is enough, because the counter guards no other data.
std::atomic<std::uint64_t> g_started{0};

// hardware_concurrency may answer 0 when the number is unknown, and Argon2 needs at least one
// thread.
std::uint32_t thread_cap() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

}  // namespace

// Argon2 needs 8 KiB of memory per lane, so a p_cost of 4 requires an m_cost_kib of at least 32.
bool costs_acceptable(const KdfCosts& c) {
  return c.p_cost >= 1 && c.p_cost <= 16777215 && c.t_cost >= 1 && c.m_cost_kib >= 8 &&
         std::uint64_t{c.m_cost_kib} >= 8 * std::uint64_t{c.p_cost};
}

std::optional<SecretKey> derive_key_encryption_key(ByteSpan passphrase, ByteSpan salt, const KdfCosts& costs,
                                                   ByteSpan secret, ByteSpan associated) {
  // Counted before any test, so refused derivations count too.
  g_started.fetch_add(1, std::memory_order_relaxed);
  SecretKey out;
  // The library takes non-const pointers but only reads through them.
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = kKeyBytes;
  ctx.pwd = const_cast<std::uint8_t*>(passphrase.data());
  ctx.pwdlen = static_cast<std::uint32_t>(passphrase.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.secret = const_cast<std::uint8_t*>(secret.data());
  ctx.secretlen = static_cast<std::uint32_t>(secret.size());
  ctx.ad = const_cast<std::uint8_t*>(associated.data());
  ctx.adlen = static_cast<std::uint32_t>(associated.size());
  ctx.t_cost = costs.t_cost;
  ctx.m_cost = costs.m_cost_kib;
  ctx.lanes = costs.p_cost;
  // Lanes affect the derived key, threads only the speed. With a p_cost of 4 on two cores, two
  // threads work through four lanes and the key is the same as anywhere else.
  ctx.threads = std::min(costs.p_cost, thread_cap());
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  // The length casts above would cut a longer input to 32 bits, so the full sizes are compared
  // before the library runs.
  if (passphrase.size() > ARGON2_MAX_PWD_LENGTH || salt.size() > ARGON2_MAX_SALT_LENGTH) return std::nullopt;
  if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) return std::nullopt;
  return out;
}

std::uint64_t derivations_started() { return g_started.load(std::memory_order_relaxed); }

}  // namespace quillstow::envelope
