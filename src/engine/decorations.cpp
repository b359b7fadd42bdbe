/*
 * Turns the watermark, header and footer settings of an engine into canvas command lists, one list
 * per page, and splices those lists into a laid-out document. build_page_decorations only reads
 * the document and returns up to two layers; merge_page_decorations does the joining as a separate
 * step, so the layers can also go into a plan. Within a page's overlay the order of appending is
 * the paint order: watermark, then header, then footer. Page tokens are expanded with the number
 * of pages of the document, so pagination must be finished before the layers are built.
 */
#include "engine/decorations.h"

#include <algorithm>
#include <unordered_map>

#include "core/stable_hash.h"
#include "engine/compiled_css.h"
#include "engine/engine.h"
#include "font/faces/glyph_report.h"
#include "html/replaced/page_template_html.h"
#include "html/walk/story.h"
#include "html/replaced/watermark.h"
#include "layout/core/page_template_content.h"
#include "markup/html_parser.h"

namespace miraloten::engine {

namespace {

// The slot functions return references, so the answer "no text" needs an object that outlives the
// call.
const std::optional<std::string> kNone;

// The sum and total tokens carry a name, so only their opening is matched. A text that merely
// looks like a token costs the header cache a shortcut, not its correctness.
bool has_page_token(std::string_view text) {
  return text.find("{page}") != std::string_view::npos || text.find("{pages}") != std::string_view::npos ||
         text.find("{sum:") != std::string_view::npos || text.find("{total:") != std::string_view::npos;
}

// Whether no attribute value of the fragment holds a page token.
bool attributes_free_of_tokens(std::string_view fragment) {
  const markup::DomNodeRef document = markup::parse_html_document(fragment);
  std::vector<const markup::DomNode*> stack;
  const auto top = markup::DomNode::children(*document);
  // Children are pushed last to first so that they pop in document order; the explicit stack keeps
  // deep nesting off the call stack.
  for (size_t i = top.size(); i-- > 0;) stack.push_back(top[i].get());
  while (!stack.empty()) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    if (n->is_element()) {
      for (const auto& attribute : n->attributes())
        if (has_page_token(attribute.value)) return false;
    }
    const auto children = markup::DomNode::children(*n);
    for (size_t i = children.size(); i-- > 0;) stack.push_back(children[i].get());
  }
  return true;
}

// What is remembered about one distinct header fragment while the pages are walked.
struct HeaderEntry {
  std::vector<canvas::Command> laid_out;  // attribute-free fragments, laid out once
  // Keyed by the hash of the expanded text: a fragment without tokens needs one entry for all
  // pages, one that shows the page number needs one per page.
  std::unordered_map<uint64_t, std::vector<canvas::Command>> rendered;
  // When false, tokens are replaced in the source before layout rather than in the laid-out
  // commands, since a token in an attribute can steer the layout itself.
  bool attribute_free = true;
};

// Colour, font and size are set each time, so a band does not depend on what earlier commands left
// behind. No save and restore surrounds them: they stay in force for whatever is appended next.
void append_text_band(std::vector<canvas::Command>& out, const TextBand& band, Pt y, std::string text) {
  out.emplace_back(canvas::cmd::SetFillColor{{band.color[0], band.color[1], band.color[2]}});
  out.emplace_back(canvas::cmd::SetFontName{band.font_name});
  out.emplace_back(canvas::cmd::SetFontSize{band.font_size});
  out.emplace_back(canvas::cmd::DrawString{band.x, y, std::move(text)});
}

// A page paints a body background when it holds a rectangle from within
// 20 pt of the corner over at least 85 % of the page each way.
bool paints_body_background(const canvas::Document& document) {
  // On a page of 600 by 800 pt the rectangle must measure at least 510 by 680 pt. Coordinates are
  // compared as written, without the transforms in force, and one matching page answers for the
  // whole document.
  const float w = document.page_size.width.to_f32() * 0.85f, h = document.page_size.height.to_f32() * 0.85f;
  const Pt near = Pt::from_points(20);
  for (const canvas::Page& page : document.pages)
    for (const canvas::Command& c : page.commands)
      if (const auto* r = c.get_if<canvas::cmd::DrawRect>())
        if (r->x <= near && r->y <= near && r->width.to_f32() >= w && r->height.to_f32() >= h) return true;
  return false;
}

// The watermark's commands for each page of the document.
std::vector<std::vector<canvas::Command>> watermark_lists(const EngineState& state, const Watermark& mark,
                                                          const canvas::Document& document,
                                                          const CompiledStyles& styles,
                                                          const layout::PageDataRecords* page_data,
                                                          font::GlyphReport* glyph_report) {
  html::WatermarkSpec spec;
  // Kind and semantics cross over as bare numbers, so the enumerator values on both sides have to
  // agree.
  spec.kind = uint8_t(mark.kind);
  spec.content = mark.content;
  spec.font_family = mark.font_name;
  spec.font_size = mark.font_size;
  spec.opacity = mark.opacity;
  spec.rotation = mark.rotation_deg;
  spec.color = {mark.color[0], mark.color[1], mark.color[2]};
  spec.semantics = uint8_t(mark.semantics);
  html::WatermarkContext context;
  context.styles = &styles.context;
  context.page_data = page_data;
  context.glyph_report = glyph_report;
  context.fonts = state.fonts;
  context.assets = state.assets.get();
  context.svg_form_reuse = state.svg_as_form;
  context.svg_raster_fallback = state.svg_raster_fallback;
  return html::build_watermark_layers(document, spec, context);
}

}  // namespace

// With only `other` set, page 1 shows no header, whatever the count, while later pages do;
// footer_slot falls back to `other` there. The result refers to an argument or to kNone, so it
// must not outlive the arguments.
const std::optional<std::string>& header_slot(const std::optional<std::string>& first,
                                              const std::optional<std::string>& other,
                                              const std::optional<std::string>& last, uint64_t page,
                                              uint64_t count) {
  if (count == 1) return first ? first : last ? last : kNone;
  if (page == 1) return first;
  if (page < count) return other;
  return last ? last : other;
}

const std::optional<std::string>& footer_slot(const std::optional<std::string>& first,
                                              const std::optional<std::string>& other,
                                              const std::optional<std::string>& last, uint64_t page,
                                              uint64_t count) {
  // The preference is the reverse of the header's: with first "A" and last "B", a single page gets
  // header A and footer B.
  if (count == 1) return last ? last : first ? first : other;
  if (page == 1) return first ? first : other;
  if (page < count) return other;
  return last ? last : other;
}

Pt footer_baseline(Pt page_height, Pt footer_y, Pt font_size) {
  // For a height of 792 pt, y 30 and size 10 this is 792000 - 30000 - 10000 = 752000, or 752 pt.
  // With y 800 it would be -18000 and is clamped to 0.
  const int64_t y = page_height.to_milli() - footer_y.to_milli() - font_size.to_milli();
  return Pt::from_milli(std::clamp<int64_t>(y, 0, Pt::MAX_MILLI));
}

PageDecorations build_page_decorations(const PdfEngine& engine, const canvas::Document& document,
                                       const CompiledStyles& styles, const layout::PageDataRecords* page_data,
                                       font::GlyphReport* glyph_report) {
  const EngineState& state = engine.state();
  PageDecorations out;
  const uint64_t n = document.pages.size();
  const std::optional<Watermark>& mark = state.watermark;
  bool watermark_over = false;
  if (mark) {
    const bool body_background = paints_body_background(document);
    const bool background = mark->layer == WatermarkLayer::Background;
    // A page-filling rectangle would hide a watermark painted beneath it, so the watermark then
    // moves over the page, on all pages alike.
    watermark_over = !background || body_background;
    if (background && !body_background) {
      std::vector<std::vector<canvas::Command>> lists =
          watermark_lists(state, *mark, document, styles, page_data, glyph_report);
      canvas::Document under;
      under.page_size = document.page_size;
      // Sized by what was built, not by n: merge_page_decorations leaves the layer out when the
      // counts differ.
      under.pages.resize(lists.size());
      for (size_t i = 0; i < lists.size(); ++i) under.pages[i].commands = std::move(lists[i]);
      out.background = std::move(under);
    } else if (background && state.jit_log) {
      state.jit_log->write_line(
          R"({"type":"jit.watermark","layer":"background","fallback":"overlay","reason":"body_background"})");
    }
  }
  // Returning here leaves the overlay absent instead of holding n empty pages.
  if (!state.header_html && !state.header && !state.footer && !watermark_over) return out;
  canvas::Document overlay;
  overlay.page_size = document.page_size;
  overlay.pages.resize(n);
  if (watermark_over) {
    std::vector<std::vector<canvas::Command>> lists =
        watermark_lists(state, *mark, document, styles, page_data, glyph_report);
    // Placed before the header and footer commands are appended, so that these paint over the
    // watermark.
    if (lists.size() == n && n != 0)
      for (uint64_t i = 0; i < n; ++i)
        if (!lists[i].empty()) overlay.pages[i].commands = std::move(lists[i]);
  }

  if (state.header_html && n) {
    const HtmlHeaderBlock& block = *state.header_html;
    html::StoryOptions options;
    options.glyph_report = glyph_report;
    options.svg_form_reuse = state.svg_as_form;
    options.svg_raster_fallback = state.svg_raster_fallback;
    const html::StoryCompile compile = [&](std::string_view text) {
      return html::compile_story(text, styles.context, state.fonts, state.assets.get(), options);
    };
    auto lay_out = [&](std::string_view fragment) {
      return html::page_template_html_document(fragment, compile, document.page_size.width,
                                               document.page_size.height, block.width, block.height, false);
    };
    std::unordered_map<std::string, HeaderEntry> cache;
    for (uint64_t page = 1; page <= n; ++page) {
      const std::optional<std::string>& slot = header_slot(block.first, block.each, block.last, page, n);
      if (!slot) continue;
      // Cached by the fragment's text, so one that fills several slots or many pages is scanned
      // for tokens only once.
      auto [it, inserted] = cache.try_emplace(*slot);
      HeaderEntry& entry = it->second;
      if (inserted) {
        entry.attribute_free = attributes_free_of_tokens(*slot);
        // Laid out with its tokens still in place, to be filled in per page. With a glyph report
        // this is skipped, because the report would then see the tokens rather than the text
        // shown.
        if (entry.attribute_free && !glyph_report) entry.laid_out = lay_out(*slot);
      }
      const std::string expanded = layout::expand_page_data_tokens(*slot, page, n, page_data);
      // The expansion is needed even for a fragment laid out in advance: its hash is both the
      // cache key and the form's name.
      const uint64_t h = core::stable_hash_bytes(expanded);
      std::vector<canvas::Command> commands;
      // Taking commands from the cache would skip the layout that feeds the report, so each page
      // is laid out anew.
      if (glyph_report) {
        commands = lay_out(expanded);
      } else {
        auto found = entry.rendered.find(h);
        if (found == entry.rendered.end()) {
          std::vector<canvas::Command> made = entry.attribute_free
                                                  ? layout::instantiate_page_template(entry.laid_out, page, n, page_data)
                                                  : lay_out(expanded);
          found = entry.rendered.emplace(h, std::move(made)).first;
        }
        // Copied, not moved: a later page with the same text uses the entry again.
        commands = found->second;
      }
      // Derived from the text, so pages with equal headers name the same form.
      const std::string form_id = "hdr-" + core::hex16(h);
      auto& list = overlay.pages[page - 1].commands;
      list.emplace_back(canvas::cmd::DefineForm{form_id, block.width, block.height, std::move(commands)});
      // The clip rectangle is given in the block's own coordinates and so has to follow the
      // translation. The final restore keeps both from reaching the footer.
      list.emplace_back(canvas::cmd::SaveState{});
      list.emplace_back(canvas::cmd::Translate{block.x, block.y});
      list.emplace_back(canvas::cmd::ClipRect{Pt::ZERO, Pt::ZERO, block.width, block.height});
      list.emplace_back(canvas::cmd::DrawForm{Pt::ZERO, Pt::ZERO, block.width, block.height, form_id});
      list.emplace_back(canvas::cmd::RestoreState{});
    }
  }

  auto text_band = [&](const TextBand& band, bool footer) {
    for (uint64_t page = 1; page <= n; ++page) {
      const std::optional<std::string>& slot = footer ? footer_slot(band.first, band.each, band.last, page, n)
                                                      : header_slot(band.first, band.each, band.last, page, n);
      if (!slot) continue;
      std::string text = layout::expand_page_data_tokens(*slot, page, n, page_data);
      if (glyph_report && state.fonts) state.fonts->glyph_report(band.font_name, {}, text, *glyph_report);
      // A footer's y is measured up from the bottom edge and is converted; a header's y is used as
      // given.
      const Pt y = footer ? footer_baseline(document.page_size.height, band.y, band.font_size) : band.y;
      append_text_band(overlay.pages[page - 1].commands, band, y, std::move(text));
    }
  };
  // An HTML header replaces the text header; the footer does not depend on either.
  if (state.header && !state.header_html) text_band(*state.header, false);
  if (state.footer) text_band(*state.footer, true);
  out.overlay = std::move(overlay);
  return out;
}

void merge_page_decorations(canvas::Document& document, PageDecorations decorations) {
  const size_t n = document.pages.size();
  if (decorations.background && decorations.background->pages.size() == n) {
    for (size_t i = 0; i < n; ++i) {
      auto& under = decorations.background->pages[i].commands;
      if (under.empty()) continue;
      auto& page = document.pages[i].commands;
      // The page is appended to the background list, which then takes its place. This gives the
      // right paint order without shifting the page's commands to make room in front.
      under.insert(under.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
      page = std::move(under);
    }
  }
  if (decorations.overlay && decorations.overlay->pages.size() == n) {
    for (size_t i = 0; i < n; ++i) {
      auto& over = decorations.overlay->pages[i].commands;
      auto& page = document.pages[i].commands;
      page.insert(page.end(), std::make_move_iterator(over.begin()), std::make_move_iterator(over.end()));
    }
  }
}

}  // namespace miraloten::engine
