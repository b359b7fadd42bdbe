// The shortcuts for plain value texts against the general readers they stand
// in for: for many generated texts and a corpus of odd ones, both must give
// the same result, compared bit for bit (the sign of a zero included).
#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "css/properties/border_values.h"
#include "css/properties/declaration_block.h"
#include "css/properties/font_values.h"
#include "css/properties/property_dispatch.h"
#include "css/syntax/declarations.h"
#include "css/syntax/text.h"
#include "css/values/color.h"
#include "css/values/color_detail.h"
#include "css/values/lengths.h"
#include "css/values/value_numbers.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

// Comparing the bit patterns tells 0 from -0, which == does not, and lets a NaN equal itself when
// the bits agree.
uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }

// The two sides must agree term by term; a sum that merely works out to the same length for some
// font size is not enough.
bool same_calc(const CalcLength& a, const CalcLength& b) {
  return a.abs.raw() == b.abs.raw() && bits(a.percent) == bits(b.percent) && bits(a.em) == bits(b.em) &&
         bits(a.rem) == bits(b.rem);
}

// Once both sides are known to agree on having a value, testing a alone is enough to dereference
// both.
bool same_opt_pt(const std::optional<Pt>& a, const std::optional<Pt>& b) {
  return a.has_value() == b.has_value() && (!a || a->raw() == b->raw());
}

// The kinds are compared before the payloads, because each accessor below fits only its own kind
// and the switch looks at a alone.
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
    // Kinds without a case count as equal by kind alone. A new kind that carries a payload needs a
    // case above, or its differences would go unnoticed.
    default: return true;
  }
}

// Both parsers against the calc road alone; the first few mismatches are listed.
void expect_lengths_match(const std::vector<std::string>& texts) {
  // Counts the texts that differ, whichever of the two parsers is at fault.
  int failures = 0;
  for (const std::string& t : texts) {
    // The last argument selects the twin of the shortcut: true for the parser that gives bare
    // numbers a pixel unit, false for the strict one.
    const bool px_ok = same_length(parse_length_px_default(t), length_detail::parse_length_by_calc(t, true));
    const bool strict_ok = same_length(parse_length_strict(t), length_detail::parse_length_by_calc(t, false));
    // The counter goes up for each mismatch because it stands inside the condition, but only the
    // first twenty are printed. The total still shows in the check at the end.
    if ((!px_ok || !strict_ok) && ++failures <= 20) ADD_FAILURE() << "\"" << t << "\" px " << px_ok << " strict " << strict_ok;
  }
  EXPECT_EQ(failures, 0);
}

// A random number text: digits, an optional fraction and exponent, with the
// lengths and exponent sizes weighted towards the edges of float32.
std::string random_number(std::mt19937& rng) {
  // Gives 0 to n - 1, so n must be above zero. The slight bias of the remainder does not matter
  // for test texts.
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d.push_back(char('0' + pick(10)));
    return d;
  };
  // The result may be empty or begin with an exponent, since digits(0) gives nothing; callers that
  // need a leading digit or point have to filter.
  std::string s;
  const int shape = pick(10);
  if (shape == 0) {
    s = digits(pick(3)) + "." + digits(pick(4)) + "5";  // near halfway points of the grid
  } else if (shape == 1) {
    s = "0.0000" + digits(1 + pick(8));  // around the zero thresholds
  } else {
    // Up to 13 digits before the point go past what a float holds exactly, so rounding is
    // exercised too.
    s = digits(pick(14));
    if (pick(2)) s += "." + digits(pick(12));
  }
  // One text in five gets an exponent, with or without a sign. Most stay below 12, and a quarter
  // of them reach up to 59, far enough to overflow or underflow a float: "12e-50" is zero.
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

// The one-pass reader of short decimals against the scanner and the general
// reader, on numbers followed by whatever may follow them in a value.
TEST(ValueShortcuts, ShortDecimalsMatchTheGeneralReader) {
  // Some of these only look like an exponent: in "5em" or "5e+" the number must end before the e,
  // while "5e5" has to be read through.
  static const char* kAfter[] = {"", "", "px", "%", "e", "e5", "E-2", "e+", "em", ".", ".5", "5", " ", ")", ",", "-1"};
  // The seed is a constant, so a failure comes back on the next run and can be looked into.
  std::mt19937 rng(2424);
  std::vector<std::string> texts = {"0", "00", ".0", "0.", "16777216", "16777217", "167772160", "1677721.6",
                                    "0.0000000001", "0.00000000001", "1.0000000000", "9999999.", "0.1", "0.3",
                                    "421.000000", "16777216.000000", "1677721.600000", "0.000000000100",
                                    "0.00000000001000", "1.50000000000000000000px", "100.000",
                                    // around the seven digits of the one-pass reading
                                    "1234567", "12345678", "1234567.", "1234567.5", "123456.7", "123456.78",
                                    ".1234567", ".12345678", "9999999.9", "0.000001", "1.5em", "5e", "5ex",
                                    "5e+", "5e-x", "2.e3", ".5.5",
                                    // zeros that end a fraction past those seven digits
                                    "1234567.0000000pt", "123.4560000", "123.4560001", "9999999.00000009",
                                    "1.00000000e5", "1.00000000.5", "0.0000000px", ".00000000"};
  for (int i = 0; i < 400000; ++i) texts.push_back(random_number(rng) + kAfter[rng() % std::size(kAfter)]);
  int failures = 0, taken = 0;
  for (const std::string& t : texts) {
    // The shortcut is only tried on texts that start with a digit or a point. The cast matters
    // because isdigit() is undefined for negative char values.
    if (t.empty() || !(std::isdigit((unsigned char)t[0]) || t[0] == '.')) continue;
    float value;
    size_t length;
    // The shortcut may decline a text, which leaves it to the general reader and gives nothing to
    // compare. value and length are read only after it has accepted.
    if (!read_short_decimal(t, value, length)) continue;
    ++taken;
    const NumberScan scan = scan_css_number(t);
    // The end of the number is compared as well as its value: one that stopped early in "5e5"
    // would hand a wrong rest to the unit reader.
    const bool same = scan.found && scan.length == length &&
                      bits(scanned_decimal_to_f32(std::string_view(t).substr(0, scan.length))) == bits(value);
    if (!same && ++failures <= 20) ADD_FAILURE() << "\"" << t << "\"";
  }
  EXPECT_EQ(failures, 0);
  // A shortcut that declined its input each time would pass the comparison without testing
  // anything, so a minimum share must have been taken.
  EXPECT_GT(taken, 100000);
}

// A font size given as an unsigned number with a unit against the same text
// with a "+" in front, which the shortcut leaves to the general road.
TEST(ValueShortcuts, PlainFontSizesMatchTheGeneralRoad) {
  // Next to real units there are texts that must be refused or left to the general road, such as a
  // doubled percent sign or an exponent before the unit.
  static const char* kUnits[] = {"px", "pt", "em", "%", "rem", "pc", "ex", "", "%%", "px)", "e1px", "PX"};
  std::mt19937 rng(717);
  int failures = 0, read = 0;
  for (int i = 0; i < 100000; ++i) {
    const std::string t = random_number(rng) + kUnits[rng() % std::size(kUnits)];
    // The generated number can be empty and the unit then comes first, which is not the shape
    // under test.
    if (t.empty() || !(std::isdigit((unsigned char)t[0]) || t[0] == '.')) continue;
    const std::optional<FontSize> quick = parse_font_size_keyword_or_length(t);
    // A leading plus does not change the value of a number, so both calls must agree, including on
    // a refusal.
    const std::optional<FontSize> general = parse_font_size_keyword_or_length("+" + t);
    // Adds one for each text that gave a size; the check at the end makes sure the test did not
    // compare refusals only.
    read += quick.has_value();
    if (quick != general && ++failures <= 20) ADD_FAILURE() << "\"" << t << "\"";
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(read, 10000);
}

TEST(ValueShortcuts, GeneratedLengthsMatchTheCalcRoad) {
  // The empty sign is listed three times to make plain numbers more frequent. Doubled signs and
  // signs set apart by a blank must not be swallowed by the shortcut.
  static const char* kSigns[] = {"", "", "", "-", "+", "--", "+-", "- ", " -", "-+"};
  // The list mixes units in several letter cases, near misses like "pxx" and "p", and blanks
  // including the UTF-8 no-break space. The last entries put a byte that is no letter where a unit
  // would have one, which catches careless case folding.
  static const char* kUnits[] = {"",   "",    "px", "PX", "Px",  "pt",  "pc",   "in", "IN",  "cm", "mm",  "q",
                                 "Q",  "em",  "EM", "rem", "REM", "%",   "%",    "vw", "vh",  "vmin", "ex", "ch",
                                 "lh", "rlh", "cap", "deg", "s",  "x",   "fr",   "pxx", "p",  "remx", "e", "e5",
                                 "%%", "px%", " px", "px ", "p%", "em)", "\xC2\xA0", "in\t",
                                 "p@", "[m", "i\xCE", "P\x10", "\x0dm"};
  std::mt19937 rng(20261213);
  std::vector<std::string> texts;
  for (int i = 0; i < 400000; ++i) {
    std::string t = kSigns[rng() % std::size(kSigns)];
    t += random_number(rng);
    t += kUnits[rng() % std::size(kUnits)];
    // One text in sixteen is thrown away and built anew from one to three words, glued without
    // blanks, so that names like "pi-" and "autoe" turn up.
    if (rng() % 16 == 0) {
      // A word of letters and hyphens, sometimes a calc() constant.
      static const char* kWords[] = {"auto", "e", "pi", "infinity", "E", "Pi", "INFINITY", "none", "-", "x"};
      t = kSigns[rng() % std::size(kSigns)];
      for (int k = int(rng() % 3); k >= 0; --k) t += kWords[rng() % std::size(kWords)];
    }
    // Blanks around the text must not change the result, whichever road reads it.
    if (rng() % 8 == 0) t = " " + t + "\n";
    texts.push_back(std::move(t));
  }
  expect_lengths_match(texts);
}

// Sums of two terms in calc(), the shape the shortcut reads, with spacing,
// signs and units that it must leave to the road.
TEST(ValueShortcuts, GeneratedCalcSumsMatchTheCalcRoad) {
  // Only some of these units can appear in a length sum; the others have to give the same refusal
  // on both roads.
  static const char* kUnits[] = {"px", "PX", "pt", "pc", "in", "cm", "mm", "q", "Q", "em", "rem", "REM", "%",
                                 "",   "vw", "ex", "deg", "pxx", "px%", "%%", "e3px", "fr"};
  // CSS requires white space on both sides of + and - in calc(). The empty gap makes texts that
  // break this rule, where a hasty reader would see a sum.
  static const char* kGaps[] = {" ", " ", " ", "  ", "", "\t", "\n "};
  static const char* kSigns[] = {"+", "-", "-", "*", "/", "+-", "- -"};
  std::mt19937 rng(4242);
  std::vector<std::string> texts;
  for (int i = 0; i < 200000; ++i) {
    std::string t = rng() % 20 == 0 ? "CALC(" : "calc(";
    if (rng() % 20 == 0) t += " ";
    t += random_number(rng) + kUnits[rng() % std::size(kUnits)];
    t += kGaps[rng() % std::size(kGaps)];
    t += kSigns[rng() % std::size(kSigns)];
    t += kGaps[rng() % std::size(kGaps)];
    // A minus directly before the second term makes it negative, as in "1px - -2px", which is not
    // the same as a doubled operator.
    if (rng() % 20 == 0) t += "-";
    t += random_number(rng) + kUnits[rng() % std::size(kUnits)];
    // One text in twenty lacks its closing bracket, so the shortcut meets input that ends too
    // soon.
    t += rng() % 20 == 0 ? "" : ")";
    texts.push_back(std::move(t));
  }
  // Terms that are zero or cancel out are rare among random texts, yet they decide which kind of
  // length results and which sign a zero has. They are added by hand.
  for (const char* t : {"calc(100% - 2rem)", "calc(0px - 0%)", "calc(0% + 0em)", "calc(1em - 1em)", "calc(.5px + 5.px)",
                        "calc(16777216px - 1px)", "calc(100% + 0px)", "calc(1% - 1%)", "calc(0rem - 0rem)"})
    texts.emplace_back(t);
  expect_lengths_match(texts);
}

TEST(ValueShortcuts, OddLengthsMatchTheCalcRoad) {
  // The list covers signs of zero, values at the edge of the float range (3.4028235e38 is the
  // largest float), constants of calc() used as bare words, and functions with a blank before the
  // bracket. One literal is split after \xA0 because the digits that follow would otherwise be
  // read as part of the escape.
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
                        "12px%",
                        "auto",
                        "AUTO",
                        "min-content",
                        "-auto",
                        "auto-",
                        "a",
                        "e",
                        "E",
                        "-e",
                        "e-",
                        "pi",
                        "PI",
                        "Pi-",
                        "infinity",
                        "-Infinity",
                        "infinity-",
                        "infinityx",
                        "abcdefghijklmnopqrstuvwxyz",
                        "auto(",
                        "calc",
                        "auto 1px",
                        "e*2px",
                        "pi * 1px",
                        // Functions: those calc() knows, in any case, and others.
                        "rgba(0, 0, 0, 0.12)",
                        "var(--x)",
                        "url(a.png)",
                        "MIN(1px, 2px)",
                        "Calc(2px + 1em)",
                        "calc (2px)",
                        "max (1px, 2px)",
                        "min(1px, 2px) + 1px",
                        "rgb (1, 2, 3)",
                        "-min(1px, 2px)",
                        "min-(1px)",
                        "abcdefghijklmnop(1px)",
                        "abcdefghijklmnopq(1px)",
                        "clampx(1px, 2px, 3px)",
                        "sin(1)px",
                        "e(1px)"});
}

namespace {

// Two refusals count as equal. Otherwise the channels and the alpha must agree to the bit.
bool same_color(const std::optional<CssColor>& a, const std::optional<CssColor>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (bits(a->r) == bits(b->r) && bits(a->g) == bits(b->g) && bits(a->b) == bits(b->b) &&
                bits(a->alpha) == bits(b->alpha));
}

void expect_colors_match(const std::vector<std::string>& texts) {
  int failures = 0;
  for (const std::string& t : texts)
    if (!same_color(parse_color(t), color_detail::parse_color_without_shortcuts(t)) && ++failures <= 20)
      ADD_FAILURE() << "\"" << t << "\"";
  // Mismatches after the twentieth are not listed, but they are part of this count.
  EXPECT_EQ(failures, 0);
}

}  // namespace

TEST(ValueShortcuts, GeneratedColorsMatchTheGeneralReaders) {
  // Letter case varies, and "rgb (" with a blank is not a function name in CSS, so it must not be
  // treated as one.
  static const char* kNames[] = {"rgb(", "rgba(", "RGB(", "Rgba(", "hsl(", "hsla(", "HSL(", "hslA(", "hwb(", "rgb ("};
  static const char* kUnits[] = {"", "", "", "%", "%", "deg", "DEG", "rad", "%%", "x", "e"};
  static const char* kSeps[] = {" ", " ", ",", ", ", " , ", " / ", "/", "  ", ",,", "\t", " ,", "/ "};
  std::mt19937 rng(1213);
  std::vector<std::string> texts;
  for (int i = 0; i < 300000; ++i) {
    std::string t = kNames[rng() % std::size(kNames)];
    if (rng() % 6 == 0) t += " ";
    // Two to five components: too few, the three channels, the three with an alpha, and one too
    // many.
    const int count = 2 + int(rng() % 4);
    // Mostly one separator style per text, as style sheets write them.
    const char* sep = kSeps[rng() % std::size(kSeps)];
    for (int k = 0; k < count; ++k) {
      if (k > 0) {
        if (rng() % 5 == 0) sep = kSeps[rng() % std::size(kSeps)];
        // k == 3 is the fourth component, the place of the alpha, so half of those texts get the
        // slash whatever the separator was before.
        t += (k == 3 && rng() % 2) ? " / " : sep;
      }
      // One component in eight is negative and one in eight has a plus; the sign also lands before
      // none and inf, where it must be judged alike by both readers.
      const int sign = int(rng() % 8);
      if (sign == 0) t += "-";
      if (sign == 1) t += "+";
      if (rng() % 12 == 0) {
        t += rng() % 2 ? "none" : "inf";
      } else {
        t += random_number(rng);
        t += kUnits[rng() % std::size(kUnits)];
      }
    }
    if (rng() % 6 == 0) t += " ";
    // Now and then a comma follows the closing bracket, so a shortcut that stopped at the bracket
    // would accept too much.
    t += rng() % 20 ? ")" : "),";
    texts.push_back(std::move(t));
  }
  expect_colors_match(texts);
}

TEST(ValueShortcuts, OddColorsMatchTheGeneralReaders) {
  // Odd arrangements by hand: slashes and commas in wrong places, mixed separators, empty
  // components, numbers that overflow such as 1e39, negative zeros, and names one letter off. The
  // last two contain no function at all.
  expect_colors_match({"rgb(1 2 3)", "rgb(1,2,3)", "rgb(1, 2, 3, 0.5)", "rgb(1 2 3 / 50%)", "rgb(1 2 3 /)",
                       "rgb(1 2 / 3)", "rgb(1,2,3,)", "rgb(,1,2,3)", "rgb(1,,2,3)", "rgb(1 2,3)", "rgb(1 2 3 4)",
                       "rgb(1,2,3,4,5)", "rgb(1 2 3 / 4 / 5)", "rgb(300 -5 127.5)", "rgb(100% 50% 0%)",
                       "rgb(1e3 1e-3 1e39)", "rgb(1e39% 0 0 / 1e39)", "rgb(1 2 3 / -1e39%)", "rgba(0 0 0 / .5)",
                       "rgb(.5 5. 0)", "rgb(1deg 2 3)", "rgb(1 2 3 / 1deg)", "rgb( 1 2 3 )", "rgb(1 2 3)x",
                       "rgb(1\t2 3)", "rgb(1 2 3))", "rgb(1 2 3", "rgba(1 2 3)", "rgb(from red r g b)",
                       "hsl(120 100 50)", "hsl(120 100% 50%)", "hsl(120deg 100% 50%)", "hsl(120DEG, 100%, 50%)",
                       "hsl(-120 50% 50%)", "hsl(1e39 50% 50%)", "hsl(1e38deg 50% 50%)", "hsl(3e38deg 1% 1%)",
                       "hsl(50% 50% 50%)", "hsla(32, 100%, 50%, 50%)", "hsl(32 100% 50% / 0.25)",
                       "hsl(360.5 0.1% 99.9%)", "hsl(1e-45 1e-45% 1e-45%)", "hsl(0 -0% -0)", "rgb(-0 -0 -0 / -0)",
                       "rgbz(1 2 3)", "hsz(1 2 3)", "rgb()", "rgb(a b c)", "#ff8800", "red"});
}

// The hashed name lookup against a plain search of the table, over every
// name and many near misses of it (one byte changed, cut or added, letters
// in either case, NUL bytes). The dispatcher, which finds a name as written
// by comparing it with the row names in place, must reach the row that the
// search finds: its record equals the one the row's handler makes.
TEST(ValueShortcuts, PropertyLookupMatchesALinearSearch) {
  // The reference for the hashed lookup: the first row whose name matches without regard to letter
  // case, or null. It returns the address of the row itself, which requires the table to stay in
  // place between calls.
  auto linear = [](std::string_view name) -> const PropertyRow* {
    for (const PropertyRow& row : supported_properties())
      if (ascii_eq_ignore_case(row.name, name)) return &row;
    return nullptr;
  };
  std::mt19937 rng(322);
  // '@', '[', '`' and '{' are the neighbours of the letter ranges in ASCII. Folding case by
  // setting one bit would turn '@' into '`' and '[' into '{'. '\xC1' is 'A' with the top bit set.
  static const char kBytes[] = {'a', 'z', 'A', 'Z', '-', '@', '[', '`', '{', '\0', '\x80', '\xC1', 'e', 'E', 't', '0'};
  std::vector<std::string> names;
  for (const PropertyRow& row : supported_properties()) {
    const std::string base(row.name);
    names.push_back(base);
    // Forty variants per name, with about a third of the letters in upper case before the name is
    // damaged.
    for (int k = 0; k < 40; ++k) {
      std::string t = base;
      for (char& c : t)
        if (rng() % 3 == 0) c = char(std::toupper((unsigned char)c));
      // The four outcomes are a replaced byte, a removed one, an added one, and no damage, which
      // leaves a name that must still be found. An added byte may also go behind the last one,
      // hence the size plus one.
      switch (rng() % 4) {
        case 0: t[rng() % t.size()] = kBytes[rng() % std::size(kBytes)]; break;
        case 1: t.erase(rng() % t.size(), 1); break;
        case 2: t.insert(t.begin() + long(rng() % (t.size() + 1)), kBytes[rng() % std::size(kBytes)]); break;
        default: break;
      }
      names.push_back(t);
    }
  }
  for (const char* odd : {"", "a", "ab", "Color ", " color", "color\0", "-webkit-flex", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxx"})
    names.emplace_back(odd);
  int failures = 0;
  for (const std::string& n : names) {
    const PropertyRow* row = linear(n);
    // Addresses are compared, not names, so reaching another row or finding one for a damaged name
    // counts as a mismatch.
    if (find_property(n) != row && ++failures <= 20) ADD_FAILURE() << "\"" << n << "\"";
    // A name that starts with two hyphens is a custom property in CSS and is dispatched without a
    // table row, so the comparison below does not apply. The lookup itself has been checked by
    // then.
    if (n.size() >= 2 && n[0] == '-' && n[1] == '-') continue;
    SpecifiedValues by_name, by_row;
    const bool taken = dispatch_property_declaration(n, "inherit", by_name);
    // The handler gets the name from the row, not the text that was looked up, so letter case
    // cannot influence the expected record. Without a row nothing runs and by_row stays untouched,
    // which obliges the dispatcher to refuse and leave by_name alone.
    const bool expected = row && row->handler(by_row, row->name, "inherit");
    if ((taken != expected || !(by_name == by_row)) && ++failures <= 20)
      ADD_FAILURE() << "dispatch of \"" << n << "\"";
  }
  EXPECT_EQ(failures, 0);
}

namespace {

// Random shadow-like lists: words from a small vocabulary (lengths, colours,
// keywords, functions, quotes, non-ASCII and odd bytes) joined by spaces,
// tabs, commas and parentheses in every arrangement.
std::vector<std::string> random_shadow_texts(std::mt19937& rng, size_t count) {
  // Some words contain commas or blanks inside brackets, quotes or after a backslash. A reader
  // that splits on such characters without tracking them would cut the list in the wrong place.
  static const char* kWords[] = {"0",        "1px",       "-2px",    "3em",     ".5rem",      "1e2px",
                                 "calc(1px + 2px)",       "10%",     "red",     "#0008",      "rgba(0, 0, 0, .2)",
                                 "rgb(1 2 3 / 50%)",      "inset",   "INSET",   "outset",     "currentColor",
                                 "var(--x)", "\"q,\"",    "'a b'",   "\xC2\xA0", "\xE2\x80\x83", "x\\,",
                                 "(",        ")",         "none",    "hsl(0 0% 0%)", "min(1px, 2px)", "1q"};
  // The empty gap glues two words together, and "\v" is not white space in CSS although C counts
  // it as such.
  static const char* kGaps[] = {" ", " ", " ", "  ", "\t", "\n", ",", ", ", " , ", ",,", "\v", ""};
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    std::string t;
    // From one to fourteen words, which gives anything from a single broken item to lists of
    // several shadows.
    const int words = 1 + int(rng() % 14);
    for (int k = 0; k < words; ++k) {
      if (k > 0) t += kGaps[rng() % std::size(kGaps)];
      t += kWords[rng() % std::size(kWords)];
    }
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

TEST(ValueShortcuts, OnePassShadowListsMatchTheItemReader) {
  std::mt19937 rng(4242);
  std::vector<std::string> texts = random_shadow_texts(rng, 200000);
  // The fixed texts vary the number of parts per item and of items per list step by step, and put
  // empty items at the start, middle and end, to reach the limits of a one-pass reader.
  for (const char* t : {"", " ", ",", "0 0", "0 0,", ",0 0", "0 0,,1px 1px", "0 0 0 0 0 0 0", "0 0 0 0 0 red inset",
                        "0 0, 0 0, 0 0, 0 0", "0 0, 0 0, 0 0, 0 0, 0 0", "0 0 (red, blue)", "0 0 red)", "0 0 (",
                        "0 0 0 0 0 0 0, 'x'", "1px 2px 3px 4px 5px, 0 0", "NONE", " none "})
    texts.emplace_back(t);
  // Each text is read in both modes, because a text shadow refuses inset and a fourth length that
  // a box shadow takes.
  int failures = 0;
  for (const std::string& t : texts)
    for (bool text_shadow : {false, true})
      if (parse_shadow_list(t, text_shadow) != parse_shadow_list_by_items(t, text_shadow) && ++failures <= 20)
        ADD_FAILURE() << "\"" << t << "\" text shadow " << text_shadow;
  EXPECT_EQ(failures, 0);
}

// The rewrite's number writer against std::to_chars (fixed, 6 decimals):
// random bit patterns of every exponent, the halfway cases of the sixth
// decimal, both zeros, the edges of the writer's own range, and the values
// beyond it (infinities and NaN included).
TEST(ValueShortcuts, FixedSixDecimalsMatchTheLibrary) {
  // 2147483648 is 2 to the 31st and 2147483520 the largest float below it, so the pair stands on
  // both sides of a 32-bit integer limit.
  std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 421.0f, 1e-7f, 5e-7f, 4.9999997e-7f, 1e-6f,
                               2147483520.0f, 2147483648.0f, -2147483648.0f, 3.4028235e38f, 1e-45f, -1e-45f,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
  // Multiples of 2^-7 .. 2^-12 end in 5 at the seventh decimal: ties.
  for (int k = 7; k <= 12; ++k)
    for (int n = -300; n <= 300; ++n) values.push_back(std::ldexp(float(n), -k));
  std::mt19937 rng(600);
  // Random bits spread evenly over the exponents, so very large, very small and NaN patterns all
  // occur.
  for (int k = 0; k < 400'000; ++k) values.push_back(std::bit_cast<float>(uint32_t(rng())));
  // Quotients add numbers of ordinary size with long fractions, which random bits seldom give. The
  // 1 + keeps the divisor from being zero.
  for (int k = 0; k < 400'000; ++k) values.push_back(float(rng() % 200'000'000) / float(1 + rng() % 1000));
  int failures = 0;
  for (float v : values) {
    // The longest fixed text, the negative largest float, has a sign, 39 digits, a point and 6
    // decimals, 47 characters, so 64 are enough.
    char expected[64], got[64];
    // The library rounds the exact binary value, which settles the ties: 1/128 is 0.0078125,
    // halfway between 0.007812 and 0.007813, and the writer must choose the same side.
    auto [end, ec] = std::to_chars(expected, expected + sizeof expected, v, std::chars_format::fixed, 6);
    ASSERT_EQ(ec, std::errc());
    const size_t n = write_fixed6(v, got);
    // Neither buffer ends in a NUL, so the texts are compared through their lengths.
    if (std::string_view(got, n) != std::string_view(expected, size_t(end - expected)) && ++failures <= 20)
      ADD_FAILURE() << std::string_view(expected, size_t(end - expected)) << " written as " << std::string_view(got, n);
  }
  EXPECT_EQ(failures, 0);
}
