// Hostile texts through the boundary's text tools: white-space trimming,
// profile matching, attribute escaping, stylesheet link insertion and the
// interpreter-version rule. Checks their invariants, not just that they
// survive.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/pdf_profiles.h"
#include "core/text_tools.h"
#include "python/version_rule.h"
#include "fuzz_target.h"

namespace fuzz_boundary_text {

namespace core = miraloten::core;

MIRALOTEN_FUZZ_TARGET(boundary_text, data, size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string_view trimmed = core::trim_unicode_whitespace(text);
  if (trimmed.size() > text.size() || core::trim_unicode_whitespace(trimmed) != trimmed) std::abort();

  auto profile = core::match_pdf_profile(text);
  if (!profile.ok() && profile.error().text != text) std::abort();

  std::string escaped = core::escape_html_attr(text);
  if (escaped.find_first_of("\"<>'") != std::string::npos) std::abort();

  size_t split = size ? data[0] % (size + 1) : 0;
  auto linked = core::inject_stylesheet_link(std::string_view(text).substr(split), text.substr(0, split), text);
  if (linked.inserted && linked.already_linked) std::abort();
  if (!linked.inserted && linked.html != std::string_view(text).substr(split)) std::abort();

  std::string version = text;  // NUL-terminated copy
  (void)miraloten::python::interpreter_supports_per_interpreter_gil(version.c_str());
  return 0;
}

}  // namespace fuzz_boundary_text
