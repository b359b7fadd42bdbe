/*
 * Prepares the embedded registry texts and parses them on demand. Data runs one way: the
 * compiled-in text is copied with its line ends folded, the copy is kept in a function-local
 * static, and the parser reads that copy into a second static. Calls may come in any order,
 * because asking for a parsed registry first builds its prepared text. The mapping helper then
 * hands out pointers into such a parsed tree and copies nothing.
 */
#include "audit/registries.h"

#include "audit/registry_texts.h"
#include "core/result.h"

namespace miraloten::audit {

namespace {

// The label in `what` tells which registry failed, as the parser itself knows only offsets.
JsonValue parse_embedded(std::string_view text, const char* what) {
  auto parsed = parse_json_document(text);
  // The message joins the label with the error's debug form, as in "label: ParseError { offset: 3,
  // message: ... }". The offset counts bytes of the prepared text, so it is smaller than in the
  // raw text when pairs were folded before it.
  if (!parsed.ok()) internal_failure(std::string(what) + ": " + parsed.error().debug_string());
  // JsonValue cannot be copied, so the result must be moved out of `parsed`.
  return std::move(parsed).value();
}

}  // namespace

std::string prepare_registry_text(std::string_view text) {
  std::string out;
  // The output is never longer than the input, so this one reservation is enough for the whole
  // loop.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only the carriage return is skipped; the line feed is copied on the next turn. The bounds
    // test keeps a carriage return at the very end from reading past the text. The input is
    // scanned once, so "a\r\r\nb" becomes "a\r\nb": the first "\r" is followed by another "\r" and
    // stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

std::string_view prepared_audit_registry_text() {
  // The returned view points into this static string, which is why it outlives the call.
  // Initialisation of a local static runs once even when several threads arrive together.
  static const std::string text = prepare_registry_text(kAuditRegistryJson);
  return text;
}

std::string_view prepared_wcag20aa_registry_text() {
  static const std::string text = prepare_registry_text(kWcag20aaRegistryJson);
  return text;
}

std::string_view prepared_section508_html_registry_text() {
  static const std::string text = prepare_registry_text(kSection508HtmlRegistryJson);
  return text;
}

// A throwing initialiser leaves the static unset, so every later use fails
// the same way.
const JsonValue& audit_registry() {
  // The initialiser calls the text function, so the prepared static is complete before the parser
  // sees it.
  static const JsonValue value =
      parse_embedded(prepared_audit_registry_text(), "embedded audit registry must be valid JSON-formatted YAML");
  return value;
}

const JsonValue& wcag20aa_registry() {
  // Each registry has its own static, so a failure to parse one does not keep the others from
  // loading.
  static const JsonValue value =
      parse_embedded(prepared_wcag20aa_registry_text(), "embedded wcag20aa registry must be valid JSON-formatted YAML");
  return value;
}

const JsonValue& section508_html_registry() {
  static const JsonValue value = parse_embedded(prepared_section508_html_registry_text(),
                                                "embedded section508 html registry must be valid JSON-formatted YAML");
  return value;
}

// The pointers refer to elements inside `entry` and own nothing, so they are valid only while that
// value lives and is not changed.
std::vector<const JsonValue*> registry_rule_mappings(const JsonValue& entry) {
  std::vector<const JsonValue*> out;
  const JsonValue* list = json_object_get(entry, "miraloten_rule_mapping");
  // A missing member and a member of another kind both end here with an empty result, so a caller
  // cannot tell them apart.
  if (!list || !list->as_list()) return out;
  // Elements that are not objects are dropped without an error: a list of one object and the
  // number 3 yields one pointer. Positions in the result may therefore differ from positions in
  // the list.
  for (const JsonValue& item : *list->as_list())
    if (item.as_object()) out.push_back(&item);
  return out;
}

}  // namespace miraloten::audit
