/*
 * Checks the rules that a profile puts on the writer's options, on fonts and on the PDF version,
 * without writing a file. Options and fonts go through validators that return either success or
 * one message, and the tests compare that message in full, so the tables also fix which rule is
 * reported first when several are broken. Font checking has two stages, tested apart:
 * collect_text_font_names gathers the families that text uses, and require_embedded_fonts looks
 * them up in a registry. The version test covers the choice between the configured version and the
 * one a profile demands.
 */
#include <gtest/gtest.h>

#include "helpers.h"
#include "pdf/writer/profile_checks.h"

using namespace miraloten;
using namespace miraloten::pdf;
using namespace miraloten::pdf::testing;

namespace {

// A job that passes the job checks: the job, its one record and that record's one document all
// have an ID. A default-built PdfVtJob has an empty ID and is refused.
PdfVtJob small_job() { return PdfVtJob{"job", {PdfVtRecord{"r", {PdfVtDocument{"d", {}}}, {}}}, {}}; }

// Folds success and failure into one string, so a table row needs a single expected value.
std::string check(const PdfWriterOptions& o) {
  auto r = validate_pdf_profile_options(o);
  return r.ok() ? "ok" : r.error().message;
}

}  // namespace

TEST(ProfileChecks, Options) {
  // Starts from the options that options_for gives the profile and applies one change, so the
  // message can be traced to that change. Changes that reach through output_intent need a profile
  // for which options_for sets one. with_profile is the barer start: its Pdfa2b options lack the
  // intent.
  auto with = [](PdfProfile p, auto change) {
    PdfWriterOptions o = options_for(p);
    change(o);
    return o;
  };
  // Prefix of the contract messages. The general output intent messages do not have it, even for
  // the PDF/X and PDF/VT profiles.
  const std::string x4 = "PDF_PROFILE_CONTRACT_VIOLATION: pdfx4: ";
  // Some rows turn on details of the input. The bytes E3 80 80 are U+3000, the ideographic space,
  // so blank means more than ASCII white space. Byte 36 is where an ICC header keeps its acsp
  // signature. A component count of 2 is refused outright, while 4 is a permitted count that fails
  // only against the colour space in the ICC data. A tab inside a title passes, but a title of
  // blanks counts as empty. The literal with \x01 is split because the b after it would be read as
  // another hex digit.
  struct Case {
    PdfWriterOptions o;
    std::string expected;
  } cases[] = {
      // The profiles outside the output-intent set need nothing.
      {with_profile(PdfProfile::Pdfua1), "ok"},
      {with_profile(PdfProfile::Pdfua2), "ok"},
      {with_profile(PdfProfile::Wtpdf1r), "ok"},
      {with_profile(PdfProfile::Wtpdf1a), "ok"},
      {with_profile(PdfProfile::Tagged), "ok"},
      {PdfWriterOptions{}, "ok"},
      {with_profile(PdfProfile::Pdfa2b), "pdfa2b requires output_intent"},
      {with(PdfProfile::Pdfa2b, [](auto& o) { o.output_intent->icc_profile.clear(); }),
       "pdfa2b output intent ICC profile cannot be empty"},
      {with(PdfProfile::Pdfa2b, [](auto& o) { o.output_intent->n_components = 2; }),
       "pdfa2b output intent n_components must be one of 1, 3, or 4 (got 2)"},
      {with(PdfProfile::Pdfa2b, [](auto& o) { o.output_intent->identifier = "   "; }),
       "pdfa2b output intent identifier cannot be empty"},
      {with(PdfProfile::Pdfa2b, [](auto& o) { o.output_intent->identifier = "\xE3\x80\x80"; }),
       "pdfa2b output intent identifier cannot be empty"},
      // PDF/A does not look into the ICC data beyond its being there.
      {with(PdfProfile::Pdfa4, [](auto& o) { o.output_intent->icc_profile = {1, 2, 3}; }), "ok"},
      {options_for(PdfProfile::Pdfx4), "ok"},
      {with(PdfProfile::Pdfx4, [](auto& o) { o.output_intent->n_components = 4; }),
       x4 + "output_intent components do not match the ICC color space"},
      {with(PdfProfile::Pdfx4, [](auto& o) { o.output_intent->icc_profile[36] = 'x'; }),
       x4 + "ICC_PROFILE_INVALID: missing acsp signature"},
      {with(PdfProfile::Pdfx4, [](auto& o) { o.title.reset(); }), x4 + "requires non-empty document title"},
      {with(PdfProfile::Pdfx4, [](auto& o) { o.title = " \t "; }), x4 + "requires non-empty document title"},
      {with(PdfProfile::Pdfx4, [](auto& o) { o.title = "a\tb"; }), "ok"},
      {with(PdfProfile::Pdfx4, [](auto& o) { o.title = "a\x01" "b"; }),
       x4 + "document title contains characters forbidden in XML 1.0"},
      {with(PdfProfile::Pdfx4, [](auto& o) { o.document_timestamp.reset(); }),
       x4 + "requires explicit document_timestamp (UTC date, current, or source-date-epoch)"},
      {with(PdfProfile::Pdfvt1, [](auto& o) { o.title.reset(); }),
       "PDF_PROFILE_CONTRACT_VIOLATION: pdfvt1: requires non-empty document title"},
      // A job needs pdfvt1, and is refused before the output intent is looked at.
      {with(PdfProfile::Pdfa4f, [](auto& o) { o.pdf_vt_job = PdfVtJob{}; o.output_intent.reset(); }),
       "PDF_VT_JOB_INVALID: pdf_vt_job requires the pdfvt1 profile"},
      {with(PdfProfile::None, [](auto& o) { o.pdf_vt_job = PdfVtJob{}; }),
       "PDF_VT_JOB_INVALID: pdf_vt_job requires the pdfvt1 profile"},
      {with(PdfProfile::Pdfvt1, [](auto& o) { o.pdf_vt_job = small_job(); }), "ok"},
      // The job's own checks run before the output intent is looked at.
      {with(PdfProfile::Pdfvt1, [](auto& o) { o.pdf_vt_job = PdfVtJob{}; o.output_intent.reset(); }),
       "PDF_VT_JOB_INVALID: IDs must be nonempty strings of at most 4096 bytes"},
      {with(PdfProfile::Pdfvt1, [](auto& o) { o.pdf_vt_job = small_job(); o.output_intent.reset(); }),
       "pdfvt1 requires output_intent"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check(c.o), c.expected) << core::pdf_profile_info(c.o.profile).name;
}

TEST(ProfileChecks, Xml10ForbiddenCharacters) {
  // The UTF-8 rows sit on the edge of the forbidden range: EF BF BE and EF BF BF are U+FFFE and
  // U+FFFF, while EF BF BD, U+FFFD, is allowed. Among control characters tab, line feed and
  // carriage return pass. The NUL row gives its length, as the string would otherwise end before
  // the NUL.
  struct Case {
    std::string text;
    bool forbidden;
  } cases[] = {
      {"plain", false},       {"tab\tlf\ncr\r", false}, {std::string("nul\0", 4), true}, {"\x1F", true},
      {"\xEF\xBF\xBE", true}, {"\xEF\xBF\xBF", true},   {"\xEF\xBF\xBD", false},          {"\xC3\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_xml10_forbidden_chars(c.text), c.forbidden) << c.text;
}

TEST(ProfileChecks, TextFontNames) {
  using namespace canvas::cmd;
  // Draws text without setting a font in the form itself.
  canvas::Command inner_form = DefineForm{"f2", Pt(), Pt(), {DrawString{Pt(), Pt(), "x"}}};
  // Helvetica is named nowhere in this list, so it can come only from text in a form that has not
  // set a font yet: a form does not inherit Serif from outside. Mono, set inside f1, does not leak
  // out either. Unused must be missing from the result, because no text is drawn between it and
  // Zeta.
  std::vector<canvas::Command> list = {
      SetFontName{"Serif"},
      DefineForm{"f1", Pt(), Pt(), {DrawStringTransformed{}, SetFontName{"Mono"}, inner_form, DrawString{}}},
      DrawString{},  // still Serif after the form
      SetFontName{"Unused"},
      DrawGlyphRun{},  // glyph runs add nothing
      SetFontName{"Zeta"},
      DefineIsolatedForm{"f3", Pt(), Pt(), {SetFontName{"Iso"}, DrawString{}}},
      DrawStringTransformed{},
  };
  std::set<std::string> names;
  collect_text_font_names(list, names);
  EXPECT_EQ(names, (std::set<std::string>{"Helvetica", "Iso", "Mono", "Serif", "Zeta"}));

  // Deep form nesting stays off the call stack.
  canvas::Command deep = DrawString{};
  for (int i = 0; i < 100000; ++i) {
    std::vector<canvas::Command> inner;
    // Moved in through push_back, since a braced list would copy its element instead of moving it.
    inner.push_back(std::move(deep));
    deep = DefineForm{"f", Pt(), Pt(), std::move(inner)};
  }
  std::set<std::string> deep_names;
  // A span over the single command passes the nest by reference, without building a list around
  // it.
  collect_text_font_names(std::span<const canvas::Command>(&deep, 1), deep_names);
  EXPECT_EQ(deep_names, (std::set<std::string>{"Helvetica"}));
  // Commands release their nested lists recursively; unwind by hand.
  while (auto* f = deep.get_if<DefineForm>()) {
    // The inner command is moved out to a local first. Assigning it to deep directly would read
    // from an object that deep itself owns and is about to release. Each round drops one level,
    // until the plain DrawString ends the loop.
    canvas::Command next = std::move(f->commands.front());
    deep = std::move(next);
  }
}

TEST(ProfileChecks, EmbeddedFonts) {
  using namespace canvas::cmd;
  // Zeta comes first in page order, yet the error below names Alpha: the names of both pages are
  // gathered and sorted before the first unresolved one is reported.
  std::vector<canvas::Page> pages(2);
  pages[0].commands = {SetFontName{"Zeta"}, DrawString{}};
  pages[1].commands = {SetFontName{"Alpha"}, DrawString{}, SetFontName{"Helvetica"}, DrawString{}};
  std::optional<FontFamilyLookup> only_helvetica = FontFamilyLookup([](std::string_view f) { return f == "Helvetica"; });
  // The options carry nothing but the profile, so a result depends on the profile, the registry
  // and the pages alone.
  auto run = [&](PdfProfile p, const std::optional<FontFamilyLookup>& fonts, std::span<const canvas::Page> ps) {
    auto r = require_embedded_fonts(ps, fonts, with_profile(p));
    return r.ok() ? std::string("ok") : r.error().message;
  };
  EXPECT_EQ(run(PdfProfile::Pdfa2b, only_helvetica, pages),
            "pdfa2b requires embedded fonts; unresolved font 'Alpha'. register an embeddable font asset.");
  EXPECT_EQ(run(PdfProfile::Pdfua1, std::nullopt, pages),
            "pdfua1 requires a font registry for embedded font resolution");
  // None and Tagged do not ask for embedding, so neither a missing registry nor an unresolved
  // family matters to them.
  EXPECT_EQ(run(PdfProfile::None, std::nullopt, pages), "ok");
  EXPECT_EQ(run(PdfProfile::Tagged, only_helvetica, pages), "ok");
  EXPECT_EQ(run(PdfProfile::Pdfx4, all_fonts(), pages), "ok");
  // Text without a font change needs Helvetica; pages without text need nothing.
  std::vector<canvas::Page> plain(1);
  plain[0].commands = {DrawString{}};
  EXPECT_EQ(run(PdfProfile::Wtpdf1a, FontFamilyLookup([](std::string_view) { return false; }), plain),
            "wtpdf1a requires embedded fonts; unresolved font 'Helvetica'. register an embeddable font asset.");
  std::vector<canvas::Page> no_text = {path_page()};
  // A missing registry is an error only once some text needs a font.
  EXPECT_EQ(run(PdfProfile::Pdfa1a, std::nullopt, no_text), "ok");
}

TEST(ProfileChecks, OutputVersions) {
  using core::PdfVersion;
  // A forced version wins in both directions: Pdfx4 lowers 2.0 to 1.6, and Pdfa4 raises 1.6 to
  // 2.0. PDF/A-1 to 3 have a ceiling instead, so 2.0 becomes 1.7 but 1.6 stays. The other profiles
  // keep what was configured.
  struct Case {
    PdfProfile profile;
    PdfVersion configured, written;
  } cases[] = {
      {PdfProfile::None, PdfVersion::V1_6, PdfVersion::V1_6},
      {PdfProfile::None, PdfVersion::V2_0, PdfVersion::V2_0},
      {PdfProfile::Pdfx4, PdfVersion::V2_0, PdfVersion::V1_6},
      {PdfProfile::Pdfvt1, PdfVersion::V1_7, PdfVersion::V1_6},
      {PdfProfile::Pdfa4, PdfVersion::V1_6, PdfVersion::V2_0},
      {PdfProfile::Pdfua2, PdfVersion::V1_7, PdfVersion::V2_0},
      {PdfProfile::Wtpdf1r, PdfVersion::V1_6, PdfVersion::V2_0},
      {PdfProfile::Pdfua1, PdfVersion::V1_7, PdfVersion::V1_7},
      {PdfProfile::Pdfua1, PdfVersion::V2_0, PdfVersion::V2_0},
      {PdfProfile::Tagged, PdfVersion::V2_0, PdfVersion::V2_0},
      // PDF/A-1 to 3 never claim a 2.0 file.
      {PdfProfile::Pdfa1a, PdfVersion::V2_0, PdfVersion::V1_7},
      {PdfProfile::Pdfa2b, PdfVersion::V2_0, PdfVersion::V1_7},
      {PdfProfile::Pdfa3u, PdfVersion::V2_0, PdfVersion::V1_7},
      {PdfProfile::Pdfa2u, PdfVersion::V1_6, PdfVersion::V1_6},
  };
  for (const auto& c : cases)
    EXPECT_EQ(core::output_pdf_version(c.profile, c.configured), c.written)
        << core::pdf_profile_info(c.profile).name << " " << core::pdf_version_text(c.configured);
  // The catalog's default version is the forced one, else 1.7.
  for (const auto& row : core::pdf_profile_table())
    EXPECT_EQ(row.default_pdf_version,
              core::pdf_version_text(row.forced_version.value_or(core::PdfVersion::V1_7)));
}
