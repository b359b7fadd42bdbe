/*
 * Paints the parts of a page that surround its flow content: backgrounds, printer's marks and
 * margin boxes. Painters that wrap an earlier one call it before drawing anything themselves,
 * which builds up a chain from the bottom layer to the top. Each brackets its own drawing in a
 * saved canvas state, so colours, opacity and line settings do not leak to the next. The canvas
 * background is also enclosed in markers, by which later passes can find its rectangle among the
 * page's commands.
 */
#include "page/page_painters.h"

#include <string>

#include "canvas/meta.h"
#include "page/plain_text_block.h"

namespace miraloten::page {

namespace {

void run(const SharedPainter& inner, canvas::Canvas& canvas, const PageContext& ctx) {
  // Both a null pointer and an empty function count as no inner painter.
  if (inner && *inner) (*inner)(canvas, ctx);
}

// Only adds a segment to the path; the caller must record a stroke after it.
void line(canvas::Canvas& canvas, Pt x0, Pt y0, Pt x1, Pt y1) {
  canvas.move_to(x0, y0);
  canvas.line_to(x1, y1);
}

void append_signed(std::string& out, int64_t v) { out += std::to_string(v); }

}  // namespace

void paint_page_background(const PageBackgroundPainter& p, canvas::Canvas& canvas, const PageContext&) {
  // Written as a negation so that a NaN alpha paints nothing either.
  if (!(p.color.a > 0)) return;
  canvas.save_state();
  canvas.set_fill_color(canvas::Color{p.color.r, p.color.g, p.color.b});
  if (p.color.a < 1) canvas.set_opacity(p.color.a, p.color.a);
  const Pt b = p.bleed;
  // The origin is the corner of the page itself, so the bleed starts at negative coordinates and
  // adds to the size twice, once for each side.
  canvas.draw_rect(-b, -b, p.page_width + b + b, p.page_height + b + b);
  canvas.restore_state();
}

void paint_page_marks(const PageMarksPainter& p, canvas::Canvas& canvas, const PageContext& ctx) {
  run(p.inner, canvas, ctx);
  // Crop marks run from the bleed's outer edge to half way in, which keeps them off the page: a
  // bleed of 12 pt puts the left ones from -12 to -6.
  const Pt W = p.page_width, H = p.page_height, b = p.bleed, h = half_length(b);
  canvas.save_state();
  canvas.record(canvas::cmd::BeginArtifact{std::string("Pagination")});
  canvas.set_stroke_color(canvas::Color{0, 0, 0});
  canvas.set_line_cap(0);
  canvas.set_line_join(0);
  if (p.crop) {
    canvas.set_line_width(Pt::from_milli(750));
    line(canvas, -b, Pt::ZERO, -h, Pt::ZERO);
    line(canvas, W + h, Pt::ZERO, W + b, Pt::ZERO);
    line(canvas, -b, H, -h, H);
    line(canvas, W + h, H, W + b, H);
    line(canvas, Pt::ZERO, -b, Pt::ZERO, -h);
    line(canvas, Pt::ZERO, H + h, Pt::ZERO, H + b);
    line(canvas, W, -b, W, -h);
    line(canvas, W, H + h, W, H + b);
    canvas.record(canvas::cmd::Stroke{});
  }
  if (p.cross) {
    const int64_t B = b.to_milli();
    // The sizes follow from the bleed in whole milli-points, rounded by adding half the divisor
    // first. A bleed of 6000 gives a cross arm q of 1500, a centre distance t of 4500, a radius r
    // of 750 and line widths of 188 and 375.
    const Pt q = Pt::from_milli((B + 2) / 4), t = Pt::from_milli((3 * B + 2) / 4), r = Pt::from_milli((B + 4) / 8);
    const Pt w1 = Pt::from_milli(std::max<int64_t>((B + 16) / 32, 0));
    const Pt w2 = Pt::from_milli(std::max<int64_t>((B + 8) / 16, 0));
    // The usual control point distance for drawing a quarter circle as one cubic Bézier curve.
    const Pt k = r.mul_f32(0.5522848f);
    const Pt hw = half_length(W), hh = half_length(H);
    struct Mark {
      Pt cx, cy;
      bool vertical;
    };
    const Mark marks[4] = {{hw, -t, true}, {hw, H + t, true}, {-t, hh, false}, {W + t, hh, false}};
    // The circle is stroked before the cross begins because the two use different line widths.
    for (const Mark& m : marks) {
      const Pt cx = m.cx, cy = m.cy;
      canvas.set_line_width(w1);
      canvas.move_to(cx + r, cy);
      canvas.curve_to(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
      canvas.curve_to(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
      canvas.curve_to(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
      canvas.curve_to(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
      canvas.close_path();
      canvas.record(canvas::cmd::Stroke{});
      canvas.set_line_width(w2);
      if (m.vertical) {
        line(canvas, cx - q, cy, cx + q, cy);
        // The sign of the centre tells the top mark from the bottom one, and below the left from
        // the right; it relies on t being positive.
        if (cy < Pt::ZERO) {
          line(canvas, cx, -b, cx, -h);
        } else {
          line(canvas, cx, H + h, cx, H + b);
        }
      } else {
        line(canvas, cx, cy - q, cx, cy + q);
        if (cx < Pt::ZERO) {
          line(canvas, -b, cy, -h, cy);
        } else {
          line(canvas, W + h, cy, W + b, cy);
        }
      }
      canvas.record(canvas::cmd::Stroke{});
    }
  }
  canvas.record(canvas::cmd::EndMarkedContent{});
  canvas.restore_state();
}

void paint_margin_box(const MarginBoxPaintJob& job, canvas::Canvas& canvas, const PageContext& ctx) {
  using Kind = css::MarginBoxContentItem::Kind;
  run(job.inner, canvas, ctx);
  static const layout::PageRunningContent kNone;
  const layout::PageRunningContent& running = ctx.running != nullptr ? *ctx.running : kNone;
  auto element_of = [&](const css::MarginBoxContentItem& item) -> const layout::RunningElementEntry* {
    auto it = running.running_elements.find(std::string_view(item.text));
    if (it == running.running_elements.end()) return nullptr;
    // The mask keeps the index within the four slots of an entry.
    const auto& slot = it->second[static_cast<size_t>(item.position) & 3];
    return slot ? &*slot : nullptr;
  };

  MarginBoxRect rect = job.rect;
  if (job.width_not_fixed) {
    for (const css::MarginBoxContentItem& item : job.content) {
      if (item.kind != Kind::RunningElement) continue;
      const layout::RunningElementEntry* e = element_of(item);
      // The rectangle grows only for an element wider than it is so far, so the widest one
      // decides. Corner and side boxes come back with their normal width, since a fixed width does
      // not apply to them.
      if (e != nullptr && e->width > rect.width) {
        const uint8_t alignment = rect.alignment;
        rect = margin_box_rect(job.page_width, job.page_height, job.margins, job.kind, e->width);
        // The recomputed rectangle carries the default alignment of its kind, so the job's own is
        // put back.
        rect.alignment = alignment;
      }
    }
  }

  canvas.save_state();
  if (job.background && job.background->a > 0) {
    canvas.save_state();
    canvas.set_fill_color(canvas::Color{job.background->r, job.background->g, job.background->b});
    if (job.background->a < 1) canvas.set_opacity(job.background->a, job.background->a);
    canvas.draw_rect(rect.x, rect.y, rect.width, rect.height);
    canvas.restore_state();
  }

  // Text pieces are gathered into one string and painted after the loop, while running elements
  // are drawn at once. Text therefore lies above the elements, whatever their order in the
  // content.
  std::string text;
  for (const css::MarginBoxContentItem& item : job.content) {
    switch (item.kind) {
      case Kind::PageCounter: append_signed(text, ctx.page_counter); break;
      case Kind::PagesCounter: text += std::to_string(ctx.page_count); break;
      case Kind::RunningElement: {
        const layout::RunningElementEntry* e = element_of(item);
        if (e == nullptr) break;
        Pt x = rect.x;
        // For an element wider than the box the difference is negative, and it sticks out equally
        // on both sides.
        if (rect.alignment == 1) x = rect.x + half_length(rect.width - e->width);
        if (rect.alignment == 2) x = rect.x + rect.width - e->width;
        const Pt y = rect.y + half_length(rect.height - e->height);
        canvas.draw_form(x, y, e->width, e->height, e->resource_id);
        break;
      }
      case Kind::NamedString: {
        auto it = running.named_strings.find(std::string_view(item.text));
        if (it == running.named_strings.end()) break;
        const auto& slot = it->second[static_cast<size_t>(item.position) & 3];
        if (slot) text += *slot;
        break;
      }
      default: text += item.text; break;
    }
  }
  if (!text.empty()) {
    PlainTextBlock block(std::move(text), job.text_style, rect.alignment, job.fonts);
    const canvas::Size used = block.wrap(rect.width, rect.height);
    // The text is centred vertically by its wrapped height, so wrapping must come before drawing.
    const Pt y = rect.y + half_length(rect.height - used.height);
    block.draw(canvas, rect.x, y, rect.width, rect.height);
  }
  canvas.restore_state();
}

void paint_canvas_background(const CanvasBackgroundPainter& p, canvas::Canvas& canvas, const PageContext& ctx) {
  run(p.inner, canvas, ctx);
  canvas.meta(canvas::markers::HTML_CANVAS_BACKGROUND, "begin");
  canvas.save_state();
  canvas.set_fill_color(canvas::Color{p.color.r, p.color.g, p.color.b});
  if (p.color.a < 1) {
    const float a = p.color.a < 0 ? 0.0f : p.color.a;
    canvas.set_opacity(a, a);
  }
  // The top edge moves down by one milli-point while the height shrinks by the same amount, so the
  // bottom edge stays put. The page shrink pass applies the same condition to its clip.
  const Pt e = p.y > Pt::ZERO && p.height.raw() > 4294967 ? Pt::from_milli(1) : Pt::ZERO;
  canvas.draw_rect(p.x, p.y + e, p.width, p.height - e);
  canvas.restore_state();
  canvas.meta(canvas::markers::HTML_CANVAS_BACKGROUND, "end");
}

layout::PageTemplate attach_canvas_background(layout::PageTemplate tmpl, const Rgba& color) {
  if (tmpl.frames.empty()) return tmpl;
  const layout::Rect& f = tmpl.frames.front();
  // The template's earlier hook moves into the new painter as its inner one. Only the hook is
  // moved from, so the frame reference stays valid while its fields are copied.
  tmpl.page_start_hook = make_painter<CanvasBackgroundPainter, paint_canvas_background>(
      CanvasBackgroundPainter{std::move(tmpl.page_start_hook), f.x, f.y, f.width, f.height, color});
  return tmpl;
}

}  // namespace miraloten::page
