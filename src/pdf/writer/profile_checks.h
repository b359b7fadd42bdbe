// The checks that refuse a configuration or a document that cannot meet its
// conformance profile. Every failure is an invalid-input error whose text
// names the profile by its canonical name.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "canvas/command.h"
#include "pdf/writer/error.h"
#include "pdf/writer/options.h"
#include "pdf/writer/writer.h"

namespace miraloten::pdf {

// The writer options against the profile: the PDF/VT job, the output
// intent, and for pdfx4 and pdfvt1 the ICC data, title and timestamp. Runs
// at engine creation and again before every output.
PdfResult<> validate_pdf_profile_options(const PdfWriterOptions& options);

// Every font the pages draw text with must be found by the registry's
// family lookup, unless the profile is none or tagged.
PdfResult<> require_embedded_fonts(std::span<const canvas::Page> pages,
                                   const std::optional<FontFamilyLookup>& font_registry,
                                   const PdfWriterOptions& options);
// The same over the fonts the pages draw text with (collect_text_font_names).
PdfResult<> require_embedded_fonts(const std::set<std::string>& names,
                                   const std::optional<FontFamilyLookup>& font_registry,
                                   const PdfWriterOptions& options);

// "PDF_PROFILE_CONTRACT_VIOLATION: {profile}: {message}".
Err<PdfError> profile_contract_violation(const PdfWriterOptions& options, std::string_view message);

// A code point below 32 other than tab, line feed and carriage return, or
// U+FFFE or U+FFFF.
bool has_xml10_forbidden_chars(std::string_view text);

// Adds the font in force at every DrawString and DrawStringTransformed: it
// starts as "Helvetica" in every command list and changes at SetFontName;
// form definitions are walked the same way, each from "Helvetica" again.
void collect_text_font_names(std::span<const canvas::Command> commands, std::set<std::string>& names);

}  // namespace miraloten::pdf
