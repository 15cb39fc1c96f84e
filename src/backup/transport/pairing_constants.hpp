// Values the companion host program shares with this one for pairing. They are part of the
// pairing protocol: changing any of them breaks pairing with every existing host.
#pragma once

#include <string_view>

namespace quillstow::backup::host_pairing {

// The SPAKE2 variant: RFC 9382 over edwards25519 with that RFC's M and N and cofactor 8; the
// password scalar w is SHA-512 of the 5-byte short-code secret reduced mod L; the shared key is
// SHA-256 of the RFC's transcript (8-byte little-endian lengths; identities A = host, B = client;
// the two 32-byte points, the 32-byte point K and w as a 32-byte big-endian number).
inline constexpr std::string_view kPairingLabel = "quillstow-pairing-spake2-v1";  // 27 bytes
inline constexpr std::string_view kHostIdentity = "quillstow-host";               // 14 bytes, side A
inline constexpr std::string_view kClientIdentity = "quillstow-client";           // 16 bytes, side B
inline constexpr std::string_view kClientConfirmLabel = "client-to-host-confirm";
inline constexpr std::string_view kHostConfirmLabel = "host-to-client-confirm";
inline constexpr std::string_view kSealKeyLabel = "pairing-seal-key";
inline constexpr std::string_view kSealNonceLabel = "seal-nonce";

static_assert(kPairingLabel.size() == 27 && kHostIdentity.size() == 14 && kClientIdentity.size() == 16);

}  // namespace quillstow::backup::host_pairing
