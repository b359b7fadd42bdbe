// The shortcuts for plain value texts against the general readers they stand
// in for: for many generated texts and a corpus of odd ones, both must give
// the same result, compared bit for bit (the sign of a zero included).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "css/lengths.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

bool same_calc(const CalcLength& a, const CalcLength& b) {
  return a.abs.raw() == b.abs.raw() && bits(a.percent) == bits(b.percent) && bits(a.em) == bits(b.em) &&
         bits(a.rem) == bits(b.rem);
}

bool same_opt_pt(const std::optional<Pt>& a, const std::optional<Pt>& b) {
  return a.has_value() == b.has_value() && (!a || a->raw() == b->raw());
}

bool same_length(const std::optional<LengthValue>& a, const std::optional<LengthValue>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->kind() != b->kind()) return false;
  switch (a->kind()) {
    case LengthKind::Absolute: return a->absolute_pt().raw() == b->absolute_pt().raw();
    case LengthKind::Percent:
    case LengthKind::Em:
    case LengthKind::Rem: return bits(a->number()) == bits(b->number());
    case LengthKind::Calc: return same_calc(a->calc_length(), b->calc_length());
    case LengthKind::Clamped: {
      const ClampedLength x = a->clamped_length(), y = b->clamped_length();
      return same_calc(x.value, y.value) && same_opt_pt(x.min, y.min) && same_opt_pt(x.max, y.max);
    }
    case LengthKind::FontRelative: {
      const FontRelativeLength x = a->font_relative_length(), y = b->font_relative_length();
      return same_calc(x.base, y.base) && bits(x.ex) == bits(y.ex) && bits(x.ch) == bits(y.ch) &&
             bits(x.cap) == bits(y.cap) && bits(x.lh) == bits(y.lh) && bits(x.rlh) == bits(y.rlh);
    }
    default: return true;
  }
}

// Both parsers against the calc road alone; the first few mismatches are listed.
void expect_lengths_match(const std::vector<std::string>& texts) {
  int failures = 0;
  for (const std::string& t : texts) {
    const bool px_ok = same_length(parse_length_px_default(t), length_detail::parse_length_by_calc(t, true));
    const bool strict_ok = same_length(parse_length_strict(t), length_detail::parse_length_by_calc(t, false));
    if ((!px_ok || !strict_ok) && ++failures <= 20) ADD_FAILURE() << "\"" << t << "\" px " << px_ok << " strict " << strict_ok;
  }
  EXPECT_EQ(failures, 0);
}

// A random number text: digits, an optional fraction and exponent, with the
// lengths and exponent sizes weighted towards the edges of float32.
std::string random_number(std::mt19937& rng) {
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d.push_back(char('0' + pick(10)));
    return d;
  };
  std::string s;
  const int shape = pick(10);
  if (shape == 0) {
    s = digits(pick(3)) + "." + digits(pick(4)) + "5";  // near halfway points of the grid
  } else if (shape == 1) {
    s = "0.0000" + digits(1 + pick(8));  // around the zero thresholds
  } else {
    s = digits(pick(14));
    if (pick(2)) s += "." + digits(pick(12));
  }
  if (pick(5) == 0) {
    s += pick(2) ? "e" : "E";
    const int sign = pick(3);
    if (sign == 1) s += "-";
    if (sign == 2) s += "+";
    s += std::to_string(pick(4) == 0 ? pick(60) : pick(12));
  }
  return s;
}

}  // namespace

TEST(ValueShortcuts, GeneratedLengthsMatchTheCalcRoad) {
  static const char* kSigns[] = {"", "", "", "-", "+", "--", "+-", "- ", " -", "-+"};
  static const char* kUnits[] = {"",   "",    "px", "PX", "Px",  "pt",  "pc",   "in", "IN",  "cm", "mm",  "q",
                                 "Q",  "em",  "EM", "rem", "REM", "%",   "%",    "vw", "vh",  "vmin", "ex", "ch",
                                 "lh", "rlh", "cap", "deg", "s",  "x",   "fr",   "pxx", "p",  "remx", "e", "e5",
                                 "%%", "px%", " px", "px ", "p%", "em)", "\xC2\xA0", "in\t"};
  std::mt19937 rng(20261213);
  std::vector<std::string> texts;
  for (int i = 0; i < 400000; ++i) {
    std::string t = kSigns[rng() % std::size(kSigns)];
    t += random_number(rng);
    t += kUnits[rng() % std::size(kUnits)];
    if (rng() % 8 == 0) t = " " + t + "\n";
    texts.push_back(std::move(t));
  }
  expect_lengths_match(texts);
}

TEST(ValueShortcuts, OddLengthsMatchTheCalcRoad) {
  expect_lengths_match({"",
                        " ",
                        "-",
                        "+",
                        ".",
                        "-.",
                        ".5",
                        "-.5px",
                        "5.",
                        "5.px",
                        "0",
                        "-0",
                        "+0",
                        "-0px",
                        "-0%",
                        "-0em",
                        "-0rem",
                        "0.0000001",
                        "-0.0000001",
                        "1.1920929e-7",
                        "1.1920930e-7",
                        "-1.1920929e-7%",
                        "1e-7px",
                        "0.0006px",
                        "0.00066666px",
                        "-0.0005pt",
                        "0.0005pt",
                        "0.0015pt",
                        "3.4028235e38",
                        "3.4028235e38px",
                        "3.4028235e38in",
                        "-3.4028235e38pc",
                        "3.4028236e38pt",
                        "1e39px",
                        "1e-46px",
                        "-1e-46%",
                        "1e-39em",
                        "99999999999999999999px",
                        "0.1px",
                        "0.3mm",
                        "2.5cm",
                        "7Q",
                        "1e3px",
                        "1E+3PX",
                        "1e-3%",
                        "1epx",
                        "1e+px",
                        "1e",
                        "12px ",
                        "\t12px",
                        "12 px",
                        "12px,",
                        "12px)",
                        "(12px)",
                        "calc(12px)",
                        "12px+1px",
                        "12px - 1px",
                        "12px*2",
                        "12px/0",
                        "inf",
                        "-infinity",
                        "nan",
                        "nanpx",
                        "infinitypx",
                        "e",
                        "pi",
                        "-pi",
                        "12\xC2\xA0px",
                        "\xC2\xA0" "12px\xE2\x80\x83",
                        "1.5em",
                        "50%",
                        "100%",
                        "12vw",
                        "0vw",
                        "0ex",
                        "3ex",
                        "-3ch",
                        "0deg",
                        "12abc%",
                        "12px%"});
}
