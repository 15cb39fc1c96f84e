// qs_fuzz_seeds <target> <file>...: runs the named fuzz target once over each file, as libFuzzer
// runs a corpus file; a crash or a sanitizer report ends the program, as it would end the fuzzer.
#include "fuzz_seeds/seed_runner.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  using quillstow::test::fuzz_target_count;
  using quillstow::test::fuzz_targets;
  if (argc < 3) {
    std::fprintf(stderr, "usage: qs_fuzz_seeds <target> <file>...\n");
    return 2;
  }
  const quillstow::test::FuzzTarget* target = nullptr;
  for (std::size_t i = 0; i < fuzz_target_count; ++i)
    if (std::strcmp(fuzz_targets[i].name, argv[1]) == 0) target = &fuzz_targets[i];
  if (target == nullptr) {
    std::fprintf(stderr, "qs_fuzz_seeds: no fuzz target is named %s\n", argv[1]);
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "qs_fuzz_seeds: cannot read %s\n", argv[i]);
      return 1;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A copy of its own, as libFuzzer hands each input: a read past the end is the sanitizer's to see.
    const std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    target->one_input(input.data(), input.size());
  }
  std::printf("qs_fuzz_seeds: %s ran over %d files\n", argv[1], argc - 2);
  return 0;
}
