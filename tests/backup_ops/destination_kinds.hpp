// The destinations a table of backup cases runs at, and the small helpers those tables share:
// incompressible file contents, a blob's place in a notebook, what an acknowledged run must restore.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/sha256.hpp"

namespace quillstow::test {

enum class Kind { Folder, SealedFolder, ObjectStore, Host };

inline std::string kind_name(Kind k) {
  switch (k) {
    case Kind::Folder:
      return "Folder";
    case Kind::SealedFolder:
      return "SealedFolder";
    case Kind::ObjectStore:
      return "ObjectStore";
    case Kind::Host:
      return "Host";
  }
  return "?";
}

// Bytes that do not compress and differ per seed.
inline std::string noise(std::size_t n, std::uint32_t seed) {
  std::string out(n, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 11);
  }
  return out;
}

// Where a blob holding `bytes` lies in a notebook (and, plain, at the destination).
inline std::string blob_path(std::string_view bytes) {
  const std::string d = sha256_hex(bytes);
  return "blobs/sha256/" + d.substr(0, 2) + "/" + d.substr(2, 2) + "/" + d + ".bin";
}

// What a generation that answered ok must give back.
struct AcknowledgedGeneration {
  std::string generation_id;
  std::string files;
  std::string dump;
};

}  // namespace quillstow::test
