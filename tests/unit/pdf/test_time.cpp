/*
 * Checks the conversions between document timestamps, Unix seconds, the SOURCE_DATE_EPOCH
 * environment variable and PDF date strings. Table rows go through one helper that flattens a
 * result to a string, so values and exact error messages are compared the same way. The
 * environment test changes process-wide state and leaves the variable unset, whatever it held
 * before.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "pdf/writer/pdf_time.h"

using namespace miraloten::pdf;

namespace {

// Given for text that doesn't match the accepted forms; kCalendar below is for text that has the
// right form but names an impossible date or time. Both must match the parser's wording exactly.
const char* kShape = "expected current, source-date-epoch, or YYYY-MM-DDTHH:MM:SSZ (UTC)";
const char* kCalendar = "invalid Gregorian calendar date or UTC time";

// The "error: " prefix keeps a failure from passing for a value, since a timestamp starts with a
// digit.
std::string outcome(const miraloten::Result<DocumentTimestamp, miraloten::Error>& r) {
  return r.ok() ? *r : "error: " + r.error().message;
}

}  // namespace

// Three groups: accepted texts, wrong form, and right form with impossible values. 1900 divides by
// 100 but not by 400, so it has no 29 February, while 2000 has one. Second 60 is refused, so leap
// seconds can't be expressed. Year 1 is accepted here although the conversion from Unix seconds
// starts at 1970.
TEST(DocumentTimestamp, ParsedTexts) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
      {"Current", std::string("error: ") + kShape},
      {" current", std::string("error: ") + kShape},
      {"2024-03-05T06:07:08z", std::string("error: ") + kShape},
      {"2024-03-05 06:07:08Z", std::string("error: ") + kShape},
      {"2024-03-05T06:07:08Z ", std::string("error: ") + kShape},
      {"", std::string("error: ") + kShape},
      {"2023-02-29T00:00:00Z", std::string("error: ") + kCalendar},
      {"1900-02-29T00:00:00Z", std::string("error: ") + kCalendar},
      {"2024-03-05T24:00:00Z", std::string("error: ") + kCalendar},
      {"2024-04-31T00:00:00Z", std::string("error: ") + kCalendar},
      {"2024-13-01T00:00:00Z", std::string("error: ") + kCalendar},
      {"0000-01-01T00:00:00Z", std::string("error: ") + kCalendar},
      {"2024-01-01T00:00:60Z", std::string("error: ") + kCalendar},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(parse_document_timestamp(c.in)), c.out) << c.in;
}

// The clock's value can't be predicted, so the test checks properties instead: the 20 characters
// of YYYY-MM-DDTHH:MM:SSZ, and that the parser accepts its own output.
TEST(DocumentTimestamp, CurrentIsWholeSecondsOfNow) {
  auto r = parse_document_timestamp("current");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 20u);
  EXPECT_TRUE(parse_document_timestamp(*r).ok());
  // Comparing strings works as comparing times because the fields are zero-padded and run from
  // year to second. The machine's clock must be set to 2025 or later.
  EXPECT_GE(*r, "2025-01-01T00:00:00Z");
}

// The two rows on 29 February 2000 are 86399 seconds apart, the first and last second of one day.
// The final pair sits on either side of the end of year 9999.
TEST(DocumentTimestamp, FromUnixSeconds) {
  struct Case {
    uint64_t s;
    std::string out;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},  // the 400-year leap day
      {951868799, "2000-02-29T23:59:59Z"},
      {951868800, "2000-03-01T00:00:00Z"},
      {4107542400, "2100-03-01T00:00:00Z"},  // no leap day in 2100
      {1709618828, "2024-03-05T06:07:08Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "error: timestamp must be within years 1970 through 9999"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(timestamp_from_unix_seconds(c.s)), c.out) << c.s;
}

// Only plain digits count: signs, spaces and fractions are refused, but leading zeros are fine.
// 18446744073709551615 is the largest 64-bit value, so it is read and then fails the year limit;
// one more overflows and gets the separate "out of range" message. The lone byte FF, which is not
// valid UTF-8, is reported like an unset variable.
TEST(DocumentTimestamp, SourceDateEpoch) {
  const char* nonneg = "error: SOURCE_DATE_EPOCH must be nonnegative integer seconds";
  struct Case {
    const char* value;  // nullptr: unset
    std::string out;
  } cases[] = {
      {"0", "1970-01-01T00:00:00Z"},
      {"00001709618828", "2024-03-05T06:07:08Z"},
      {"253402300799", "9999-12-31T23:59:59Z"},
      {"253402300800", "error: timestamp must be within years 1970 through 9999"},
      {"18446744073709551615", "error: timestamp must be within years 1970 through 9999"},
      {"18446744073709551616", "error: SOURCE_DATE_EPOCH is out of range"},
      {"+5", nonneg},
      {"-1", nonneg},
      {" 5", nonneg},
      {"5.0", nonneg},
      {"", nonneg},
      {"\xFF", "error: SOURCE_DATE_EPOCH is not set"},
      {nullptr, "error: SOURCE_DATE_EPOCH is not set"},
  };
  for (const auto& c : cases) {
    if (c.value)
      setenv("SOURCE_DATE_EPOCH", c.value, 1);
    else
      unsetenv("SOURCE_DATE_EPOCH");
    EXPECT_EQ(outcome(source_date_epoch_timestamp()), c.out) << (c.value ? c.value : "(unset)");
    // The keyword form must hand on the same value or the same error, unchanged.
    EXPECT_EQ(outcome(parse_document_timestamp("source-date-epoch")), c.out);
  }
  // The last row already leaves the variable unset; this keeps later tests in the process
  // unaffected if rows are reordered.
  unsetenv("SOURCE_DATE_EPOCH");
}

// The PDF form drops the separators and keeps the Z. The default timestamp is the fixed Unix
// epoch, so it doesn't depend on the clock.
TEST(DocumentTimestamp, PdfDate) {
  EXPECT_EQ(format_pdf_date("2024-03-05T06:07:08Z"), "D:20240305060708Z");
  EXPECT_EQ(format_pdf_date(default_document_timestamp()), "D:19700101000000Z");
}
