// Python's json module as an independent judge of the records we write: our bytes, parsed and
// printed again by Python in the same style, must come back unchanged.
#pragma once

#include <string>
#include <string_view>

#include "test_support.hpp"

namespace quillstow::test {

// What Python prints for `bytes` with indent=2 (pretty) or separators (',', ':') (compact),
// non-ASCII kept as itself; "python3 failed" when it cannot parse them.
inline std::string python_reprint(std::string_view bytes, bool pretty) {
  const std::string style = pretty ? "indent=2" : "separators=(',', ':')";
  const std::string script =
      "import json,sys\nv=json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
      "sys.stdout.buffer.write(json.dumps(v," +
      style + ",ensure_ascii=False).encode('utf-8'))\n";
  const CommandResult r = run("python3 -c " + shell_quote(script), bytes);
  return r.exit_code == 0 ? r.out : "python3 failed";
}

}  // namespace quillstow::test
