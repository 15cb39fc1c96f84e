// libical as the outside judge of calendar files: a small program compiled against it that prints,
// for every event, its start (the wall clock read as UTC, as the importer stores it), whether it
// is a date, and its summary. Shared by the parser tests and the calendar import tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace quillstow::test {

struct LibicalEvent {
  std::int64_t start;
  bool all_day;
  std::string summary;
  friend bool operator==(const LibicalEvent&, const LibicalEvent&) = default;
};

inline void PrintTo(const LibicalEvent& s, std::ostream* os) {
  *os << s.start << (s.all_day ? " date " : " ") << '"' << s.summary << '"';
}

class LibicalJudge {
 public:
  // Compiles the program in a folder of its own; `built()` says whether that worked.
  LibicalJudge() {
    write_file(dir_ / "oracle.c", source);
    const auto r =
        run("cc -O1 -o " + shell_quote((dir_ / "oracle").string()) + " " +
            shell_quote((dir_ / "oracle.c").string()) + " $(pkg-config --cflags --libs libical) 2>&1");
    built_ = r.exit_code == 0;
    EXPECT_TRUE(built_) << "libical-dev is needed to build the judge:\n" << r.out;
  }
  bool built() const { return built_; }

  // The events libical reads from the file, in file order.
  std::vector<LibicalEvent> events(const fs::path& file) const {
    const auto r = run(shell_quote((dir_ / "oracle").string()) + " " + shell_quote(file.string()));
    EXPECT_EQ(r.exit_code, 0) << file;
    std::vector<LibicalEvent> out;
    std::size_t pos = 0;
    while (pos < r.out.size()) {
      const std::size_t space1 = r.out.find(' ', pos);
      const std::size_t space2 = r.out.find(' ', space1 + 1);
      const std::size_t colon = r.out.find(':', space2 + 1);
      LibicalEvent s;
      s.start = std::stoll(r.out.substr(pos, space1 - pos));
      s.all_day = r.out.substr(space1 + 1, space2 - space1 - 1) != "0";
      const std::size_t len = std::stoull(r.out.substr(space2 + 1, colon - space2 - 1));
      s.summary = r.out.substr(colon + 1, len);
      out.push_back(std::move(s));
      pos = colon + 1 + len + 1;
    }
    return out;
  }

 private:
  static constexpr const char* source = R"C(
#include <libical/ical.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void events_of(icalcomponent *cal) {
  for (icalcomponent *ev = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); ev;
       ev = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT)) {
    const char *summary = icalcomponent_get_summary(ev);
    struct icaltimetype start = icalcomponent_get_dtstart(ev);
    if (!summary) summary = "";
    /* The wall clock read as UTC, as the importer stores it. */
    printf("%lld %d %zu:%s\n", (long long)icaltime_as_timet(start), start.is_date, strlen(summary), summary);
  }
}

int main(int argc, char **argv) {
  FILE *f = fopen(argv[1], "rb");
  if (!f) return 2;
  static char buf[1 << 23];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  buf[n] = 0;
  fclose(f);
  icalcomponent *root = icalparser_parse_string(buf);
  if (!root) return 3;
  if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) {
    events_of(root);
  } else {
    for (icalcomponent *c = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT); c;
         c = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT))
      events_of(c);
  }
  icalcomponent_free(root);
  return 0;
}
)C";

  TempDir dir_;
  bool built_ = false;
};

}  // namespace quillstow::test
