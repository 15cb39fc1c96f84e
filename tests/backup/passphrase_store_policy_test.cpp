// The passphrase-store policy from its variable's text, and the key-store events with exactly
// their fields, in order, on their streams.
#include "backup/keys/passphrase_store_policy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "audit/capture.hpp"
#include "backup/keys/key_store_events.hpp"

namespace quillstow {
namespace {

using Policy = PassphraseStorePolicy;

// Blanks around the value are cut before it is matched, and a refusal quotes the cut text. So "
// pinned:  " is refused as "pinned:", while "pinned: x" keeps the blank after the colon, which
// lies inside the cut text. Matching is case-sensitive, and an unset, blank or non-UTF-8 value
// gives the automatic policy.
TEST(PassphraseStorePolicy, Table) {
  struct Case {
    std::optional<std::string> value;          // none: unset
    std::variant<Policy, std::string> answer;  // the policy, or the refused value
  };
  const Policy automatic{Policy::Automatic{}}, disabled{Policy::Disabled{}};
  const std::vector<Case> cases = {
      {std::nullopt, automatic},
      {"", automatic},
      {" \t\n\xE2\x80\x83", automatic},
      {"auto", automatic},
      {" disabled ", disabled},
      {"none", disabled},
      {"Disabled", "Disabled"},
      {"AUTO", "AUTO"},
      {"pinned:", "pinned:"},
      {"  pinned:  ", "pinned:"},
      {"pinned:x", Policy{Policy::Pinned{"x"}}},
      {"pinned: x", Policy{Policy::Pinned{" x"}}},
      {"pinned:x y ", Policy{Policy::Pinned{"x y"}}},
      {"secret-service", "secret-service"},
      {"\xFF\xFE"
       "disabled",
       automatic},  // not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    // The view points into c.value, which lives in `cases` for the whole loop, so nothing dangles.
    // An unset value has to stay distinct from an empty one.
    auto r =
        key_store::parse_store_policy(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt);
    // The held alternative decides the branch: a Policy means the value must parse, a string means
    // it must be refused with that string in the message.
    if (const auto* p = std::get_if<Policy>(&c.answer)) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *p);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "the passphrase-store override value '" +
                                         std::get<std::string>(c.answer) + "' is not recognised");
    }
  }

  ::unsetenv(key_store::kPolicyVariable);
  EXPECT_EQ(key_store::read_store_policy_env().value(), automatic);
  ::setenv(key_store::kPolicyVariable, " none\n", 1);
  EXPECT_EQ(key_store::read_store_policy_env().value(), disabled);
  ::setenv(key_store::kPolicyVariable, "pinned", 1);
  // Without its colon "pinned" is no known word, so reading the variable fails rather than falling
  // back to automatic.
  EXPECT_FALSE(key_store::read_store_policy_env());
  ::unsetenv(key_store::kPolicyVariable);
}

TEST(KeyStoreEvents, FieldsInOrderOnTheirStream) {
  // The subscriber must exist before the first emit, or that event would not be captured.
  audit::CapturingSubscriber cap;
  key_store::emit_cache_stored("d-1", "secret-service");
  key_store::emit_cache_evicted("d-2", "capped");
  key_store::emit_store_unavailable("secret-service", KeyStoreFailureReason::BackendLocked);
  key_store::emit_store_unavailable("b", KeyStoreFailureReason::NoBackend);
  key_store::emit_store_unavailable("b", KeyStoreFailureReason::BackendRefused);
  key_store::emit_store_unavailable("b", KeyStoreFailureReason::BackendError);
  const auto events = cap.events_for("quillstow.bundle_lifecycle");
  // An assertion, not an expectation, because the lines below index all six events.
  ASSERT_EQ(events.size(), 6u);
  // Both fields are dereferenced unchecked, so an event without "op" or "fields" breaks the test
  // here.
  auto line = [](const audit::CapturedEvent& e) { return *e.field("op") + " " + *e.field("fields"); };
  EXPECT_EQ(line(events[0]), "backup_key_cache_stored destination_id=d-1 backend=secret-service");
  EXPECT_EQ(line(events[1]), "backup_key_cache_evicted destination_id=d-2 reason=capped");
  EXPECT_EQ(line(events[2]), "backup_key_store_unavailable backend=secret-service reason=backend_locked");
  EXPECT_EQ(line(events[3]), "backup_key_store_unavailable backend=b reason=no_backend");
  EXPECT_EQ(line(events[4]), "backup_key_store_unavailable backend=b reason=backend_refused");
  EXPECT_EQ(line(events[5]), "backup_key_store_unavailable backend=b reason=backend_error");
  EXPECT_EQ(events[0].level, audit::Level::Info);
}

}  // namespace
}  // namespace quillstow
