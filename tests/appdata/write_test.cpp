// Writing the envelope files: the exact bytes, folder and file modes (seen by another user),
// each failing step, the sweep of a killed writer's temporary file, and writers killed
// mid-write that must leave the old or the new file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <thread>

#include "appdata/catalog.hpp"
#include "appdata/settings.hpp"
#include "base/unique_fd.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

using test::as_nobody;
using test::read_file;
using test::source_dir;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

std::string golden(const char* name) {
  return read_file(source_dir() / "tests" / "appdata" / "golden" / name);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

std::vector<std::string> temp_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".tmp") != std::string::npos)
      out.push_back(e.path().filename().string());
  return out;
}

NotebookCatalog sample_catalog() {
  NotebookCatalog c;
  c.entries.push_back({"0190d9a0-7c1e-7aaa-8bbb-0123456789ab",
                       "/home/ann/Notes.quillstow",
                       "Notes",
                       1718000000,
                       false,
                       false,
                       {{"0190d9a0-7c1e-7aaa-8bbb-0000000000p1",
                         "Plans \"2024\"",
                         false,
                         {{"0190d9a0-7c1e-7aaa-8bbb-0000000000c1", "rich_text"},
                          {"0190d9a0-7c1e-7aaa-8bbb-0000000000c2", "picture"}}},
                        {"0190d9a0-7c1e-7aaa-8bbb-0000000000p2", "Old", true, {}}}});
  c.entries.push_back({"0190d9a0-7c1e-7aaa-8bbb-0123456789ac",
                       "/media/usb/Archive.quillstow",
                       "Archive \xC3\xA9t\xC3\xA9",
                       -3,
                       true,
                       true,
                       {}});
  return c;
}

TEST(Write, GoldenFiles) {
  TempDir dir;
  ASSERT_TRUE(settings_store::write_app_settings(dir.path(), AppSettings{}));
  EXPECT_EQ(read_file(settings_store::app_settings_path(dir.path())), golden("app-settings.default.json"));
  ASSERT_TRUE(settings_store::write_bundle_settings(dir.path(), BundleSettings{}));
  EXPECT_EQ(read_file(settings_store::bundle_settings_path(dir.path())), golden("settings.default.json"));
  ASSERT_TRUE(catalog_store::write_catalog(dir.path(), NotebookCatalog{}));
  EXPECT_EQ(read_file(catalog_store::catalog_path(dir.path())), golden("notebook-catalog.empty.json"));
  ASSERT_TRUE(catalog_store::write_catalog(dir.path(), sample_catalog()));
  EXPECT_EQ(read_file(catalog_store::catalog_path(dir.path())), golden("notebook-catalog.sample.json"));
  EXPECT_EQ(catalog_store::read_catalog(dir.path()).value(), sample_catalog());
}

TEST(Write, RoundTripAndUnknownMembersDropped) {
  TempDir dir;
  const fs::path file = settings_store::app_settings_path(dir.path());
  fs::create_directories(file.parent_path());
  write_file(
      file,
      R"({"schema_version":1,"payload":{"theme":"purple","recent_bundle_paths":["/n/a"],"zoom":3,)"
      R"("backup_history":[{"notebook_id":"n","destination_id":"d","last_success_at":1700000000,"note":1}]}})");
  auto s = settings_store::read_app_settings(dir.path());
  ASSERT_TRUE(s) << s.error().message();
  s->backup_destination_id = "dest-1";
  ASSERT_TRUE(settings_store::write_app_settings(dir.path(), *s));
  const std::string text = read_file(file);
  EXPECT_EQ(text.find("zoom"), std::string::npos);
  EXPECT_EQ(text.find("\"note\""), std::string::npos);
  EXPECT_NE(text.find("\"last_success_at\": 1700000000.0\n"), std::string::npos);
  EXPECT_TRUE(
      text.starts_with("{\n  \"schema_version\": 1,\n  \"payload\": {\n    \"theme\": \"purple\",\n"));
  EXPECT_TRUE(text.ends_with("\n  }\n}"));
  EXPECT_EQ(settings_store::read_app_settings(dir.path()).value(), *s);
}

TEST(Write, FolderAndFileModesAsAnotherUserSeesThem) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const fs::path app_data = dir / "share" / "com.ferncroft.quillstow";
  ASSERT_TRUE(settings_store::write_app_settings(app_data, AppSettings{}));
  ASSERT_TRUE(catalog_store::write_catalog(app_data, NotebookCatalog{}));
  const fs::path bundle = dir / "N.quillstow";
  fs::create_directories(bundle);
  ::chmod(bundle.c_str(), 0755);
  ASSERT_TRUE(settings_store::write_bundle_settings(bundle, BundleSettings{}));

  EXPECT_EQ(mode_of(app_data / "quillstow"), 0700u);
  EXPECT_EQ(mode_of(bundle / ".settings"), 0700u);
  EXPECT_EQ(mode_of(settings_store::app_settings_path(app_data)), 0600u);
  EXPECT_EQ(mode_of(catalog_store::catalog_path(app_data)), 0600u);
  EXPECT_EQ(mode_of(settings_store::bundle_settings_path(bundle)), 0600u);
  // Parents are made with the usual bits, less the umask.
  EXPECT_EQ(mode_of(app_data), 0755u);
  EXPECT_TRUE(temp_files(app_data / "quillstow").empty());

  // Another user can enter the parents but neither list the folders nor read the files.
  const int code = as_nobody([&] {
    if (::access(app_data.c_str(), X_OK) != 0) return 1;
    if (::open((app_data / "quillstow").c_str(), O_RDONLY | O_DIRECTORY) >= 0 || errno != EACCES) return 2;
    if (::open((bundle / ".settings").c_str(), O_RDONLY | O_DIRECTORY) >= 0 || errno != EACCES) return 3;
    auto r = settings_store::read_app_settings(app_data);
    if (r || r.error().message() != "settings io error during read: Permission denied (os error 13)")
      return 4;
    auto b = settings_store::read_bundle_settings(bundle);
    if (b || b.error().message() != "settings io error during read: Permission denied (os error 13)")
      return 5;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST(Write, ModesHoldWhateverTheUmask) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  const int code = as_nobody([&] {
    ::umask(0);
    if (!settings_store::write_app_settings(dir / "data", AppSettings{})) return 1;
    if (mode_of(dir / "data" / "quillstow") != 0700) return 2;
    if (mode_of(settings_store::app_settings_path(dir / "data")) != 0600) return 3;
    if (mode_of(dir / "data") != 0777) return 4;
    // An existing folder of wider mode is narrowed on the next write.
    ::chmod((dir / "data" / "quillstow").c_str(), 0755);
    if (!settings_store::write_app_settings(dir / "data", AppSettings{})) return 5;
    if (mode_of(dir / "data" / "quillstow") != 0700) return 6;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

TEST(Write, EachFailingStepIsNamed) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);

  // The folder cannot be created.
  int code = as_nobody([&] {
    auto r = catalog_store::write_catalog(dir / "data", NotebookCatalog{});
    return !r && r.error().message() ==
                       "notebook catalog io error during create_dir: Permission denied (os error 13)"
               ? 0
               : 1;
  });
  EXPECT_EQ(code, 0);

  // The folder exists but no temporary file can be made in it.
  fs::create_directories(dir / "data" / "quillstow");
  ::chmod((dir / "data" / "quillstow").c_str(), 0755);
  code = as_nobody([&] {
    auto r = settings_store::write_app_settings(dir / "data", AppSettings{});
    return !r && r.error().message() == "settings io error during tempfile: Permission denied (os error 13)"
               ? 0
               : 1;
  });
  EXPECT_EQ(code, 0);

  // `.settings` is a file: the read fails, and so does the write's folder step.
  const fs::path bundle = dir / "B.quillstow";
  fs::create_directories(bundle);
  write_file(bundle / ".settings", "x");
  auto r = settings_store::read_bundle_settings(bundle);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "settings io error during read: Not a directory (os error 20)");
  auto w = settings_store::write_bundle_settings(bundle, BundleSettings{});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().message(), "settings io error during create_dir: Not a directory (os error 20)");

  // The target is a folder: the read fails, and the rename fails without leaving its
  // temporary file behind.
  const fs::path target = catalog_store::catalog_path(dir / "other");
  fs::create_directories(target / "inside");
  auto rc = catalog_store::read_catalog(dir / "other");
  ASSERT_FALSE(rc);
  EXPECT_EQ(rc.error().message(), "notebook catalog io error during read: Is a directory (os error 21)");
  auto wc = catalog_store::write_catalog(dir / "other", sample_catalog());
  ASSERT_FALSE(wc);
  EXPECT_TRUE(wc.error().message().starts_with("notebook catalog io error during persist: "))
      << wc.error().message();
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_TRUE(temp_files(target.parent_path()).empty());
}

TEST(Write, OnlyARegularFileIsRead) {
  TempDir dir;
  const fs::path file = settings_store::bundle_settings_path(dir.path());
  fs::create_directories(file.parent_path());
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  auto r = settings_store::read_bundle_settings(dir.path());  // must not block on the FIFO
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "settings io error during read: not a regular file");
  fs::remove(file);
  // A link to a regular file is followed.
  write_file(dir / "elsewhere.json", R"({"schema_version":1,"payload":[false,"fixed_width"]})");
  fs::create_symlink(dir / "elsewhere.json", file);
  auto l = settings_store::read_bundle_settings(dir.path());
  ASSERT_TRUE(l) << l.error().message();
  EXPECT_EQ(l->page_layout_mode, PageLayoutMode::FixedWidth);
}

TEST(Write, StaleTemporaryFilesOfTheSameFileAreSwept) {
  TempDir dir;
  const fs::path folder = dir / "quillstow";
  fs::create_directories(folder);
  const std::vector<std::string> stale = {".app-settings.json.tmp-0123456789abcdef",
                                          ".app-settings.json.tmp-ffffffffffffffff"};
  const std::vector<std::string> kept = {
      ".notebook-catalog.json.tmp-0123456789abcdef", ".app-settings.json.tmp-mine",
      ".app-settings.json.tmp-0123456789ABCDEF", "app-settings.json.tmp-0123456789abcdef"};
  for (const auto& n : stale) write_file(folder / n, "half");
  for (const auto& n : kept) write_file(folder / n, "other");
  ASSERT_TRUE(settings_store::write_app_settings(dir.path(), AppSettings{}));
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(folder / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(folder / n)) << n;
}

TEST(Write, ConcurrentWritersNeverTearTheFile) {
  TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      AppSettings s;
      s.theme = "writer-" + std::to_string(t);
      for (int i = 0; i < 12; ++i) ASSERT_TRUE(settings_store::write_app_settings(dir.path(), s));
    });
  }
  for (int i = 0; i < 200; ++i) {
    auto r = settings_store::read_app_settings(dir.path());
    ASSERT_TRUE(r) << r.error().message();
  }
  for (auto& t : threads) t.join();
  auto r = settings_store::read_app_settings(dir.path());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->theme.starts_with("writer-"));
  EXPECT_TRUE(temp_files(dir / "quillstow").empty());
}

// A writer process killed at a random moment of its write leaves the previous file or the new
// one, never anything else. A killed writer cannot remove its own temporary file; the next
// write of the same file removes it.
// A scratch folder in memory when the machine has one: the kills test the rename, not the
// disk, and syncing to a disk would make each write take hundreds of milliseconds.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = fs::is_directory("/dev/shm")
                           ? "/dev/shm/qs-crash-XXXXXX"
                           : (fs::temp_directory_path() / "qs-crash-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

TEST(Crash, KilledWriterLeavesOldOrNewFile) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  AppSettings base;
  for (int i = 0; i < 1500; ++i)
    base.recent_bundle_paths.push_back("/home/someone/notebooks/notebook-" + std::to_string(i));
  auto version = [&](int v) {
    AppSettings s = base;
    s.theme = "v" + std::to_string(v);
    return s;
  };
  ASSERT_TRUE(settings_store::write_app_settings(dir.path(), version(0)));

  // Time one write so that the kills spread over the whole of it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(settings_store::write_app_settings(dir.path(), version(0)));
  const auto span_us = std::max<long>(
      50, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
              .count());

  UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch);
  ASSERT_GE(::inotify_add_watch(watch.get(), (dir / "quillstow").c_str(), IN_CREATE), 0);

  std::mt19937 rng(42);
  int current = 0, killed = 0, advanced = 0, temp_left = 0;
  // Where the kills land depends on how the machine schedules the writer: the loop goes on until
  // enough of them have landed inside writes and enough writes have completed (on a busy machine
  // more rounds are needed for that), with a bound for a writer that is never caught.
  const auto covered = [&] { return killed > 100 && advanced > 10 && temp_left > 10; };
  int rounds = 0;
  for (int i = 1; i <= 3000 && !covered(); ++i, ++rounds) {
    char stale[4096];
    while (::read(watch.get(), stale, sizeof stale) > 0) {
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const AppSettings next = version(i);
      ::close(ready[0]);
      (void)!::write(ready[1], "go", 1);  // the write starts now
      ::_exit(settings_store::write_app_settings(dir.path(), next) ? 0 : 1);
    }
    ::close(ready[1]);
    char byte;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    if (i % 2) {
      ::usleep(static_cast<useconds_t>(rng() % static_cast<unsigned>(span_us * 5 / 4)));
    } else {
      // Kill as soon as the temporary file appears: the window between its creation and
      // the rename is the one that matters, and it is short.
      pollfd p{watch.get(), POLLIN, 0};
      if (::poll(&p, 1, 2000) > 0) {
        char events[4096];
        (void)!::read(watch.get(), events, sizeof events);
      }
    }
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (WIFSIGNALED(st)) ++killed;

    auto r = settings_store::read_app_settings(dir.path());
    ASSERT_TRUE(r) << "after kill " << i << ": " << r.error().message();
    const std::string old_theme = "v" + std::to_string(current), new_theme = "v" + std::to_string(i);
    ASSERT_TRUE(r->theme == old_theme || r->theme == new_theme) << r->theme << " after kill " << i;
    ASSERT_EQ(r->recent_bundle_paths, base.recent_bundle_paths);
    if (r->theme == new_theme) {
      current = i;
      ++advanced;
    }
    temp_left += static_cast<int>(!temp_files(dir / "quillstow").empty());
  }
  std::printf("kills: %d of %d children killed, %d writes completed, %d kills left a temporary file\n",
              killed, rounds, advanced, temp_left);
  EXPECT_GT(killed, 100);
  EXPECT_GT(advanced, 10);
  EXPECT_GT(temp_left, 10);  // the kills did land inside writes

  ASSERT_TRUE(settings_store::write_app_settings(dir.path(), version(1000)));
  EXPECT_TRUE(temp_files(dir / "quillstow").empty());
  EXPECT_EQ(settings_store::read_app_settings(dir.path())->theme, "v1000");
}

}  // namespace
}  // namespace quillstow
