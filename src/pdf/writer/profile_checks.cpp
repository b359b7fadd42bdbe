/*
 * Refuses settings and pages that cannot satisfy the chosen profile. The options check goes from
 * the job to the output intent to the stricter demands of pdfx4 and pdfvt1, and returns early for
 * profiles that ask for less. The font check is separate: it gathers the names that text is drawn
 * with from the page commands, then asks the registry for each. Nothing is stored, and the first
 * failure is the one reported.
 */
#include "pdf/writer/profile_checks.h"

#include <vector>

#include "canvas/packed.h"
#include "codec/icc.h"
#include "core/text_tools.h"
#include "pdf/writer/pdf_vt_job.h"

namespace miraloten::pdf {

namespace {

std::string_view profile_name(const PdfWriterOptions& options) { return core::pdf_profile_info(options.profile).name; }

}  // namespace

Err<PdfError> profile_contract_violation(const PdfWriterOptions& options, std::string_view message) {
  std::string text = "PDF_PROFILE_CONTRACT_VIOLATION: ";
  text += profile_name(options);
  text += ": ";
  text += message;
  return invalid_input(std::move(text));
}

// Works on bytes, which is enough for UTF-8: the bytes of a multi-byte character are all 0x80 or
// above, so the control test cannot hit inside one. The mask 0xFE drops the lowest bit, so that BE
// and BF both compare equal to BE. Byte 127 passes.
bool has_xml10_forbidden_chars(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 32 && c != 9 && c != 10 && c != 13) return true;
    // U+FFFE and U+FFFF: EF BF BE and EF BF BF.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
      return true;
  }
  return false;
}

namespace {

// Every profile but none writes the title and the language into the XMP
// packet, which must stay well-formed XML 1.0.
PdfResult<> check_xmp_texts(const PdfWriterOptions& options) {
  if (options.profile == PdfProfile::None) return Unit{};
  if (options.title && has_xml10_forbidden_chars(*options.title))
    return profile_contract_violation(options, "document title contains characters forbidden in XML 1.0");
  if (options.lang && has_xml10_forbidden_chars(*options.lang))
    return profile_contract_violation(options, "document language contains characters forbidden in XML 1.0");
  return Unit{};
}

}  // namespace

PdfResult<> validate_pdf_profile_options(const PdfWriterOptions& options) {
  const PdfProfile profile = options.profile;
  const std::string name(profile_name(options));
  // A job is accepted with one profile only, and having one also leads on to the output intent
  // checks below. Without a job, a profile that needs no output intent is done after the XMP
  // texts.
  if (options.pdf_vt_job) {
    if (profile != PdfProfile::Pdfvt1) return pdf_vt_job_invalid("pdf_vt_job requires the pdfvt1 profile");
    MQ_TRY(Unit job_ok, validate_pdf_vt_job(*options.pdf_vt_job));
    (void)job_ok;
  } else if (!core::pdf_profile_info(profile).requires_output_intent) {
    return check_xmp_texts(options);
  }
  if (!options.output_intent) return invalid_input(name + " requires output_intent");
  const OutputIntentSettings& intent = *options.output_intent;
  // Emptiness is the only test of the ICC bytes here; their content is looked at further down, for
  // pdfx4 and pdfvt1.
  if (intent.icc_profile.empty()) return invalid_input(name + " output intent ICC profile cannot be empty");
  if (intent.n_components != 1 && intent.n_components != 3 && intent.n_components != 4)
    return invalid_input(name + " output intent n_components must be one of 1, 3, or 4 (got " +
                         std::to_string(intent.n_components) + ")");
  if (core::trim_unicode_whitespace(intent.identifier).empty())
    return invalid_input(name + " output intent identifier cannot be empty");
  // For the remaining profiles the title and the timestamp stay optional.
  if (profile != PdfProfile::Pdfx4 && profile != PdfProfile::Pdfvt1) return check_xmp_texts(options);

  auto icc = codec::validate_icc_profile(intent.icc_profile);
  if (!icc.ok()) return profile_contract_violation(options, "ICC_PROFILE_INVALID: " + icc.error());
  // n_components is the caller's claim and the ICC data has the last word: a claimed 3 with a
  // four-component profile fails.
  if (icc->components != intent.n_components)
    return profile_contract_violation(options, "output_intent components do not match the ICC color space");
  if (!options.title || core::trim_unicode_whitespace(*options.title).empty())
    return profile_contract_violation(options, "requires non-empty document title");
  if (has_xml10_forbidden_chars(*options.title))
    return profile_contract_violation(options, "document title contains characters forbidden in XML 1.0");
  if (options.lang && has_xml10_forbidden_chars(*options.lang))
    return profile_contract_violation(options, "document language contains characters forbidden in XML 1.0");
  // Elsewhere an absent timestamp means the epoch; these profiles refuse that silent default.
  if (!options.document_timestamp)
    return profile_contract_violation(
        options, "requires explicit document_timestamp (UTC date, current, or source-date-epoch)");
  return Unit{};
}

// For the list SetFontName "A", a form holding one DrawString, then DrawString, the form adds
// "Helvetica" and the outer draw adds "A". A font that is set but never drawn with is not added.
void collect_text_font_names(std::span<const canvas::Command> commands, std::set<std::string>& names) {
  // Form definitions nest; an explicit stack keeps deep nesting off the
  // call stack. Each list resumes with the font it had before its form.
  struct Frame {
    std::span<const canvas::Command> list;
    size_t next = 0;
    std::string_view font = "Helvetica";
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{commands});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.list.size()) {
      stack.pop_back();
      continue;
    }
    // `next` moves on before a form is pushed, because push_back may reallocate the stack and
    // leave `f` dangling. Nothing may use `f` after a push.
    const canvas::Command& c = f.list[f.next++];
    if (auto* s = c.get_if<canvas::cmd::SetFontName>()) {
      f.font = s->name;
    } else if (c.is<canvas::cmd::DrawString>() || c.is<canvas::cmd::DrawStringTransformed>()) {
      // The set makes its own copy of the name, and repeated draws with one font add nothing.
      names.emplace(f.font);
    } else if (auto* d = c.get_if<canvas::cmd::DefineForm>()) {
      stack.push_back(Frame{d->commands});
    } else if (auto* d2 = c.get_if<canvas::cmd::DefineIsolatedForm>()) {
      stack.push_back(Frame{d2->commands});
    }
  }
}

PdfResult<> require_embedded_fonts(std::span<const canvas::Page> pages,
                                   const std::optional<FontFamilyLookup>& font_registry,
                                   const PdfWriterOptions& options) {
  // Repeats the test of the overload below so that exempt profiles skip the walk over the pages.
  if (options.profile == PdfProfile::None || options.profile == PdfProfile::Tagged) return Unit{};
  std::set<std::string> names;
  // Scratch space shared by all pages. The collected names are copies, so they survive its reuse
  // for the next page.
  std::vector<canvas::Command> unpacked;
  for (const canvas::Page& page : pages) collect_text_font_names(canvas::page_commands(page, unpacked), names);
  return require_embedded_fonts(names, font_registry, options);
}

PdfResult<> require_embedded_fonts(const std::set<std::string>& names,
                                   const std::optional<FontFamilyLookup>& font_registry,
                                   const PdfWriterOptions& options) {
  if (options.profile == PdfProfile::None || options.profile == PdfProfile::Tagged) return Unit{};
  // A document that draws no text passes even without a registry.
  if (names.empty()) return Unit{};
  const std::string name(profile_name(options));
  if (!font_registry) return invalid_input(name + " requires a font registry for embedded font resolution");
  // The set is sorted, so the font reported is the first unresolved one by name, not by page
  // order, and the message is the same however the pages are arranged.
  for (const std::string& font : names)
    if (!(*font_registry)(font))
      return invalid_input(name + " requires embedded fonts; unresolved font '" + font +
                           "'. register an embeddable font asset.");
  return Unit{};
}

}  // namespace miraloten::pdf
