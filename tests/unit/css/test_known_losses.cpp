// The known-loss pass: its four lines, their counters and the order of the
// events of one declaration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "css/rules/known_losses.h"
#include "../temp_log.h"

using namespace miraloten;
using namespace miraloten::css;

namespace {

// Cuts the log text at its newlines. "a\nb\n" gives two entries and no empty third one, since the
// start then equals the size. Empty text gives an empty list, which is how silence is expected.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// Builds the expected line as plain text, so the order of the keys matters as much as their
// values. Nothing is escaped here: a selector with special characters must be passed in its
// escaped form.
std::string normalized(std::string_view requested, std::string_view applied, std::string_view reason,
                       std::string_view selector = ".card") {
  return std::string(R"({"type":"jit.known_loss","code":"LAYOUT_MODE_NORMALIZED","property":"display","requested":")") +
         std::string(requested) + R"(","applied":")" + std::string(applied) + R"(","reason":")" + std::string(reason) +
         R"(","selector":")" + std::string(selector) + R"("})";
}
std::string fallback(std::string_view property) {
  return R"({"type":"jit.known_loss","code":"FILTERS_EFFECTS_FALLBACK","property":")" + std::string(property) +
         R"(","fallback":"effect-ignored","selector":".card"})";
}
std::string no_effect(std::string_view property) {
  return R"({"type":"jit.known_loss","code":"DECLARATION_PARSED_NO_EFFECT","property":")" + std::string(property) +
         R"(","selector":".card"})";
}
const std::string kConic =
    R"({"type":"jit.known_loss","code":"CONIC_GRADIENT_FALLBACK","property":"background","fallback":"gradient-ignored","selector":".card"})";

struct LossCase {
  const char* name;
  const char* value;
  std::vector<std::string> lines;
};

TEST(KnownLosses, EventsPerDeclaration) {
  // Property names and requested display values are expected in lower case. An empty list means
  // the declaration must log nothing. The mask properties are reported whatever their value, even
  // none, while mix-blend-mode is reported just for an unreadable one. A conic gradient with a
  // single stop is reported in the background shorthand but not in background-image, and var()
  // inside it silences the report. Unknown properties are reported, custom ones are not.
  const LossCase cases[] = {
      {"display", "-WEBKIT-Box", {normalized("-webkit-box", "block", "display_legacy_box_not_supported")}},
      {"display", "ruby", {normalized("ruby", "block", "display_ruby_not_supported")}},
      {"display", "Ruby-Text", {normalized("ruby-text", "block", "display_ruby_internal_not_supported")}},
      {"display", "ruby inline", {normalized("ruby inline", "inline", "display_ruby_not_supported")}},
      {"display", "-moz-inline-box", {normalized("-moz-inline-box", "inline", "display_legacy_box_not_supported")}},
      {"display", "inline-ruby", {no_effect("display")}},
      {"display", "flexbox", {no_effect("display")}},
      {"display", "flex", {}},
      {"mask-image", "none", {fallback("mask-image")}},
      {"MASK", "bogus / / x", {fallback("mask")}},
      {"mix-blend-mode", "multiply", {}},
      {"mix-blend-mode", "bogus", {fallback("mix-blend-mode")}},
      {"background", "conic-gradient(red)", {kConic}},
      {"background", "REPEATING-CONIC-GRADIENT(red)", {kConic}},
      {"background", "conic-gradient(var(--a))", {}},
      {"background", "conic-gradient(red, blue)", {}},
      {"background-image", "conic-gradient(red)", {}},
      {"--My-Prop", "anything", {}},
      {"colour", "red", {no_effect("colour")}},
      {"Color", "nonsense", {no_effect("color")}},
      {"color", "red", {}},
  };
  for (const LossCase& c : cases) {
    // A fresh log per case keeps the lines of one declaration from showing up in the next.
    TempLog t;
    const Declaration d{c.name, c.value, false};
    // The selector is padded on purpose: the expected lines hold ".card" without the blanks.
    report_known_losses({&d, 1}, "  .card ", *t.log);
    EXPECT_EQ(lines_of(t.text()), c.lines) << c.name << ": " << c.value;
  }
}

// Each event adds 1 to its counter; the effects readers supplied decide the
// effects checks, and revert-layer skips the filter and clip-path checks.
TEST(KnownLosses, CountersAndEffectsReaders) {
  EffectsReaders readers;
  readers.opacity_is_valid = [](std::string_view v) { return v == "0.5"; };
  // An empty optional means the filter is unreadable, and an empty list means it is readable but
  // has no references. For "url(#blur)", ten characters long, the substring takes five from index
  // 4 and yields "#blur".
  readers.filter_url_references = [](std::string_view v) -> std::optional<std::vector<std::string>> {
    if (v == "bogus") return std::nullopt;
    if (v.substr(0, 4) == "url(") return std::vector<std::string>{std::string(v.substr(4, v.size() - 5))};
    return std::vector<std::string>{};
  };
  readers.basic_shape_is_valid = [](std::string_view v) { return v == "circle()"; };
  readers.isolation_is_valid = [](std::string_view v) { return v == "isolate"; };
  // The order matters, since the log must follow it. The valid opacity and clip-path and the two
  // revert-layer values add no line, and of the two url() filters exactly one does.
  const std::vector<Declaration> decls = {
      {"opacity", "0.5"},          {"opacity", "bogus"},          {"filter", "url(#blur)"},
      {"filter", "url(f.svg#b)"},  {"backdrop-filter", "url( )"}, {"filter", "REVERT-LAYER"},
      {"filter", "bogus"},         {"clip-path", "circle()"},     {"clip-path", "bogus"},
      {"clip-path", "revert-layer"}, {"isolation", "bogus"},      {"display", "ruby"},
      {"display", "-webkit-box"},  {"nope", "1"},
  };
  TempLog t;
  report_known_losses(decls, ".card", *t.log, readers);
  const auto lines = lines_of(t.text());
  const std::vector<std::string> want = {
      fallback("opacity"),        fallback("filter"),    fallback("backdrop-filter"), fallback("filter"),
      fallback("clip-path"),      fallback("isolation"), normalized("ruby", "block", "display_ruby_not_supported"),
      normalized("-webkit-box", "block", "display_legacy_box_not_supported"), no_effect("nope"),
  };
  EXPECT_EQ(lines, want);
  const auto counts = t.log->counts();
  // Six matches the fallback lines above: opacity, filter twice, backdrop-filter, clip-path and
  // isolation. A missing counter would make at() throw.
  EXPECT_EQ(counts.at("jit.known_loss.filters_effects_fallback"), 6u);
  EXPECT_EQ(counts.at("jit.known_loss.layout_mode_normalized"), 2u);
  EXPECT_EQ(counts.at("jit.known_loss.declaration_parsed_no_effect"), 1u);
  // A loss that did not occur has no entry at all, not a zero, so the key is looked up with
  // count().
  EXPECT_FALSE(counts.count("jit.known_loss.conic_gradient_fallback"));
}

// Quotes, tabs and the other control characters of a selector are escaped.
TEST(KnownLosses, SelectorIsEscaped) {
  TempLog t;
  const Declaration d{"display", "-webkit-box", false};
  report_known_losses({&d, 1}, "a[title=\"x\"]\t\x01", *t.log);
  // The whole text is compared, final newline included. The doubled backslashes stand for single
  // ones in the log, where the tab is written in its short form and the byte 1 as a four-digit
  // escape.
  EXPECT_EQ(t.text(), normalized("-webkit-box", "block", "display_legacy_box_not_supported",
                                 "a[title=\\\"x\\\"]\\t\\u0001") +
                          "\n");
}

}  // namespace
