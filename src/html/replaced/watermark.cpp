/*
 * Builds a command list for each page that moves the origin to the page centre, turns the frame if
 * asked and draws the content around that point. Geometry, opacity and the image lookup do not
 * depend on the page and are done before the loop. Text and HTML are expanded inside it, because
 * page data may differ from page to page. Each list closes the marked content and graphics state
 * it opens, in reverse order.
 */
#include "html/replaced/watermark.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "codec/sniff.h"
#include "core/stable_hash.h"
#include "font/faces/registry.h"
#include "html/replaced/page_template_html.h"
#include "html/walk/story.h"
#include "paint/services.h"

namespace miraloten::html {

namespace {

using namespace canvas::cmd;

// a × num / den in thousandths of a point, halves away from zero.
Pt scaled_milli(Pt a, int64_t num, int64_t den) {
  // Rounds the magnitude and restores the sign afterwards, so opposite values stay mirrored: half
  // of 5 gives (10 + 2) / 4 = 3, and half of -5 gives -3. The denominator must be positive.
  const int64_t m = a.to_milli() * num;
  const int64_t q = (std::llabs(m) * 2 + den) / (2 * den);
  return Pt::from_milli(m < 0 ? -q : q);
}

// The name depends only on the expanded HTML, so pages with the same text use the same form id.
// Prefix, 16 digits and terminator take 20 of the 24 bytes.
std::string form_id(std::string_view html) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "wm-%016llx", static_cast<unsigned long long>(core::stable_hash_bytes(html)));
  return buf;
}

}  // namespace

std::vector<std::vector<canvas::Command>> build_watermark_layers(const canvas::Document& document,
                                                                 const WatermarkSpec& spec,
                                                                 const WatermarkContext& ctx) {
  const uint64_t n = document.pages.size();
  std::vector<std::vector<canvas::Command>> layers;
  if (n == 0) return layers;
  layers.reserve(n);

  const Pt W = document.page_size.width, H = document.page_size.height;
  const Pt cx = scaled_milli(W, 1, 2), cy = scaled_milli(H, 1, 2);
  // Positions in the frame centred on the page (y down): the text's box and
  // the page-sized form are centred on the page, and so is the image below.
  const Pt text_top = scaled_milli(spec.font_size, 1, 2).neg();
  // On a 600 by 800 pt page the form starts at (-300, -400) from the centre, so without rotation
  // it covers the page exactly.
  const Pt form_x = cx.neg(), form_y = cy.neg();
  const float limit_w = 0.35f * W.to_f32(), limit_h = 0.35f * H.to_f32();
  const float radians = spec.rotation * 0.017453292f;
  // A negligible angle adds no Rotate command.
  const bool rotate = std::fabs(radians) > 1.1920929e-7f;
  const float opacity = std::max(spec.opacity, 0.0f);

  // Image: resolved and measured once for all pages.
  std::string image_source;
  Pt drawn_w, drawn_h;
  // A kind that is neither Text nor Html is handled as an image, matching the final branch of the
  // page loop.
  if (spec.kind != WatermarkSpec::Text && spec.kind != WatermarkSpec::Html) {
    const paint::PaintServices& services = paint::paint_services();
    image_source = services.image_source_id(spec.content).value_or(spec.content);
    std::optional<std::pair<uint32_t, uint32_t>> px;
    if (const auto asset = services.resolve_asset_reference(spec.content)) {
      if (auto size = codec::probe_image_size(asset->bytes); size.ok()) px = size.value();
    }
    // Both pixel sides must be nonzero because each may divide below. An unresolved or unreadable
    // image gets a third of the page in each direction.
    if (px && px->first && px->second) {
      const float iw = float(px->first), ih = float(px->second);
      // Fits the width first, then the height if that is still too large. With limits of 210 by
      // 280, a 1000 by 2000 image goes from scale 0.21 (420 high) to 0.14, giving 140 by 280;
      // small images are enlarged.
      float scale = limit_w / iw;
      if (scale * ih > limit_h) scale = limit_h / ih;
      drawn_w = Pt::from_f32(iw * scale);
      drawn_h = Pt::from_f32(ih * scale);
    } else {
      drawn_w = scaled_milli(W, 1, 3);
      drawn_h = scaled_milli(H, 1, 3);
    }
  }

  // HTML: one compile per distinct expanded fragment.
  std::unordered_map<std::string, std::vector<canvas::Command>> html_forms;
  StoryOptions options;
  options.glyph_report = ctx.glyph_report;
  options.svg_form_reuse = ctx.svg_form_reuse;
  options.svg_raster_fallback = ctx.svg_raster_fallback;

  for (uint64_t p = 1; p <= n; ++p) {
    std::vector<canvas::Command> out;
    if (spec.semantics == WatermarkSpec::Artifact) {
      out.push_back(BeginArtifact{"Watermark"});
    } else if (spec.semantics == WatermarkSpec::OptionalContent) {
      // Two nested levels, the group outside and the artifact inside, which is why this case needs
      // two end commands later.
      out.push_back(BeginOptionalContent{"MQWM"});
      out.push_back(BeginArtifact{"Watermark"});
    }
    if (spec.kind == WatermarkSpec::Text) {
      std::string text = layout::expand_page_data_tokens(spec.content, p, n, ctx.page_data);
      const Pt width = ctx.fonts ? ctx.fonts->text_width(spec.font_family, spec.font_size, text) : Pt();
      if (ctx.glyph_report && ctx.fonts) ctx.fonts->glyph_report(spec.font_family, {}, text, *ctx.glyph_report);
      out.push_back(SaveState{});
      out.push_back(SetOpacity{opacity, opacity});
      out.push_back(SetFillColor{canvas::Color{spec.color[0], spec.color[1], spec.color[2]}});
      // The move must come before the turn, so that the content rotates about the page centre and
      // not about the page origin.
      out.push_back(Translate{cx, cy});
      if (rotate) out.push_back(Rotate{radians});
      out.push_back(SetFontName{spec.font_family});
      out.push_back(SetFontSize{spec.font_size});
      out.push_back(DrawString{scaled_milli(width, 1, 2).neg(), text_top, std::move(text)});
      out.push_back(RestoreState{});
    } else if (spec.kind == WatermarkSpec::Html) {
      std::string html = layout::expand_page_data_tokens(spec.content, p, n, ctx.page_data);
      auto it = html_forms.find(html);
      if (it == html_forms.end()) {
        // Without styles this stays empty and is cached too; the form is then defined with no
        // content.
        std::vector<canvas::Command> page;
        if (ctx.styles) {
          const StoryCompile compile = [&](std::string_view doc) {
            return compile_story(doc, *ctx.styles, ctx.fonts, ctx.assets, options);
          };
          page = page_template_html_document(html, compile, W, H, W, H, true);
        }
        it = html_forms.emplace(html, std::move(page)).first;
      }
      const std::string id = form_id(html);
      // The commands are copied from the cache, so each page's list defines the form it draws.
      out.push_back(DefineForm{id, W, H, it->second});
      out.push_back(SaveState{});
      out.push_back(SetOpacity{opacity, opacity});
      out.push_back(Translate{cx, cy});
      if (rotate) out.push_back(Rotate{radians});
      out.push_back(DrawForm{form_x, form_y, W, H, id});
      out.push_back(RestoreState{});
    } else {
      out.push_back(SaveState{});
      out.push_back(SetOpacity{opacity, opacity});
      out.push_back(Translate{cx, cy});
      if (rotate) out.push_back(Rotate{radians});
      // Shifts by half the image so that the draw below ends up centred: at 140 by 280 the origin
      // moves to (-70, 140), and drawing from -280 covers -140 to 140 vertically.
      out.push_back(Translate{scaled_milli(drawn_w, 1, 2).neg(), scaled_milli(drawn_h, 1, 2)});
      out.push_back(DrawImage{Pt(), drawn_h.neg(), drawn_w, drawn_h, image_source, true, std::nullopt});
      out.push_back(RestoreState{});
    }
    if (spec.semantics == WatermarkSpec::Artifact) {
      out.push_back(EndMarkedContent{});
    } else if (spec.semantics == WatermarkSpec::OptionalContent) {
      out.push_back(EndMarkedContent{});
      out.push_back(EndMarkedContent{});
    }
    layers.push_back(std::move(out));
  }
  return layers;
}

}  // namespace miraloten::html
