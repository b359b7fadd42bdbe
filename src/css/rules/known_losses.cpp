/*
 * Checks each declaration of a rule for values the renderer will alter or drop, and logs what it
 * finds. report_known_losses picks a check by property name, tries the value with the matching
 * reader, and hands failures to a Reporter, which builds the JSON line and bumps a counter.
 * Independently of that check, the declaration is dispatched into throwaway values to learn
 * whether a property parser takes it. One declaration can therefore produce more than one line.
 */
#include "css/rules/known_losses.h"

#include <array>

#include "css/properties/blend_mode.h"
#include "css/properties/display.h"
#include "css/properties/effect_values.h"
#include "css/properties/property_dispatch.h"
#include "css/properties/shape_values.h"
#include "css/syntax/text.h"
#include "css/values/image.h"
#include "diag/json_string.h"

namespace miraloten::css {

namespace {

// One JSON string field: ,"key":"escaped value"
void field(std::string& line, std::string_view key, std::string_view value) {
  // Opens with a comma, so the line must already hold a first member. The key is written without
  // escaping and has to be a plain literal.
  line += ",\"";
  line += key;
  line += "\":\"";
  diag::append_json_escaped(line, value);
  line += '"';
}

// Each public method writes an object that is still open, and emit closes it with the selector.
// The log is held by reference and the selector as a view, so both must outlive the reporter.
class Reporter {
 public:
  Reporter(diag::DebugLog& log, std::string_view selector) : log_(log), selector_(selector) {}

  void layout_mode_normalized(std::string_view requested, std::string_view applied, std::string_view reason) {
    std::string line = R"({"type":"jit.known_loss","code":"LAYOUT_MODE_NORMALIZED","property":"display")";
    field(line, "requested", requested);
    field(line, "applied", applied);
    field(line, "reason", reason);
    emit(line, "jit.known_loss.layout_mode_normalized");
  }

  void effects_fallback(std::string_view property) {
    std::string line = R"({"type":"jit.known_loss","code":"FILTERS_EFFECTS_FALLBACK")";
    field(line, "property", property);
    line += R"(,"fallback":"effect-ignored")";
    emit(line, "jit.known_loss.filters_effects_fallback");
  }

  void conic_gradient_fallback() {
    std::string line =
        R"({"type":"jit.known_loss","code":"CONIC_GRADIENT_FALLBACK","property":"background","fallback":"gradient-ignored")";
    emit(line, "jit.known_loss.conic_gradient_fallback");
  }

  void parsed_no_effect(std::string_view property) {
    std::string line = R"({"type":"jit.known_loss","code":"DECLARATION_PARSED_NO_EFFECT")";
    field(line, "property", property);
    emit(line, "jit.known_loss.declaration_parsed_no_effect");
  }

 private:
  // The selector closes every line; the line and its count are two writes.
  void emit(std::string& line, std::string_view counter) {
    field(line, "selector", selector_);
    line += '}';
    log_.write_line(line);
    log_.add_count(counter, 1);
  }

  diag::DebugLog& log_;
  std::string_view selector_;
};

void check_display(Reporter& report, std::string_view value) {
  const std::string lower = ascii_lowercase(value);
  std::string_view reason;
  // These substring tests merely sort out candidates; the parse at the end decides whether the
  // value is a display keyword at all. Ruby comes first, so a value holding both words gets a ruby
  // reason.
  if (lower.find("ruby") != std::string::npos) {
    const bool internal =
        lower == "ruby-base" || lower == "ruby-text" || lower == "ruby-base-container" || lower == "ruby-text-container";
    reason = internal ? "display_ruby_internal_not_supported" : "display_ruby_not_supported";
  } else if (lower.find("box") != std::string::npos) {
    reason = "display_legacy_box_not_supported";
  } else {
    return;
  }
  // A value that does not parse is not reported here, since no applied mode could be named for it.
  if (auto d = parse_display_keyword(lower)) report.layout_mode_normalized(lower, display_keyword_text(*d), reason);
}

}  // namespace

const EffectsReaders& engine_effects_readers() {
  // The lambdas capture nothing, which lets them convert to the plain function pointers of the
  // struct. They are built once, on first use.
  static const EffectsReaders readers{
      [](std::string_view v) { return classify_opacity_value(v).has_value(); },
      [](std::string_view v) -> std::optional<std::vector<std::string>> {
        std::optional<PaintFilterSpec> spec = parse_filter_list(v, kFilterDeclarationFontSize, kFilterDeclarationFontSize);
        if (!spec) return std::nullopt;
        // A valid list without url() gives an empty vector, which the caller must be able to tell
        // from the nullopt of an invalid list.
        std::vector<std::string> refs;
        for (const FilterOperation& op : spec->operations)
          if (const filter_op::Url* url = std::get_if<filter_op::Url>(&op)) refs.push_back(url->reference);
        return refs;
      },
      [](std::string_view v) { return parse_basic_shape(v).has_value(); },
      [](std::string_view v) { return parse_isolation(v) != 255; },
  };
  return readers;
}

// Serves report_known_losses twice: to catch the effects names without a check of their own, and
// to keep effects out of the no-effect report. The comparison is exact, so the name must be
// lowered first.
bool is_effects_property(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kNames = {
      "mask",       "filter",         "opacity",        "clip-path",       "isolation",         "mask-image",
      "mask-border", "mix-blend-mode", "mask-composite", "backdrop-filter", "mask-border-source"};
  for (std::string_view n : kNames)
    if (n == name) return true;
  return false;
}

void report_known_losses(std::span<const Declaration> declarations, std::string_view selector, diag::DebugLog& log,
                         const EffectsReaders& effects) {
  Reporter report(log, trim_unicode_whitespace(selector));
  for (const Declaration& d : declarations) {
    const std::string name = ascii_lowercase(d.name);
    const std::string_view value = trim_unicode_whitespace(d.value);
    // This keyword is a cascade instruction rather than a filter or shape, so the readers for
    // those would wrongly call it invalid.
    const bool revert_layer = ascii_eq_ignore_case(value, "revert-layer");
    if (name == "display") {
      check_display(report, value);
    } else if (name == "opacity") {
      if (effects.opacity_is_valid && !effects.opacity_is_valid(value)) report.effects_fallback(name);
    } else if (name == "filter" || name == "backdrop-filter") {
      if (!revert_layer && effects.filter_url_references) {
        // Starts as a loss and is cleared when the list reads. One reference outside the document
        // sets it again: "#blur" passes, "a.svg#blur" or an empty reference does not.
        bool fallback = true;
        if (auto refs = effects.filter_url_references(value)) {
          fallback = false;
          for (const std::string& ref : *refs) {
            const std::string_view r = trim_unicode_whitespace(ref);
            if (r.empty() || r[0] != '#') fallback = true;
          }
        }
        if (fallback) report.effects_fallback(name);
      }
    } else if (name == "clip-path") {
      if (!revert_layer && effects.basic_shape_is_valid && !effects.basic_shape_is_valid(value))
        report.effects_fallback(name);
    } else if (name == "isolation") {
      if (effects.isolation_is_valid && !effects.isolation_is_valid(value)) report.effects_fallback(name);
    } else if (name == "mix-blend-mode") {
      if (!parse_blend_mode(value)) report.effects_fallback(name);
    } else if (is_effects_property(name)) {
      // Reached by the mask properties, which are reported whatever their value.
      report.effects_fallback(name);
    }
    // A gradient that fails to parse is not reported when it contains var(), currentcolor or
    // color-mix(), as the failure may come from those parts and not from the gradient.
    if (name == "background" && contains_ascii_fold(value, "conic-gradient(") && !parse_conic_gradient(value) &&
        !contains_ascii_fold(value, "var(") && !contains_ascii_fold(value, "currentcolor") &&
        !contains_ascii_fold(value, "color-mix("))
      report.conic_gradient_fallback();
    // Fresh for each declaration and discarded; what matters is whether dispatch accepts the
    // value. Custom properties are exempt because they may hold arbitrary text, and effects have
    // had their own check.
    SpecifiedValues scratch;
    if (!dispatch_property_declaration(d.name, d.value, scratch) && name.rfind("--", 0) != 0 &&
        !is_effects_property(name))
      report.parsed_no_effect(name);
  }
}

}  // namespace miraloten::css
