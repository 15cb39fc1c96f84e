// Showing a picture: `get_blob_bytes` of a JPEG of about 20 MiB through the command channel and
// the dispatcher (the read, the re-sniff, the reply text of decimal numbers), against
// `od -An -v -tu1` writing the same file's bytes as decimal numbers (the whole process). The
// picture is written by ImageMagick (noise, so that it does not compress) and imported through a
// window drop and `add_photo`. Prints both times and the ratio (command / od).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "command_app.hpp"
#include "dispatch/drop_allow_list.hpp"
#include "ratio_reporter.hpp"

using namespace quillstow;

namespace {

struct Fixture {
  bench::CommandApp app{"qs-bench-blob"};
  std::filesystem::path picture = app.dir / "big.jpg";
  std::string hash;
  std::uintmax_t size = 0;

  Fixture() {
    const std::string make =
        "convert -size 5500x4200 xc:gray +noise Random -quality 97 '" + picture.string() + "'";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("ImageMagick could not write the picture");
    size = std::filesystem::file_size(picture);
    const auto opened =
        app.call("open_or_create_notebook",
                 R"({"req":{"path":")" + (app.dir / "Pictures.quillstow").string() + R"("}})");
    if (!opened.ok) throw std::runtime_error(opened.json);
    app.on_loop([&] {
      WindowEvent drop;
      drop.kind = WindowEvent::Kind::drag_drop;
      drop.paths = {picture.string()};
      app.app->on_window_event(drop);
    });
    const auto added = app.call("add_photo", R"({"req":{"path":")" + picture.string() + R"("}})");
    constexpr std::string_view key = R"("blob_sha256":")";
    const auto at = added.json.find(key);
    if (!added.ok || at == std::string::npos) throw std::runtime_error(added.json);
    hash = added.json.substr(at + key.size(), 64);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_GetBlobBytesCommand(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string args = R"({"req":{"sha256":")" + f.hash + R"("}})";
  for (auto _ : state) {
    const auto answer = f.app.call("get_blob_bytes", args);
    if (!answer.ok || answer.json.size() < f.size * 2) {
      state.SkipWithError(answer.json.substr(0, 200).c_str());
      return;
    }
  }
  state.counters["file_bytes"] = static_cast<double>(f.size);
}

void BM_OdDecimal(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string command = "od -An -v -tu1 '" + f.picture.string() + "' >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("od failed");
      return;
    }
  }
}

BENCHMARK(BM_GetBlobBytesCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_OdDecimal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  quillstow::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto ours = reporter.ms.find("BM_GetBlobBytesCommand");
  const auto od = reporter.ms.find("BM_OdDecimal");
  if (ours != reporter.ms.end() && od != reporter.ms.end() && od->second > 0) {
    std::printf(
        "get_blob_bytes of a %.1f MiB JPEG: command %.1f ms, od -An -v -tu1 %.1f ms, ratio %.2f (at most "
        "1.5)\n",
        static_cast<double>(fixture().size) / (1024.0 * 1024.0), ours->second, od->second,
        ours->second / od->second);
  }
  benchmark::Shutdown();
}
