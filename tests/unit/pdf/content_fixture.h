// Writers and fonts for the page-content tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "font/faces/preview_font_files.h"
#include "font/faces/registry.h"
#include "helpers.h"
#include "pdf/content/content.h"

namespace miraloten::pdf::testing {

// The preview sans face registered alone; its family name in `family`.
inline std::shared_ptr<font::FontRegistry> preview_registry(std::string* family = nullptr,
                                                            std::string_view file = "MiralotenPreviewSans-Regular.ttf") {
  auto reg = std::make_shared<font::FontRegistry>();
  for (const font::EmbeddedFontFile& f : font::embedded_preview_font_files())
    if (f.file_name == file) {
      auto name = font::load_font_collection(*reg, std::vector<uint8_t>(f.bytes.begin(), f.bytes.end()), "preview",
                                             font::FontSourceKind::Bundle);
      if (name.ok() && family) *family = *name;
    }
  return reg;
}

struct ContentRun {
  Bytes out;
  PdfWriter w;
  explicit ContentRun(PdfWriterOptions o = options_for(PdfProfile::None), Pt height = Pt::from_points(792))
      : w(fresh_writer(out, o, Pt::from_points(612), height)) {}

  // The page content, or the error text prefixed with "error: ".
  std::string compile(const std::vector<canvas::Command>& commands, Pt height = Pt::from_points(792),
                      bool is_page = true, uint64_t page = 0) {
    auto r = compile_page_content(w, commands, height, is_page, page);
    if (!r.ok()) return "error: " + r.error().message;
    return std::string(r->begin(), r->end());
  }
  std::string written() const { return std::string(text_of(out)); }
};

// A tag with an MCID, or a group-only tag without one.
inline cmd::BeginTag tag(std::string role, std::optional<uint32_t> mcid, bool group_only = false) {
  cmd::BeginTag t;
  t.role = std::move(role);
  t.mcid = mcid;
  t.group_only = group_only;
  return t;
}

inline Pt pt(double v) { return Pt::from_milli(int64_t(v * 1000 + (v < 0 ? -0.5 : 0.5))); }

}  // namespace miraloten::pdf::testing
