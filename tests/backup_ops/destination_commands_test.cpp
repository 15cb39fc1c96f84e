// The saved-destination commands through the real dispatcher (qs_invoke): an object store saved,
// listed, disclosed and removed with the keyring of with_keyring.sh as its credential store
// (secret-tool, jq and grep as the judges); the argument errors; and the cost and reach of
// paired hosts inside a private network namespace, where the kernel's own route choice decides
// the local address.
#include <gtest/gtest.h>

#include "../backup/registry_rows.hpp"
#include "../shell/invoke_session.hpp"
#include "backup/registry/registry_file.hpp"
#include "keyring_fixture.hpp"
#include "paired_host.hpp"
#include "short_code_text.hpp"

namespace quillstow {
namespace {

namespace fs = std::filesystem;
using test::run;
using test::shell_quote;

// Holds only letters, digits and hyphens, so the same text can be pasted unescaped into JSON, a
// basic grep pattern and the `grep -E` alternation below.
const std::string kSecretKey = "wJalrXUtnFEMI-K7MDENG-bPxRfiCYEXAMPLEKEY";
// The pin of hosts whose rows the tests write straight into the registry; no test gets as far as a
// connection that would compare it with a certificate.
const std::string kPin = std::string(64, 'a');

// Each test has its own data directory, so it starts with an empty registry and no logs. The
// fields are initialised in this order because `data` builds on `dir`, and `app` on `data`. The
// helpers read the files on disk and don't ask the program.
struct Commands : ::testing::Test {
  test::TempDir dir;
  fs::path data = dir / "data";
  fs::path app = data / "com.ferncroft.quillstow";
  fs::path err = dir / "stderr.txt";

  // The command for one session. `env -i` drops the inherited environment, so the program sees
  // just the variables named here. Its errors are appended, which lets several sessions of one
  // test share the file. The prefix goes first so that a wrapper can take the whole rest as its
  // arguments.
  std::string invoke_line(const std::string& prefix = "") {
    std::string env = "env -i PATH=/usr/bin:/bin XDG_DATA_HOME=" + shell_quote(data.string());
    // The keyring is reached over the session bus, so its address has to be carried across the
    // cleared environment.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      env += " DBUS_SESSION_BUS_ADDRESS=" + shell_quote(bus);
    return prefix + env + " " + shell_quote(test::InvokeSession::program()) + " 2>>" +
           shell_quote(err.string());
  }
  // Queries the registry file itself. With `-c` a string comes back in its JSON quotes and with a
  // newline, which is why the expected texts end in "\n".
  std::string jq(const std::string& filter) {
    return run("jq -c " + shell_quote(filter) + " " + shell_quote(registry::path(app).string())).out;
  }
  std::string audit(const std::string& op) {
    // Joining the logs before grep gives one total in place of a count per file, and "0" when
    // there is no log yet. The quotes around the name keep it from matching inside a longer one.
    // What is counted is lines.
    return run("cat " + shell_quote((app / "logs").string()) + "/audit-*.log 2>/dev/null | grep -c '\"" + op +
               "\"'")
        .out;
  }
};

// The answer line without its request id.
std::string answer(const std::string& line) {
  // Cuts at the first comma, so `{"id":3,"ok":null}` becomes `{"ok":null}`. This relies on the id
  // being the first member; a line without a comma comes back whole.
  const auto comma = line.find(',');
  return comma == std::string::npos ? line : "{" + line.substr(comma + 1);
}

// The members of the reply's `ok` object, in order, through python's json.
std::string members(const std::string& line, const std::string& path = "") {
  // `path` is pasted in as a Python subscript: "['cost']" lists the members of `ok.cost`. Python
  // keeps the members in the order of the text, whereas jq's `keys` would sort them and hide a
  // change of order.
  return run("python3 -c " + shell_quote("import json,sys; v=json.loads(sys.stdin.read())['ok']" + path +
                                         "; print(','.join(v.keys()))"),
             line)
      .out;
}

TEST_F(Commands, AnObjectStoreIsSavedListedDisclosedAndRemoved) {
  QS_REQUIRE_KEYRING();
  test::InvokeSession s(invoke_line());
  EXPECT_EQ(s.call("list_registered_destinations"), R"({"id":0,"ok":{"destinations":[],"skipped_rows":0}})");
  const std::string saved = s.call(
      "save_object_store_destination",
      R"({"req":{"entry_id":null,"nickname":" Cloud ","bucket":" my-bucket ","region":" eu-west-3 ","host":"https://s3.local:9000//","addressing":"virtual-hosted","access_key_id":" AKIDEXAMPLE ","secret_access_key":")" +
          kSecretKey + R"("}})");
  ASSERT_NE(saved.find("\"ok\""), std::string::npos) << saved;
  EXPECT_EQ(members(saved), "entry_id,nickname,location,cost,credential_state,cached_destination_id\n");
  EXPECT_EQ(members(saved, "['location']"), "kind,bucket,region,host,addressing\n");
  EXPECT_EQ(members(saved, "['cost']"),
            "incurs_vendor_charges,leaves_local_network,reach,local_address,same_segment,summary,caution\n");
  // jq prints the id in quotes; skipping one character and taking 36 leaves the bare id, without
  // the closing quote and the newline.
  const std::string id = jq(".destinations[0].id").substr(1, 36);
  EXPECT_EQ(jq(".destinations[0] | [.nickname, .bucket, .region, .host, .addressing]"),
            R"(["Cloud","my-bucket","eu-west-3","s3.local:9000","virtual-hosted"])"
            "\n");
  // No member name of the row may even hint at a credential; the grep after it looks for the value
  // in every file under the data directory.
  EXPECT_EQ(jq(".destinations[0] | keys | map(select(test(\"key|secret|credential\")))"), "[]\n");
  EXPECT_EQ(run("grep -rl " + shell_quote(kSecretKey) + " " + shell_quote(data.string())).out, "");
  // The item is searched for the key, not compared whole, so whatever else is stored with it is
  // left open. A missing item counts as empty text and fails.
  EXPECT_EQ(test::secret_tool_lookup("objectstore-credential:" + id).value_or("").find(kSecretKey) !=
                std::string::npos,
            true);

  const std::string listed = s.call("list_registered_destinations");
  EXPECT_NE(listed.find(R"("credential_state":"held")"), std::string::npos) << listed;
  // Nothing has opened the destination yet, so `ever_opened` is false; the bucket is shown with
  // its host in front.
  EXPECT_EQ(
      answer(s.call("object_store_removal_disclosure", R"({"entryId":")" + id + R"("})")),
      R"({"ok":{"entry_id":")" + id +
          R"(","nickname":"Cloud","bucket":"s3.local:9000/my-bucket","credential_state":"held","ever_opened":false}})");
  // An id of the wrong type is refused while the arguments are read, with a sentence naming both
  // the argument and the command.
  EXPECT_EQ(
      answer(s.call("object_store_removal_disclosure", R"({"entryId":42})")),
      R"({"err":"invalid args `entryId` for command `object_store_removal_disclosure`: invalid type: integer `42`, expected a string"})");
  EXPECT_EQ(
      answer(s.call("test_registered_connection", R"({"entryId":42})")),
      R"({"err":"invalid args `entryId` for command `test_registered_connection`: invalid type: integer `42`, expected a string"})");
  EXPECT_EQ(answer(s.call("remove_object_store_destination", R"({"entryId":")" + id + R"("})")),
            R"({"ok":null})");
  EXPECT_EQ(test::secret_tool_count("objectstore-credential:" + id), 0);
  EXPECT_EQ(test::secret_tool_count("hostpeer-credential:" + id), 0);
  // The row went with the first removal, so a repeat is answered as an unknown destination and not
  // as a second success.
  const std::string again = s.call("remove_object_store_destination", R"({"entryId":")" + id + R"("})");
  EXPECT_NE(again.find(R"("step":"destination_not_configured")"), std::string::npos) << again;

  // A request whose secret sits where a record belongs is refused without its content.
  const std::string bare = s.call("pair_with_short_code", R"({"req":"QSPS1-SECRT-CODES"})");
  EXPECT_NE(bare.find("\"err\""), std::string::npos);
  EXPECT_EQ(bare.find("SECRT"), std::string::npos) << bare;
  const std::string none = s.call("save_host_destination", R"({"req":{"nickname":"x"}})");
  EXPECT_NE(none.find("the request carried neither an entry id nor a pairing code"), std::string::npos)
      << none;
  // The session ends before the logs and the error file are searched, so nothing can still be
  // written to them afterwards.
  EXPECT_EQ(s.finish(), 0);

  // The one test request carried a number as its id and was refused before an intent was recorded.
  EXPECT_EQ(audit("backup_destination_test_intent"), "0\n");
  // Removal was asked for twice but counts once: the second request found no row and left no
  // intent.
  EXPECT_EQ(audit("backup_destination_remove_intent"), "1\n");
  EXPECT_EQ(audit("backup_destination_removed"), "1\n");
  EXPECT_EQ(audit("backup_destination_credential_stored"), "1\n");
  EXPECT_EQ(run("grep -rlE " + shell_quote(kSecretKey + "|SECRT") + " " + shell_quote(data.string()) + " " +
                shell_quote(err.string()))
                .out,
            "");
}

// A saved destination whose key this computer does not hold is answered without reaching it:
// the reply as the page reads it, the problem with the kind of destination it came from.
TEST_F(Commands, TestingADestinationWithoutItsKeyAnswersTheProblem) {
  QS_REQUIRE_KEYRING();
  struct Case {
    std::string name;
    StoredAddress address;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"paired host", StoredAddress{StoredAddress::Host{"127.0.0.1:9", kPin}},
       R"({"ok":{"reachable":false,"host":"127.0.0.1:9","problem":{"kind":"host","problem":"not_paired"},)"
       R"("message":"No pairing is saved on this computer for that destination. Pair again using the code )"
       R"(shown on the other computer's screen."}})"},
      {"object store",
       StoredAddress{StoredAddress::ObjectStore{"b", "eu", "127.0.0.1:9", records::Addressing::Path}},
       R"({"ok":{"reachable":false,"host":"127.0.0.1:9","problem":{"kind":"object_store",)"
       R"("problem":"credential_missing"},"message":"No credential is saved on this computer for this )"
       R"(destination. Enter the access key ID and secret access key again."}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The row is written directly, with no credential saved for it, before the session starts.
    // Rows of earlier cases stay in the registry, so each case asks by its own id.
    const std::string id = test::add_registry_row(app, c.name, c.address);
    test::InvokeSession s(invoke_line());
    EXPECT_EQ(answer(s.call("test_registered_connection", R"({"entryId":")" + id + R"("})")), c.reply);
    EXPECT_EQ(s.finish(), 0);
  }
}

TEST_F(Commands, SixteenSavesSentAtOnceAreAllKept) {
  QS_REQUIRE_KEYRING();
  test::InvokeSession s(invoke_line());
  // All the requests are sent before any reply is read, so saves can overlap. If two of them read
  // the registry and then both wrote it, one row would be lost and the count below would fall
  // short of 16.
  for (int i = 0; i < 16; ++i)
    s.send(
        R"({"id":)" + std::to_string(i) +
        R"(,"cmd":"save_object_store_destination","args":{"req":{"nickname":"n)" + std::to_string(i) +
        R"(","bucket":"b","region":"r","host":"s3.local","addressing":"path","access_key_id":"A","secret_access_key":")" +
        kSecretKey + R"("}}})");
  std::string replies;
  for (int i = 0; i < 16; ++i) replies += s.read_line() + "\n";
  ASSERT_EQ(s.finish(), 0);
  EXPECT_EQ(run("grep -c '\"ok\":{\"entry_id\"'", replies).out, "16\n") << replies;
  EXPECT_EQ(jq(".destinations | length"), "16\n");
  // Distinct nicknames show that no save was stored twice in the place of another.
  EXPECT_EQ(jq("[.destinations[].nickname] | unique | length"), "16\n");
  EXPECT_EQ(run("grep -c " + shell_quote(kSecretKey), replies).out, "0\n");
}

TEST_F(Commands, ALockedKeyringShowsTheCredentialAsUnreadable) {
  QS_REQUIRE_KEYRING();
  {
    // This session is closed by its block before the keyring is locked, so the listing comes from
    // a fresh process that never saw the credential.
    test::InvokeSession s(invoke_line());
    const std::string saved = s.call(
        "save_object_store_destination",
        R"({"req":{"nickname":"c","bucket":"b","region":"r","host":"s3.local","addressing":"path","access_key_id":"A","secret_access_key":"S"}})");
    ASSERT_NE(saved.find(R"("credential_state":"held")"), std::string::npos) << saved;
  }
  test::lock_default_collection();
  test::InvokeSession s(invoke_line());
  const std::string listed = s.call("list_registered_destinations");
  // Unlocked before the check, so the keyring is usable again for later tests whatever the listing
  // says.
  test::unlock_default_collection();
  EXPECT_NE(listed.find(R"("credential_state":"unreadable")"), std::string::npos) << listed;
}

TEST_F(Commands, PairingByShortCodeKeepsEverySecretOutOfRepliesLogsAndErrors) {
  QS_REQUIRE_KEYRING();
  const std::array<std::uint8_t, 5> short_secret{0x11, 0x22, 0x33, 0x44, 0x55};
  const std::string short_code = test::short_code_text(short_secret);
  const std::string shared_hex = "5ec7e75ec7e75ec7e75ec7e75ec7e75e";
  test::HostCert cert = test::make_host_cert(dir.path(), "host");
  // `short_secret` is the hex of the five bytes above. The long code names an address other than
  // the one the host listens on, so the row checked below shows which of the two is kept: the long
  // code's.
  test::StandInHost host(
      cert, R"({"secret": ")" + shared_hex +
                R"(", "short_secret": "1122334455", "long_code": {"address": "10.0.0.52:9443", "secret": ")" +
                shared_hex + R"("}})");
  test::InvokeSession s(invoke_line());
  const std::string paired =
      s.call("pair_with_short_code", R"({"req":{"nickname":"desk","address":")" + host.address() +
                                         R"(","short_code":")" + short_code + R"("}})");
  ASSERT_NE(paired.find("\"ok\""), std::string::npos) << paired;
  const std::string id = jq(".destinations[0].id").substr(1, 36);
  EXPECT_EQ(jq(".destinations[0] | [.address, .fingerprint]"),
            R"(["10.0.0.52:9443",")" + cert.pin_hex + "\"]\n");
  EXPECT_EQ(test::secret_tool_count("hostpeer-credential:" + id), 1);
  // A failed pairing answers its sentence and saves nothing.
  const std::string refused =
      s.call("pair_with_short_code",
             R"({"req":{"nickname":"desk","address":"127.0.0.1:9","short_code":")" + short_code + R"("}})");
  EXPECT_NE(refused.find("That computer did not answer."), std::string::npos) << refused;
  EXPECT_EQ(jq(".destinations | length"), "1\n");
  ASSERT_EQ(s.finish(), 0);

  std::string long_code;
  for (const auto& e : host.log())
    if (e.event == "sealed") long_code = e.long_code;
  // An empty long code would make the `substr` below throw, so the test stops here instead.
  ASSERT_FALSE(long_code.empty());
  // Searches for the inner parts of the codes, so a leak without the prefix is found too: in a
  // code shaped like QSPS1-SECRT-CODES, position 6 and length 5 give SECRT.
  const std::string secrets = short_code.substr(6, 5) + "|" + shared_hex + "|" + long_code.substr(7, 16);
  EXPECT_EQ(run("grep -rlE " + shell_quote(secrets) + " " + shell_quote(data.string()) + " " +
                shell_quote(err.string()))
                .out,
            "");
  EXPECT_EQ(run("grep -cE " + shell_quote(secrets), paired + refused).out, "0\n");
}

// ---- cost and reach in a private network namespace ---------------------------------------------

struct Reach {
  std::string address;
  // Kept as JSON so they compare directly with jq's output, where null and a quoted string differ.
  // An empty `local_address` means it is not checked.
  std::string reach, local_address, same_segment;  // as JSON texts
  std::string summary_tail;                        // what the summary ends with
};

TEST_F(Commands, TheKernelsRouteChoiceDecidesTheLocalAddress) {
  // The test needs a user and network namespace of its own, which some systems refuse to ordinary
  // users.
  if (run("unshare -rn true 2>&1").exit_code != 0) GTEST_SKIP() << "unshare -rn is not allowed here";
  const std::string private_net =
      "Another computer of yours, on a private network. No service charges, and your notes do not travel "
      "over the Internet.";
  const std::string no_route =
      " ⚠ This computer currently has no route to that address, so it cannot be reached from the network you "
      "are on now.";
  const std::string other_part =
      " It appears to be on a different part of your network, which is normal if you run more than one.";
  const std::vector<Reach> cases = {
      {"192.168.1.20:9443", "\"private_network\"", "\"192.168.1.5\"", "true",
       private_net + " This computer reaches it from 192.168.1.5."},
      {"192.168.7.9:9443", "\"private_network\"", "\"192.168.1.5\"", "false",
       " This computer reaches it from 192.168.1.5." + other_part},
      {"100.64.0.9:9443", "\"carrier_grade_nat\"", "\"192.168.1.5\"", "false", other_part},
      {"100.128.0.9:9443", "\"public_internet\"", "\"192.168.1.5\"", "false",
       " This computer reaches it from 192.168.1.5."},
      {"172.31.255.255:9443", "\"private_network\"", "null", "null", no_route},
      {"172.32.0.1:9443", "\"public_internet\"", "null", "null", no_route},
      {"[::ffff:10.1.2.3]:9443", "\"private_network\"", "\"::ffff:192.168.1.5\"", "null",
       " This computer reaches it from ::ffff:192.168.1.5."},
      {"[fd12::1]:9443", "\"private_network\"", "\"fd12::5\"", "null",
       " This computer reaches it from fd12::5."},
      {"[fe80::1]:9443", "\"link_local\"", "", "null", ""},
      {"[::1]:9443", "\"same_machine\"", "\"::1\"", "null", " This computer reaches it from ::1."},
      {"203.0.113.9:9443", "\"public_internet\"", "null", "null", no_route},
  };
  std::vector<RegistryEntry> rows;
  // Rows are added in the order of the cases, because the replies are matched to them by index
  // further down.
  for (const Reach& c : cases)
    ASSERT_TRUE(registry::add_entry(rows, "h", StoredAddress{StoredAddress::Host{c.address, kPin}}));
  ASSERT_TRUE(registry::write(app, rows));

  // Every address and route hangs on loopback, and there is no default route, so addresses not
  // covered here are unreachable. `src` fixes the local address the kernel picks. `nodad` makes
  // the IPv6 address usable at once. The words after the script arrive as "$0" and "$@", and
  // `exec` puts the program in the shell's place, keeping its input, output and exit status.
  const std::string setup =
      "unshare -rn sh -c 'ip link set lo up && ip addr add 192.168.1.5/24 dev lo && "
      "ip route add 192.168.7.0/24 dev lo src 192.168.1.5 && ip route add 100.64.0.0/10 dev lo src "
      "192.168.1.5 && "
      "ip route add 100.128.0.0/16 dev lo src 192.168.1.5 && ip route add 10.0.0.0/8 dev lo src 192.168.1.5 "
      "&& "
      "ip -6 addr add fd12::5/64 dev lo nodad && exec \"$0\" \"$@\"' ";
  test::InvokeSession s(invoke_line(setup));
  const std::string listed = s.call("list_registered_destinations");
  ASSERT_EQ(s.finish(), 0) << test::read_file(err);
  ASSERT_NE(listed.find("\"ok\""), std::string::npos) << listed << test::read_file(err);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Reach& c = cases[i];
    SCOPED_TRACE(c.address);
    auto field = [&](const std::string& name) {
      return run("jq -c " + shell_quote(".ok.destinations[" + std::to_string(i) + "].cost." + name), listed)
          .out;
    };
    EXPECT_EQ(field("reach"), c.reach + "\n");
    if (!c.local_address.empty()) {
      EXPECT_EQ(field("local_address"), c.local_address + "\n");
    }
    EXPECT_EQ(field("same_segment"), c.same_segment + "\n");
    // `-j` prints the text without quotes or newline, so its end can be compared; an empty tail
    // matches any summary.
    const std::string summary =
        run("jq -j " + shell_quote(".ok.destinations[" + std::to_string(i) + "].cost.summary"), listed).out;
    EXPECT_TRUE(summary.ends_with(c.summary_tail)) << summary;
    if (c.reach == "\"public_internet\"") {
      EXPECT_EQ(summary.find("different part"), std::string::npos);
      EXPECT_EQ(field("leaves_local_network"), "true\n");
    }
    if (c.address == "192.168.1.20:9443") {
      EXPECT_EQ(field("caution"), "null\n");
    }
    if (c.reach == "\"carrier_grade_nat\"") {
      EXPECT_EQ(field("caution"),
                "\"This app cannot tell whether that address is on your own network or your provider's. "
                "Check that it "
                "is the machine you meant.\"\n");
    }
  }
}

}  // namespace
}  // namespace quillstow
