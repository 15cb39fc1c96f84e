// The destination registry: bytes judged by Python's json module, the reading table with its
// row tolerance, files that must never be overwritten, the row operations with their reasons,
// and failing write steps (another user, a full tmpfs) that leave the old file alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "backup/registry/registry_file.hpp"
#include "base/uuid.hpp"
#include "file_errors/backup_errors.hpp"
#include "test_support.hpp"

namespace quillstow {
namespace {

using test::read_file;
using test::run;
using test::shell_quote;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;
using Fault = fse::RegistryFault;

// 64 hexadecimal digits, a pin of 32 bytes. Tests derive bad or different pins from it by cutting
// or replacing digits.
const std::string kPin = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Nothing is validated or trimmed here, so tests can pass bad addresses and pins on to the
// registry functions.
StoredAddress host(std::string address, std::string pin = kPin) {
  return StoredAddress{StoredAddress::Host{std::move(address), std::move(pin)}};
}
// The defaults make a valid object-store address, so a test names only the part it changes. Two
// calls without arguments compare equal.
StoredAddress store(std::string bucket = "b", std::string region = "eu-west-1",
                    std::string h = "s3.example.test", records::Addressing a = records::Addressing::Path) {
  return StoredAddress{StoredAddress::ObjectStore{std::move(bucket), std::move(region), std::move(h), a}};
}

// Finds leftovers of unfinished writes directly in `folder`, without going into subfolders. ".tmp"
// may stand anywhere in the name, so a suffix after it does not hide a file.
std::vector<std::string> temp_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".tmp") != std::string::npos)
      out.push_back(e.path().filename().string());
  return out;
}

// A complete schema 2 row that must be kept. Only the id varies with `i`, so repeating a number
// gives two rows of one id.
std::string os_row(int i) {
  return R"({"id":"id-)" + std::to_string(i) +
         R"(","nickname":"n","kind":"object-store","bucket":"b","region":"r","host":"h","addressing":"path"})";
}

// The rows are pasted in verbatim, so a test can put in values that are no row at all, such as 3
// or null. The version is written as a bare number, and the result has no line break at its end.
std::string file_of_rows(const std::vector<std::string>& rows, int version = 2) {
  std::string s = R"({"schema_version":)" + std::to_string(version) + R"(,"destinations":[)";
  for (std::size_t i = 0; i < rows.size(); ++i) s += (i ? "," : "") + rows[i];
  return s + "]}";
}

// What Python's json module prints for the file we wrote, read back and dumped again.
std::string python_redump(const fs::path& file) {
  // Comparing this output with the file checks escaping, indentation and separators at once.
  // Python keeps members in the order it read them, so it cannot reveal a wrong order; the text
  // searches in the test do that.
  auto r =
      run("python3 -c " +
          shell_quote(
              "import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1], encoding='utf-8')), "
              "indent=2, ensure_ascii=False))") +
          " " + shell_quote(file.string()));
  EXPECT_EQ(r.exit_code, 0);
  return r.out;
}

TEST(RegistryWrite, PythonReproducesOurBytes) {
  TempDir dir;
  std::vector<RegistryEntry> rows;
  // The folder holds no registry yet, so the write has to create whatever is missing on the way.
  // An empty list is printed as [] on one line, as Python does with an indent.
  ASSERT_TRUE(registry::write(dir.path(), rows));
  const fs::path file = registry::path(dir.path());
  EXPECT_EQ(read_file(file), "{\n  \"schema_version\": 2,\n  \"destinations\": []\n}");
  EXPECT_EQ(python_redump(file), read_file(file));

  // The blanks at the ends are cut, while the quotes, the accented letters, the inner tab and the
  // DEL character stay and must be written as Python would write them.
  ASSERT_TRUE(registry::add_entry(rows, "  Attic \"NAS\" \xC3\xA9t\xC3\xA9\t\x7F  ", host("10.0.0.52:9443")));
  ASSERT_TRUE(
      registry::add_entry(rows, "Cloud\\x \x01", store("bk", "r", "h", records::Addressing::VirtualHosted)));
  // The pin keeps the blanks and line break around it, so they must survive the round trip as
  // well.
  ASSERT_TRUE(
      registry::add_entry(rows, "\xE6\x97\xA5\xE6\x9C\xAC", host("[fe80::1%2]:1", "  " + kPin + "\n")));
  // Only the middle row gets a cached identity, so the file shows rows with and without that
  // member.
  registry::note_marker_destination_id(rows, rows[1].id, "0190d9a0-7c1e-7aaa-8bbb-0123456789ab");
  ASSERT_TRUE(registry::write(dir.path(), rows));
  const std::string text = read_file(file);
  EXPECT_EQ(python_redump(file), text);
  // The tab is escaped as \t, while DEL and the non-ASCII letters appear as themselves, which is
  // what ensure_ascii=False gives.
  EXPECT_NE(text.find("\"nickname\": \"Attic \\\"NAS\\\" \xC3\xA9t\xC3\xA9\\t\x7F\""), std::string::npos);
  // Pins the order of the members, with the cached identity last.
  EXPECT_NE(
      text.find(
          "\"kind\": \"object-store\",\n      \"bucket\": \"bk\",\n      \"region\": \"r\",\n      \"host\": "
          "\"h\",\n      \"addressing\": \"virtual-hosted\",\n      \"cached_destination_id\": "),
      std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Only the owner may read or write the file, whatever the umask would have allowed.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(temp_files(file.parent_path()).empty());

  auto back = registry::read(file);
  ASSERT_TRUE(back);
  // Reading gives back equal rows, ids and cached identity included, so nothing was trimmed or
  // lost in between.
  EXPECT_EQ(back->destinations, rows);
  EXPECT_EQ(back->skipped_rows, 0u);
}

// Faults of the document refuse the whole file, while a fault inside one row skips and counts just
// that row. The rest of the file stays usable.
TEST(RegistryRead, Table) {
  // One more than the 64 rows a registry holds: the reader keeps 64 and counts the last as
  // skipped, although it is well formed.
  std::vector<std::string> sixty_five;
  for (int i = 0; i < 65; ++i) sixty_five.push_back(os_row(i));
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    // None means the read succeeds, and then `kept` and `skipped` are compared. With a fault the
    // two counts are not looked at.
    std::optional<Fault> fault;
    std::size_t kept = 0;
    std::uint64_t skipped = 0;
  };
  // A newer schema is reported as such even when its destinations have another shape, so the
  // version decides before the shape does. Schema 1 rows have no kind of their own, and one with
  // "kind":7 is still kept. In the row list that yields 1 and 10, the kept row is the last: its
  // doubled "bucket" means nothing to a host, whereas a doubled "id" costs a row its place.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, std::nullopt},
      {"zero bytes", "", std::nullopt},
      {"a lone line break", "\n", Fault::Malformed},
      {"white space only", "  \t ", Fault::Malformed},
      {"not an object", "[2]", Fault::Malformed},
      {"schema 0", file_of_rows({os_row(1)}, 0), Fault::Malformed},
      {"schema 3", file_of_rows({os_row(1)}, 3), Fault::FutureSchema},
      {"schema 3 of another shape", R"({"destinations":{"x":1},"schema_version":3})", Fault::FutureSchema},
      {"schema negative", R"({"schema_version":-1,"destinations":[]})", Fault::Malformed},
      {"schema as text", R"({"schema_version":"2","destinations":[]})", Fault::Malformed},
      {"schema twice", R"({"schema_version":2,"schema_version":2,"destinations":[]})", Fault::Malformed},
      {"no schema", R"({"destinations":[]})", Fault::Malformed},
      {"no destinations", R"({"schema_version":2})", Fault::Malformed},
      {"destinations twice", R"({"schema_version":2,"destinations":[],"destinations":[]})", Fault::Malformed},
      {"destinations not an array", R"({"schema_version":2,"destinations":{}})", Fault::Malformed},
      {"trailing text", file_of_rows({}) + " x", Fault::Malformed},
      {"trailing white space", file_of_rows({os_row(1)}) + "\n\n", std::nullopt, 1},
      {"unknown members anywhere",
       R"({"x":[[[{}]]],"schema_version":2,"destinations":[)" + os_row(1) + R"(],"y":null})", std::nullopt,
       1},
      {"schema 1 row",
       R"({"schema_version":1,"destinations":[{"id":"a","nickname":"Old","bucket":"b","region":"r","host":"h","addressing":"path","kind":7}]})",
       std::nullopt, 1},
      {"schema 1 row without addressing",
       R"({"schema_version":1,"destinations":[{"id":"a","nickname":"Old","bucket":"b","region":"r","host":"h"}]})",
       std::nullopt, 0, 1},
      {"bad kind, no nickname, blank nickname",
       file_of_rows(
           {os_row(1),
            R"({"id":"k","nickname":"n","kind":"folder","bucket":"b","region":"r","host":"h","addressing":"path"})",
            R"({"id":"m","kind":"object-store","bucket":"b","region":"r","host":"h","addressing":"path"})",
            R"({"id":"o","nickname":" \t ","kind":"object-store","bucket":"b","region":"r","host":"h","addressing":"path"})",
            os_row(2)}),
       std::nullopt, 2, 3},
      {"rows that do not decode or validate",
       file_of_rows(
           {"3", "null", "[]", R"({"id":1,"nickname":"n","kind":"host"})",
            R"({"id":"h","nickname":"n","kind":"host","address":"nas.local:9443","fingerprint":")" + kPin +
                R"("})",
            R"({"id":"h","nickname":"n","kind":"host","address":"10.0.0.1:9443","fingerprint":"abc"})",
            R"({"id":"h","id":"h","nickname":"n","kind":"host","address":"10.0.0.1:9443","fingerprint":")" +
                kPin + R"("})",
            R"({"id":"h","nickname":"n","kind":"object-store","bucket":" ","region":"r","host":"h","addressing":"path"})",
            R"({"id":"h","nickname":"n","kind":"object-store","bucket":"b","region":"r","host":"h","addressing":"virtual"})",
            R"({"id":" ","nickname":"n","kind":"object-store","bucket":"b","region":"r","host":"h","addressing":"path"})",
            R"({"id":"h","nickname":"n","kind":"host","address":"10.0.0.1:9443","fingerprint":")" + kPin +
                R"(","bucket":5,"bucket":6})"}),
       std::nullopt, 1, 10},
      {"65 good rows", file_of_rows(sixty_five), std::nullopt, 64, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "backup-destinations.json";
    // Without text no file is created. A missing file and one of zero bytes both read as an empty
    // registry, but a file with only white space is malformed.
    if (c.text) write_file(file, *c.text);
    auto r = registry::read(file);
    if (c.fault) {
      ASSERT_FALSE(r);
      ASSERT_TRUE(r.error().is<fse::BackupRegistryUnreadable>());
      // The exact fault matters, not just the error type, because it tells a newer file from a
      // damaged one.
      EXPECT_EQ(r.error().get_if<fse::BackupRegistryUnreadable>()->fault, *c.fault);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->destinations.size(), c.kept);
    EXPECT_EQ(r->skipped_rows, c.skipped);
  }
}

// Covers what reading followed by writing does to an old file, then how the row operations treat a
// duplicate id.
TEST(RegistryRead, OlderRowsAndCachedIdentities) {
  TempDir dir;
  const fs::path file = registry::path(dir.path());
  fs::create_directories(file.parent_path());
  write_file(
      file,
      R"({"schema_version":1,"destinations":[{"id":"a","nickname":"Old","bucket":"b","region":"r","host":"h","addressing":"virtual-hosted","cached_destination_id":null}]})");
  auto r = registry::read(file);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->destinations.size(), 1u);
  EXPECT_EQ(r->destinations[0].address, store("b", "r", "h", records::Addressing::VirtualHosted));
  // A cached identity of null reads as none, and the write below leaves the member out instead of
  // writing null back.
  EXPECT_FALSE(r->destinations[0].cached_destination_id);
  // Writing rows that came from schema 1 upgrades the file: the version becomes 2 and the row
  // gains its kind.
  ASSERT_TRUE(registry::write(dir.path(), r->destinations));
  EXPECT_EQ(read_file(file),
            "{\n  \"schema_version\": 2,\n  \"destinations\": [\n    {\n      \"id\": \"a\",\n      "
            "\"nickname\": \"Old\",\n"
            "      \"kind\": \"object-store\",\n      \"bucket\": \"b\",\n      \"region\": \"r\",\n      "
            "\"host\": \"h\",\n"
            "      \"addressing\": \"virtual-hosted\"\n    }\n  ]\n}");

  // Two rows of one id, as a hand edit leaves them: lookup and update act on the first,
  // removal takes both.
  write_file(
      file, file_of_rows(
                {os_row(7),
                 R"({"id":"id-7","nickname":"second","kind":"host","address":"127.0.0.1:1","fingerprint":")" +
                     kPin + R"(","cached_destination_id":"d"})"}));
  // Reading does not remove duplicates: both rows of id-7 are kept, in file order, which the
  // lookups below rely on.
  r = registry::read(file);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->destinations.size(), 2u);
  EXPECT_EQ(registry::lookup_entry(r->destinations, "id-7")->nickname, "n");
  ASSERT_TRUE(registry::update_entry(r->destinations, "id-7", "first", store()));
  EXPECT_EQ(r->destinations[0].nickname, "first");
  EXPECT_EQ(r->destinations[1].nickname, "second");
  // The second row keeps its nickname and cached identity, so the update stopped at the first
  // match.
  EXPECT_EQ(r->destinations[1].cached_destination_id, "d");
  EXPECT_TRUE(registry::remove_entry(r->destinations, "id-7"));
  EXPECT_TRUE(r->destinations.empty());
}

// A write reads the existing file first and refuses if it cannot be understood. Otherwise saving
// one destination would wipe out rows that a newer build wrote or that a person could still
// repair.
TEST(RegistryWrite, FilesItCannotReadAreLeftByteForByte) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"newer", file_of_rows({os_row(1)}, 3)},
      {"malformed", "{\"schema_version\":2,\"destinations\":[\n"},
      {"schema 0", file_of_rows({}, 0)},
  };
  std::vector<RegistryEntry> rows;
  // The row to write is valid, so a refusal can only come from the file already there.
  ASSERT_TRUE(registry::add_entry(rows, "x", store()));
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    const fs::path file = registry::path(dir.path());
    fs::create_directories(file.parent_path());
    write_file(file, text);
    // A second copy of the text, for cmp to compare with the registry after the refused write.
    write_file(dir / "before", text);
    auto w = registry::write(dir.path(), rows);
    ASSERT_FALSE(w);
    EXPECT_TRUE(w.error().is<fse::BackupRegistryUnreadable>());
    // cmp exits with 0 only when both files hold the same bytes.
    EXPECT_EQ(
        run("cmp " + shell_quote(file.string()) + " " + shell_quote((dir / "before").string())).exit_code, 0);
  }

  // A file another user cannot read: the write as that user refuses with Io.
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  // The permissions leave one obstacle. The other user can reach the folder and create files in
  // it, but the registry itself, with mode 0600, cannot be read.
  const fs::path file = registry::path(dir.path());
  fs::create_directories(file.parent_path());
  ::chmod(file.parent_path().c_str(), 0777);
  write_file(file, file_of_rows({os_row(1)}));
  ::chmod(file.c_str(), 0600);
  // The callback answers with a number that tells which step went wrong: 1 for a write that
  // succeeded, 2 for another message, 3 for a temporary file left behind.
  const int code = test::as_nobody([&] {
    auto w = registry::write(dir.path(), rows);
    if (w) return 1;
    if (w.error().message() != "the backup destination registry could not be read: Io") return 2;
    return temp_files(file.parent_path()).empty() ? 0 : 3;
  });
  EXPECT_EQ(code, 0);
  // Permission to write in the folder would have let that user replace the file by a rename, so
  // the refusal has to come before that step.
  EXPECT_EQ(read_file(file), file_of_rows({os_row(1)}));
}

// Two failures at different steps: creating the temporary file and filling it. In both the old
// registry stays as it was and no temporary file remains.
TEST(RegistryWrite, FailingStepsLeaveTheOldFileAndNoTemporary) {
  std::vector<RegistryEntry> rows;
  // 64 rows with 200 characters of nickname and 100 of bucket are over 19,200 bytes, more than the
  // 16k file system below could hold even when empty.
  for (int i = 0; i < 64; ++i)
    ASSERT_TRUE(registry::add_entry(rows, std::string(200, 'n'), store(std::string(100, 'b'))));
  const std::string old = file_of_rows({os_row(1)});

  {  // a folder the writing user may not write in
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    // The registry is readable by everyone here, with mode 0644, so reading the old file succeeds.
    // The folder's 0755 then stops the other user at creating the temporary file, which the
    // message names.
    const fs::path file = registry::path(dir.path());
    fs::create_directories(file.parent_path());
    ::chmod(file.parent_path().c_str(), 0755);
    write_file(file, old);
    ::chmod(file.c_str(), 0644);
    const int code = test::as_nobody([&] {
      auto w = registry::write(dir.path(), rows);
      if (w) return 1;
      return w.error().message() ==
                     "settings io error during create the registry temp file: Permission denied (os error 13)"
                 ? 0
                 : 2;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read_file(file), old);
    EXPECT_TRUE(temp_files(file.parent_path()).empty());
  }
  {  // a full file system
    TempDir dir;
    // Declared after `dir` and so destroyed before it, while the folder it is mounted in still
    // exists.
    test::SmallTmpfs small(dir / "mnt", "16k");
    // The skip leaves the test from here, after the block above has already run its checks.
    if (!small.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const fs::path file = registry::path(dir / "mnt");
    fs::create_directories(file.parent_path());
    write_file(file, old);
    // dd asks for 64k on a 16k file system and stops when it is full. Its failure is expected, so
    // the result is ignored. The old registry has to be written before this.
    run("dd if=/dev/zero of=" + shell_quote((dir / "mnt" / "filler").string()) +
        " bs=1k count=64 2>/dev/null");
    auto w = registry::write(dir / "mnt", rows);
    ASSERT_FALSE(w);
    // The temporary file could still be created, and the failure comes only when its contents are
    // written. The file must then be removed again.
    EXPECT_EQ(w.error().message(),
              "settings io error during write the registry: No space left on device (os error 28)");
    EXPECT_EQ(read_file(file), old);
    EXPECT_TRUE(temp_files(file.parent_path()).empty());
  }
}

// Six threads write different sets to one path, five times each. Whoever is last wins, but the
// file must hold one complete set and not a mixture.
TEST(RegistryWrite, ConcurrentWritesEachReplaceTheWholeFile) {
  TempDir dir;
  std::vector<std::vector<RegistryEntry>> sets(6);
  // The sets have 1, 11, 21, 31, 41 and 51 rows, all below the limit of 64. Different lengths
  // would expose a short write that left the tail of a longer one.
  for (std::size_t t = 0; t < sets.size(); ++t)
    for (std::size_t i = 0; i <= t * 10; ++i)
      ASSERT_TRUE(registry::add_entry(sets[t], "set " + std::to_string(t), store()));
  std::vector<std::thread> writers;
  // `rows` refers to an element of `sets`, not to a loop copy, so the reference stays valid in the
  // thread. Both `sets` and `dir` outlive the threads, which are joined below.
  for (const auto& rows : sets)
    writers.emplace_back([&dir, &rows] {
      for (int n = 0; n < 5; ++n) EXPECT_TRUE(registry::write(dir.path(), rows));
    });
  for (auto& w : writers) w.join();
  auto back = registry::read(registry::path(dir.path()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->skipped_rows, 0u);
  // Row ids differ between the sets, so equality with one of them means that every row came from
  // the same writer.
  EXPECT_NE(std::ranges::find(sets, back->destinations), sets.end());
  EXPECT_TRUE(temp_files(registry::path(dir.path()).parent_path()).empty());
}

// Each refusal must give its exact reason and leave the rows alone. A blank nickname is reported
// before a bad address.
TEST(RegistryRows, AddTable) {
  struct Case {
    const char* name;
    std::string nickname;
    StoredAddress address;
    std::optional<std::string> reason;  // none: added
  };
  // One reason serves every malformed address: a name in place of an IP, a missing port, a port
  // above 65535, IPv6 without brackets, a zone that is no number, or an octet with a leading zero.
  const std::string no_name = "a QuillStow host is an address and a port, like 10.0.0.52:9443 — not a name";
  const std::string no_pin = "the pairing code did not carry a usable certificate pin";
  // Blanks around an address and dashes in a pin are tolerated, and the digits may be of either
  // case. Colons are not, and a pin cut to 62 digits, 31 bytes, is too short.
  const std::vector<Case> cases = {
      {"ipv4", "n", host("10.0.0.52:9443"), std::nullopt},
      {"ipv4 with blanks around it", "n", host(" 10.0.0.52:9443\n"), std::nullopt},
      {"ipv6", "n", host("[::1]:443"), std::nullopt},
      {"ipv6 with a zone", "n", host("[fe80::1%3]:443"), std::nullopt},
      {"pin in dashed groups", "n",
       host("10.0.0.1:1", "0011-2233-4455-6677-8899-aabb-ccdd-eeff-0011-2233-4455-6677-8899-AABB-CCDD-EEFF"),
       std::nullopt},
      {"blank nickname", " \t", host("10.0.0.1:1"), "the destination needs a name"},
      {"blank nickname before a bad address", "", host("nas"), "the destination needs a name"},
      {"host name with a port", "n", host("nas.local:9443"), no_name},
      {"no port", "n", host("10.0.0.1"), no_name},
      {"port too large", "n", host("10.0.0.1:65536"), no_name},
      {"ipv6 without brackets", "n", host("::1:443"), no_name},
      {"ipv6 with a named zone", "n", host("[fe80::1%eth0]:443"), no_name},
      {"octet with a leading zero", "n", host("10.0.0.01:1"), no_name},
      {"31-byte pin", "n", host("10.0.0.1:1", kPin.substr(0, 62)), no_pin},
      {"pin with colons", "n", host("10.0.0.1:1", "00:11"), no_pin},
      {"blank bucket", "n", store(" "), "bucket, region and host are all required"},
      {"blank region", "n", store("b", ""), "bucket, region and host are all required"},
      {"blank host", "n", store("b", "r", "\t"), "bucket, region and host are all required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RegistryEntry> rows;
    auto r = registry::add_entry(rows, c.nickname, c.address);
    if (c.reason) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "the backup destination could not be registered: " + *c.reason);
      // The check comes before the insertion, so a refused address leaves no half-made row.
      EXPECT_TRUE(rows.empty());
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, *r);
    EXPECT_TRUE(uuid::is_canonical(*r));
    // In the form 8-4-4-4-12 the character at index 14 opens the third group and is the version
    // digit, here of a time-ordered UUID.
    EXPECT_EQ(r->at(14), '7');
    EXPECT_EQ(rows[0].address, c.address);  // kept as given, untrimmed
    EXPECT_FALSE(rows[0].cached_destination_id);
  }

  std::vector<RegistryEntry> rows;
  auto id = registry::add_entry(rows, "  Attic  ", store());
  ASSERT_TRUE(id);
  EXPECT_EQ(rows[0].nickname, "Attic");
  // With the row added above this makes 64, the largest number allowed.
  for (int i = 1; i < 64; ++i) ASSERT_TRUE(registry::add_entry(rows, "n", store()));
  // Both the blank nickname and the address are invalid too, yet the full registry is what gets
  // reported: the limit is checked first.
  auto full = registry::add_entry(rows, "", host("nas"));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "the backup destination registry is full (64 destinations)");
  EXPECT_EQ(rows.size(), 64u);
  // Updating does not count rows.
  EXPECT_TRUE(registry::update_entry(rows, *id, "again", store()));
}

TEST(RegistryRows, UpdateRemoveAndNote) {
  std::vector<RegistryEntry> rows;
  const std::string id = registry::add_entry(rows, "a", host("10.0.0.1:1")).value();
  const std::string other = registry::add_entry(rows, "b", store()).value();
  // A copy by value, so the comparison shows that noting an identity for an unknown id changed no
  // row.
  const auto before = rows;

  EXPECT_FALSE(registry::note_marker_destination_id(rows, "nope", "d1"));
  EXPECT_EQ(rows, before);
  // The answer is the identity that was replaced, and only if it differed. A first note has
  // nothing to replace, and noting "d1" again changes nothing, so both answer none; "d2" after
  // "d1" answers "d1".
  EXPECT_FALSE(registry::note_marker_destination_id(rows, id, "d1"));
  EXPECT_EQ(rows[0].cached_destination_id, "d1");
  EXPECT_FALSE(registry::note_marker_destination_id(rows, id, "d1"));
  EXPECT_EQ(registry::note_marker_destination_id(rows, id, "d2"), "d1");
  EXPECT_EQ(rows[0].cached_destination_id, "d2");

  // Same address: the identity stays; another pin or another kind drops it.
  ASSERT_TRUE(registry::update_entry(rows, id, " renamed ", host("10.0.0.1:1")));
  EXPECT_EQ(rows[0].nickname, "renamed");
  EXPECT_EQ(rows[0].cached_destination_id, "d2");
  // Replaces the first byte 00 by FF, so the pin is still well formed but names another
  // certificate. The cached identity was learnt from the old one and must not carry over.
  ASSERT_TRUE(registry::update_entry(rows, id, "r", host("10.0.0.1:1", "FF" + kPin.substr(2))));
  EXPECT_FALSE(rows[0].cached_destination_id);
  registry::note_marker_destination_id(rows, id, "d3");
  ASSERT_TRUE(registry::update_entry(rows, id, "r", store()));
  EXPECT_FALSE(rows[0].cached_destination_id);
  // The id survives a change of address and even of kind, so whatever refers to the row by id
  // still finds it.
  EXPECT_EQ(rows[0].id, id);
  registry::note_marker_destination_id(rows, other, "d4");
  // Only the addressing differs from the stored address, and that is enough to drop the cached
  // identity.
  ASSERT_TRUE(registry::update_entry(
      rows, other, "b", store("b", "eu-west-1", "s3.example.test", records::Addressing::VirtualHosted)));
  EXPECT_FALSE(rows[1].cached_destination_id);

  // Taken after the successful updates, this is the state that a refused update or a removal
  // without a match must leave untouched.
  const auto kept = rows;
  auto missing = registry::update_entry(rows, "no-such-id", "n", store());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "the destination registry holds no entry with that id");
  // The id exists but the address is a host name, so validation has to fail before the nickname or
  // address of the row is changed.
  auto bad = registry::update_entry(rows, id, "n", host("nas.local:1"));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<fse::BackupRegistryEntryInvalid>());
  EXPECT_EQ(rows, kept);

  EXPECT_FALSE(registry::remove_entry(rows, "no-such-id"));
  EXPECT_FALSE(registry::remove_entry(rows, id.substr(0, 35)));  // ids are compared whole
  EXPECT_EQ(rows, kept);
  EXPECT_TRUE(registry::remove_entry(rows, id));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, other);
  // The lookup answers with a pointer into the vector itself, not to a copy. It is good only until
  // the rows are next added to, removed or moved.
  EXPECT_EQ(registry::lookup_entry(rows, other), &rows[0]);
  EXPECT_EQ(registry::lookup_entry(rows, id), nullptr);

  // std::get throws if the row holds a host. The one row left is `other`, an object store whose
  // addressing was changed to virtual-hosted above, and the copy must show that newer value.
  auto copy =
      registry::copy_object_store_settings(std::get<StoredAddress::ObjectStore>(rows[0].address.value));
  EXPECT_EQ(copy.addressing, records::Addressing::VirtualHosted);
  EXPECT_EQ(copy.bucket, "b");
}

}  // namespace
}  // namespace quillstow
