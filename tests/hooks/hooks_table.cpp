// Test hooks of tables: HTML compiled by the story compile, paginated onto
// pages of a given size and written as a tagged PDF, for pytest's PDF
// oracles (pikepdf, qpdf, pdftotext).
#include <string>
#include <vector>

#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "hook_json.h"
#include "html/walk/story.h"
#include "layout/core/paginate.h"
#include "layout/core/pages.h"
#include "pdf/content/content.h"
#include "pdf/document/document.h"
#include "style/computed/style_context.h"

using namespace miraloten;

extern "C" {

// The PDF bytes, or an empty buffer when layout or writing failed.
char* mqh_table_story_pdf(const char* html, size_t html_len, const char* css_text, size_t css_len,
                          double page_width, double page_height, size_t* out_len) {
  const Pt width = Pt::from_f32(static_cast<float>(page_width));
  const Pt height = Pt::from_f32(static_cast<float>(page_height));
  css::StyleCollection collection;
  css::walk_user_agent_stylesheet(collection, nullptr, width, height, true);
  if (auto rules = css::parse_stylesheet(std::string_view(css_text, css_len)); rules.ok())
    css::walk_stylesheet(*rules, collection, css::WalkContext{}, nullptr, width, height, true);
  const style::StyleContext styles = style::make_style_context(std::move(collection), width, height);
  layout::PaginationInput input;
  input.story = html::compile_story(std::string_view(html, html_len), styles, nullptr, nullptr, {});
  layout::PageTemplate page;
  page.page_width = width;
  page.page_height = height;
  const Pt margin = Pt::from_points(20);
  page.frames.push_back(layout::Rect{margin, margin, width - margin - margin, height - margin - margin});
  input.templates.push_back(page);
  auto laid_out = layout::paginate_frames(std::move(input));
  std::string bytes;
  if (laid_out.ok()) {
    std::vector<uint8_t> buffer;
    pdf::StreamPageContentCompiler compiler;
    pdf::PdfWriterOptions options;
    options.profile = pdf::PdfProfile::Tagged;
    options.lang = "en";
    options.title = "table";
    if (pdf::write_pdf_buffer(laid_out->document, std::nullopt, options, buffer, compiler).ok())
      bytes.assign(buffer.begin(), buffer.end());
  }
  return hook_text_out(bytes, out_len);
}

}  // extern "C"
