/*
 * Turns a time setting into the fixed 20-character UTC text, and such a text into a PDF date. The
 * clock and the environment variable both give seconds that go through
 * timestamp_from_unix_seconds, while a literal time is checked for its shape, then for its
 * calendar ranges, and returned unchanged. Nothing is kept between calls, so the clock and the
 * environment are read anew each time. format_pdf_date checks nothing and just copies digits.
 */
#include "pdf/writer/pdf_time.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/text_tools.h"

namespace miraloten::pdf {

namespace {

constexpr uint64_t kYear10000 = 253402300800ull;  // 10000-01-01T00:00:00Z

// 2000 is a leap year, 1900 and 2100 are not.
bool is_leap(uint64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A month outside 1 to 12 gives 31, so callers must check the range themselves.
uint32_t month_length(uint64_t year, uint32_t month) {
  switch (month) {
    case 2: return is_leap(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    default: return 31;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks neither bounds nor digits: has_timestamp_shape must have accepted the text first.
uint32_t digits_value(std::string_view text, size_t at, size_t count) {
  uint32_t v = 0;
  for (size_t i = 0; i < count; ++i) v = v * 10 + uint32_t(text[at + i] - '0');
  return v;
}

// The fixed shape: digits everywhere except the separators.
bool has_timestamp_shape(std::string_view t) {
  if (t.size() != 20) return false;
  for (size_t i = 0; i < 20; ++i) {
    char expected = 0;
    switch (i) {
      case 4:
      case 7: expected = '-'; break;
      case 10: expected = 'T'; break;
      case 13:
      case 16: expected = ':'; break;
      case 19: expected = 'Z'; break;
      default: break;
    }
    // An `expected` of 0 marks a digit position.
    if (expected ? t[i] != expected : !is_digit(t[i])) return false;
  }
  return true;
}

Err<Error> fail(const char* message) { return err(Error{message}); }

}  // namespace

DocumentTimestamp default_document_timestamp() { return "1970-01-01T00:00:00Z"; }

Result<DocumentTimestamp, Error> timestamp_from_unix_seconds(uint64_t seconds) {
  // The bound keeps the year at four digits and the year loop below at about eight thousand steps.
  if (seconds >= kYear10000) return fail("timestamp must be within years 1970 through 9999");
  uint64_t days = seconds / 86400;
  uint64_t year = 1970;
  while (days >= (is_leap(year) ? 366u : 365u)) {
    days -= is_leap(year) ? 366 : 365;
    ++year;
  }
  uint32_t month = 1;
  // `days` is now below the length of the year, so the loop ends by December. Day count 59 in 1970
  // loses 31 and 28, which leaves 0 in month 3: March 1.
  while (days >= month_length(year, month)) {
    days -= month_length(year, month);
    ++month;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02uZ", unsigned(year), month, unsigned(days + 1),
                unsigned(seconds / 3600 % 24), unsigned(seconds / 60 % 60), unsigned(seconds % 60));
  return DocumentTimestamp(buf);
}

Result<DocumentTimestamp, Error> source_date_epoch_timestamp() {
  const char* raw = std::getenv("SOURCE_DATE_EPOCH");
  if (!raw || !core::is_valid_utf8(raw)) return fail("SOURCE_DATE_EPOCH is not set");
  std::string_view value(raw);
  if (value.empty()) return fail("SOURCE_DATE_EPOCH must be nonnegative integer seconds");
  for (char c : value)
    if (!is_digit(c)) return fail("SOURCE_DATE_EPOCH must be nonnegative integer seconds");
  uint64_t seconds = 0;
  for (char c : value) {
    uint64_t d = uint64_t(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently. After
    // 1844674407370955161 a digit 5 still fits, a 6 does not.
    if (seconds > (UINT64_MAX - d) / 10) return fail("SOURCE_DATE_EPOCH is out of range");
    seconds = seconds * 10 + d;
  }
  return timestamp_from_unix_seconds(seconds);
}

Result<DocumentTimestamp, Error> parse_document_timestamp(std::string_view text) {
  if (text == "current") {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A negative count cast to unsigned would become a huge number of seconds.
    if (since < std::chrono::system_clock::duration::zero()) return fail("clock precedes the Unix epoch");
    return timestamp_from_unix_seconds(uint64_t(std::chrono::duration_cast<std::chrono::seconds>(since).count()));
  }
  if (text == "source-date-epoch") return source_date_epoch_timestamp();
  if (!has_timestamp_shape(text)) return fail("expected current, source-date-epoch, or YYYY-MM-DDTHH:MM:SSZ (UTC)");
  uint32_t year = digits_value(text, 0, 4), month = digits_value(text, 5, 2), day = digits_value(text, 8, 2);
  uint32_t hour = digits_value(text, 11, 2), minute = digits_value(text, 14, 2), second = digits_value(text, 17, 2);
  // The month range comes before month_length on purpose, and a leap second written as 60 is
  // refused.
  bool valid = year != 0 && month >= 1 && month <= 12 && day >= 1 && day <= month_length(year, month) && hour <= 23 &&
               minute <= 59 && second <= 59;
  if (!valid) return fail("invalid Gregorian calendar date or UTC time");
  return DocumentTimestamp(text);
}

std::string format_pdf_date(std::string_view timestamp) {
  std::string out = "D:";
  for (char c : timestamp)
    if (is_digit(c)) out.push_back(c);
  out.push_back('Z');
  return out;
}

}  // namespace miraloten::pdf
