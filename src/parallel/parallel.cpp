#include "parallel/parallel.h"

#include <unistd.h>

#include <cstdlib>

namespace miraloten::parallel {

namespace detail {

bool& in_parallel_worker() {
  thread_local bool flag = false;
  return flag;
}

size_t& parallel_thread_budget() {
  thread_local size_t budget = 0;
  return budget;
}

void fail_spawn(const std::string& message) { internal_failure(message); }
void fail_worker_panicked() { internal_failure("a scoped thread panicked"); }
void fail_zero_chunk() { internal_failure("chunk size must be non-zero"); }

}  // namespace detail

std::optional<uint64_t> parse_count(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = uint64_t(c - '0');
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// White space in the Unicode sense, as UTF-8 byte sequences.
constexpr std::string_view kWhiteSpace[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
    "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
    "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

std::string_view trim_unicode_space(std::string_view s) {
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (auto ws : kWhiteSpace)
      if (s.starts_with(ws)) {
        s.remove_prefix(ws.size());
        again = true;
        break;
      }
  }
  for (bool again = true; again && !s.empty();) {
    again = false;
    for (auto ws : kWhiteSpace)
      if (s.ends_with(ws)) {
        s.remove_suffix(ws.size());
        again = true;
        break;
      }
  }
  return s;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && flag_value(v);
}

size_t online_processors() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? size_t(n) : 0;
}

std::optional<size_t> count_from(const char* value) {
  if (!value) return std::nullopt;
  auto c = parse_count(value);
  if (!c || *c == 0) return std::nullopt;
  // A count beyond the address space can never be reached as threads.
  return *c > SIZE_MAX ? SIZE_MAX : size_t(*c);
}

}  // namespace

bool flag_value(std::string_view text) {
  if (!valid_utf8(text)) return false;
  std::string_view t = trim_unicode_space(text);
  return t == "1" || ascii_iequals(t, "true") || ascii_iequals(t, "yes");
}

size_t resolve_worker_count(const char* primary, const char* secondary, size_t online) {
  if (auto c = count_from(primary)) return *c;
  if (auto c = count_from(secondary)) return *c;
  return online > 0 ? online : 1;
}

size_t worker_thread_count() {
  static const size_t count = resolve_worker_count(std::getenv("MIRALOTEN_THREADS"),
                                                   std::getenv("MIRALOTEN_NUM_THREADS"), online_processors());
  return count;
}

bool table_debug_enabled() {
  static const bool on = env_flag("MIRALOTEN_TABLE_DEBUG");
  return on;
}

bool table_debug_verbose_enabled() {
  static const bool on = env_flag("MIRALOTEN_TABLE_DEBUG_VERBOSE");
  return on;
}

size_t current_parallel_threads() {
  if (detail::in_parallel_worker()) return 1;
  size_t budget = detail::parallel_thread_budget();
  if (budget != 0) return budget;
  return worker_thread_count();
}

}  // namespace miraloten::parallel
