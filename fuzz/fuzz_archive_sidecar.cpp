// The archive sidecar reader on arbitrary bytes (a sidecar travels with a bundle between
// machines): every input gets an answer within the limits given, an accepted container names only
// relative paths without "..", and writing its entries again reads back to the same entries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.hpp"
#include "notebook/archive_sidecar.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool safe_path(std::string_view path) {
  if (path.empty() || path.front() == '/' || !quillstow::utf8::is_valid(path)) return false;
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillstow;
  // Small limits keep each run quick; the reader's checks are the same at any size.
  const node_archive::ReadLimits limits{std::uint64_t{4} << 20, 64};
  node_archive::MemorySource in(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto entries = node_archive::read_tar_gz(in, limits);
  if (!entries) return 0;
  check(entries->size() <= limits.max_entries);
  for (const auto& e : *entries) check(safe_path(e.path) && utf8::is_valid(e.data));
  const auto written = node_archive::write_tar_gz(*entries);
  if (!written) return 0;  // a path too long for the tar header the writer makes
  node_archive::MemorySource again(*written);
  const auto reread = node_archive::read_tar_gz(again, limits);
  check(reread.has_value() && reread->size() == entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i)
    check((*reread)[i].path == (*entries)[i].path && (*reread)[i].data == (*entries)[i].data);
  return 0;
}
