# What the page checks' plant tests share, sourced by them: the check is run as the array `check`
# on the planted tree `$tree`.

# expect_pass <what>: the check passes on the tree as it is.
expect_pass() {
  "${check[@]}" "$tree" >/dev/null || { echo "FAIL: $1 was rejected"; "${check[@]}" "$tree"; exit 1; }
}
# expect_fail <what> <text the failure names>: the check fails and its output holds the text.
expect_fail() {
  local out
  if out=$("${check[@]}" "$tree" 2>&1); then echo "FAIL: $1 passed: $out"; exit 1; fi
  grep -qF "$2" <<<"$out" || { echo "FAIL: $1: $out"; exit 1; }
}
