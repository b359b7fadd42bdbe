/*
 * Builds the page templates that pagination fills, from the page size, the margins and the page
 * styles. select_page_rules is the entry point and takes one of three paths: a table of margins
 * per page, a single plain template, or a full set of page kinds built from merged styles. A
 * template is passed by value through the attach functions, each of which returns it with a
 * painter added to one of its two hooks. Background and marks share the start hook, so their order
 * matters, while the margin boxes chain on the running content hook.
 */
#include "page/page_templates.h"

#include <algorithm>

#include "canvas/meta.h"
#include "style/computed/computed_style.h"
#include "style/computed/page_styles.h"
#include "style/computed/text_style.h"
#include "style/finishing/font_faces.h"

namespace miraloten::page {

namespace {

// This is both the least bleed a background gets beside marks and the least bleed handed to the
// marks painter, so the two stay in step.
constexpr Pt kMarkBleed = Pt::from_points(6);

Rgba rgba_of(const css::CssColor& c) { return Rgba{c.r, c.g, c.b, c.alpha}; }

// The footnote area of a page style: a rule drawn when its style is
// visible (with the style unset, when it has a width), a gap under it.
layout::FootnoteArea footnote_area_of(const css::FootnoteAreaStyle& f) {
  layout::FootnoteArea a;
  a.max_height = f.max_height;
  // An unset, zero or negative width becomes zero thickness, which the tests below read as no
  // rule.
  a.rule_thickness = f.border_top_width && *f.border_top_width > Pt::ZERO ? *f.border_top_width : Pt::ZERO;
  a.rule_gap = f.padding_top && *f.padding_top > Pt::ZERO ? *f.padding_top : Pt::ZERO;
  if (f.border_top_color) a.rule_color = canvas::Color{f.border_top_color->r, f.border_top_color->g, f.border_top_color->b};
  // A style that is set decides alone, and the width is consulted only when the style is unset.
  const bool shown = f.border_top_style ? *f.border_top_style == css::FootnoteBorderStyle::Visible
                                        : a.rule_thickness > Pt::ZERO;
  // Even a visible style needs a positive thickness. A colour with zero alpha also suppresses the
  // rule, while an unset colour does not.
  a.has_rule = shown && a.rule_thickness > Pt::ZERO && (!f.border_top_color || f.border_top_color->alpha > 0);
  return a;
}

// Margins that use up the page give an empty frame, not a negative one. For example, a page 100 pt
// wide with side margins of 60 pt each gives a frame at x = 60 with width 0.
layout::Rect frame_of(Pt w, Pt h, const PageMargins& m) {
  return layout::Rect{m.left, m.top, std::max(Pt::ZERO, w - m.left - m.right),
                      std::max(Pt::ZERO, h - m.top - m.bottom)};
}

canvas::PagePresentation presentation_of(const css::PageStyle& style) {
  canvas::PagePresentation p;
  // An unset or negative bleed counts as zero, so later code can compare and add it without a
  // check.
  p.bleed = style.bleed && *style.bleed > Pt::ZERO ? *style.bleed : Pt::ZERO;
  if (style.marks) {
    p.crop_marks = style.marks->crop;
    p.cross_marks = style.marks->cross;
  }
  // Zero stands for an unset orientation as well as for the enumerator whose value is zero.
  p.orientation = style.page_orientation ? static_cast<uint8_t>(*style.page_orientation) : 0;
  return p;
}

// The bleed a background covers: marks need room for at least 6 pt.
Pt background_bleed(const canvas::PagePresentation& p) {
  // With crop marks a bleed of 3 pt becomes 6 pt and one of 9 pt stays 9 pt. Without marks 3 pt
  // stays 3 pt.
  return (p.crop_marks || p.cross_marks) && p.bleed <= kMarkBleed ? kMarkBleed : p.bleed;
}

// The order is top, right, bottom, left. build_page_template reads the resolved margins back by
// the same indexes, so both places must change together.
std::array<Pt, 4> as_array(const PageMargins& m) { return {m.top, m.right, m.bottom, m.left}; }

// A length is taken as it is, and any other kind is a factor of the font size: 1.5 at 12 pt gives
// 18 pt. The product is tested as well as the factor, because a finite factor can still overflow.
// The caller handles the unset kind before it gets here.
Pt line_height_of(const css::PageLineHeight& lh, Pt font_size) {
  if (lh.kind == css::PageLineHeight::Kind::Length) return lh.length;
  const float p = lh.factor * font_size.to_f32();
  return pt_detail::is_finite(lh.factor) && pt_detail::is_finite(p) ? Pt::from_f32(p) : Pt();
}

// The box's text style: the root style with the box's (else the page's)
// font size, line height, colour, family and weight.
style::TextStyle margin_box_text_style(const css::PageMarginBox& box, const css::PageStyle& page,
                                       const PageSetupContext& context, bool& normal_line_height) {
  style::TextStyle t = context.root_style ? style::build_text_style(*context.root_style) : style::default_text_style();
  // Each property falls back on its own, from the box to the page to the root, so a box may take
  // its size from one and its colour from another.
  const Pt font_size = box.font_size ? *box.font_size : page.font_size ? *page.font_size : t.font_size;
  Pt line_height;
  normal_line_height = false;
  if (box.line_height.kind != css::PageLineHeight::Kind::Unset) {
    line_height = line_height_of(box.line_height, font_size);
  } else if (page.line_height.kind != css::PageLineHeight::Kind::Unset) {
    // A factor set on the page scales with the box's own font size: 1.5 on a 10 pt box gives 15
    // pt, whatever size the page style has.
    line_height = line_height_of(page.line_height, font_size);
  } else {
    const css::LineHeight root = context.root_style ? context.root_style->line_height : css::LineHeight{};
    line_height = style::resolve_style_length_pt(root, font_size);
    // The flag can become true only on this path, where neither box nor page sets a line height
    // and the root's is not a number, length, factor or calculation.
    normal_line_height = root.kind != css::LineHeightKind::Number && root.kind != css::LineHeightKind::Absolute &&
                         root.kind != css::LineHeightKind::Factor && root.kind != css::LineHeightKind::Calc;
  }
  t.font_size = font_size;
  t.line_height = std::max(line_height, Pt::ZERO);
  t.normal_line_height = normal_line_height;
  if (const auto& c = box.color ? box.color : page.color) t.color = style::Rgb{c->r, c->g, c->b};
  // The weight has to be settled before the family, because the face matching below selects by
  // t.font_weight.
  if (const auto& w = box.font_weight ? box.font_weight : page.font_weight) t.font_weight = *w;
  if (const auto& f = box.font_family ? box.font_family : page.font_family) {
    // The family name stays in place when there is no stylesheet context or no face matches.
    t.font_name = std::make_shared<const std::string>(*f);
    // An @font-face family: the face its rules select, as in the body.
    if (context.styles) {
      const uint16_t stretch = context.root_style ? context.root_style->font_stretch : uint16_t(1000);
      if (auto faces = style::match_font_faces(*context.styles, t.font_weight, stretch, css::FontStyle{}, *f))
        t.font_name = faces->front().name;
    }
  }
  return t;
}

layout::PageTemplate base_template(PageKind kind, std::string name, Pt w, Pt h, const PageMargins& margins) {
  layout::PageTemplate t;
  t.kind = static_cast<uint32_t>(kind);
  t.name = std::move(name);
  // Every template built in this file starts with exactly one frame, the page less its margins.
  t.frames.push_back(frame_of(w, h, margins));
  t.page_width = w;
  t.page_height = h;
  return t;
}

// A sequential template of the margin-table mode.
layout::PageTemplate sequential_template(std::string name, Pt w, Pt h, const PageMargins& margins,
                                         const css::PageStyle& generic) {
  // The page size and margins come from the caller, even if the generic style has a size of its
  // own. Footnote area, presentation, background and marks are what the style contributes.
  layout::PageTemplate t = base_template(PageKind::Sequential, std::move(name), w, h, margins);
  t.footnote_area = footnote_area_of(generic.footnote);
  const canvas::PagePresentation presentation = presentation_of(generic);
  t.presentation = presentation;
  if (generic.background_color)
    t = attach_page_background(std::move(t), w, h, background_bleed(presentation), rgba_of(*generic.background_color));
  return attach_page_marks(std::move(t), w, h, presentation);
}

}  // namespace

layout::PageTemplate attach_page_background(layout::PageTemplate tmpl, Pt page_width, Pt page_height, Pt bleed,
                                            const Rgba& color) {
  // This overwrites any start hook already present, so the background has to be attached before
  // the marks.
  tmpl.page_start_hook = make_painter<PageBackgroundPainter, paint_page_background>(
      PageBackgroundPainter{bleed, page_width, page_height, color});
  return tmpl;
}

layout::PageTemplate attach_page_marks(layout::PageTemplate tmpl, Pt page_width, Pt page_height,
                                       const canvas::PagePresentation& presentation) {
  // The template goes back with its start hook untouched, so a background attached earlier still
  // paints.
  if (!presentation.crop_marks && !presentation.cross_marks) return tmpl;
  // The marks painter takes the earlier start hook into itself before the new painter is stored in
  // its place. Without that hand-over the background painter would be lost.
  tmpl.page_start_hook = make_painter<PageMarksPainter, paint_page_marks>(
      PageMarksPainter{std::move(tmpl.page_start_hook), std::max(presentation.bleed, kMarkBleed), page_width,
                       page_height, presentation.crop_marks, presentation.cross_marks});
  return tmpl;
}

layout::PageTemplate attach_margin_box_painters(layout::PageTemplate tmpl, Pt page_width, Pt page_height,
                                                const PageMargins& margins, const css::PageStyle& style,
                                                const PageSetupContext& context) {
  for (const css::PageMarginBox& box : style.margin_boxes) {
    // A box without a position or with empty content gets no painter, even if it has a background
    // colour.
    if (!box.position || !box.content || box.content->empty()) continue;
    const MarginBoxRect rect = margin_box_rect(page_width, page_height, margins, *box.position, box.width);
    if (rect.width <= Pt::ZERO || rect.height <= Pt::ZERO) continue;
    MarginBoxPaintJob job;
    // The style is resolved now and stored in the job, so the painter has no need of the
    // stylesheet context later.
    job.text_style = margin_box_text_style(box, style, context, job.normal_line_height);
    // The hook built so far moves into this job before the job becomes the hook. The boxes thus
    // form a chain in which the last one listed is the outermost and the hook that came with the
    // template is the innermost.
    job.inner = std::move(tmpl.running_content_hook);
    job.rect = rect;
    job.kind = *box.position;
    job.content = *box.content;
    if (box.background_color) job.background = rgba_of(*box.background_color);
    // The rectangle already has a width at this point, so the job records separately that the
    // style did not set one.
    job.width_not_fixed = !box.width.has_value();
    job.page_width = page_width;
    job.page_height = page_height;
    job.margins = margins;
    job.fonts = context.fonts;
    tmpl.running_content_hook = make_painter<MarginBoxPaintJob, paint_margin_box>(std::move(job));
  }
  return tmpl;
}

layout::PageTemplate build_page_template(PageKind kind, std::string name, Pt page_width, Pt page_height,
                                         const PageMargins& margins, const css::PageStyle& style,
                                         const PageSetupContext& context) {
  // A size in the style replaces both of the caller's dimensions. Everything below uses w and h,
  // including the margins resolved against them.
  const Pt w = style.size ? style.size->first : page_width;
  const Pt h = style.size ? style.size->second : page_height;
  PageMargins m = margins;
  // The caller's margins serve as the base for the resolver, and they stay in force when it
  // returns nothing.
  if (auto resolved = style::resolve_page_margins(style, as_array(margins), w, h))
    m = PageMargins{(*resolved)[0], (*resolved)[1], (*resolved)[2], (*resolved)[3]};
  layout::PageTemplate t = base_template(kind, std::move(name), w, h, m);
  t.counter_reset = style.counter_reset;
  t.counter_increment = style.counter_increment;
  t.footnote_area = footnote_area_of(style.footnote);
  const canvas::PagePresentation presentation = presentation_of(style);
  t.presentation = presentation;
  if (style.background_color)
    t = attach_page_background(std::move(t), w, h, background_bleed(presentation), rgba_of(*style.background_color));
  // The marks come after the background because their painter wraps the start hook that the
  // background has set.
  t = attach_page_marks(std::move(t), w, h, presentation);
  return attach_margin_box_painters(std::move(t), w, h, m, style, context);
}

layout::PageTemplate build_named_page_template(PageKind kind, std::string name, uint64_t page_key, Pt page_width,
                                               Pt page_height, const PageMargins& margins,
                                               const css::PageStyle& style, const PageSetupContext& context) {
  layout::PageTemplate t =
      build_page_template(kind, std::move(name), page_width, page_height, margins, style, context);
  // The key is the name's hash from the rule set. It is the same for all six templates of one
  // named page.
  t.page_name = page_key;
  return t;
}

std::vector<layout::PageTemplate> select_page_rules(Pt page_width, Pt page_height, const PageMargins& margins,
                                                    const PerPageMargins& per_page, const css::PageRuleSet& rules,
                                                    const PageSetupContext& context) {
  // These are slots in a PageStyles array, and the unnamed and the named rules use the same
  // layout.
  enum { kAll = 0, kFirst = 1, kLeft = 2, kRight = 3, kBlank = 4 };
  const css::PageStyles& u = rules.unnamed;
  const css::PageStyle& generic = u[kAll];
  std::vector<layout::PageTemplate> out;

  if (!per_page.empty()) {
    // One template per keyed page, in page order, and one for the pages
    // between the keys (named by the page it is used on), so that a huge key
    // costs no more than a small one. Pages past the last key use its template.
    uint64_t keyed = 0, last = 0;
    for (const auto& [page, m] : per_page) {
      if (page == 0) continue;  // pages count from 1
      layout::PageTemplate t = sequential_template("Page" + std::to_string(page), page_width, page_height, m, generic);
      t.sequence_page = page;
      out.push_back(std::move(t));
      ++keyed;
      last = page;
    }
    // Map keys are unique and ascending, so the two numbers are equal only when every page from 1
    // to the last has a key. Keys 1 and 2 give 2 and 2, and no extra template. Keys 1 and 3 give 2
    // and 3, so page 2 needs the shared one.
    if (keyed < last) {
      layout::PageTemplate rest = sequential_template("Page", page_width, page_height, margins, generic);
      rest.numbered_name = true;
      out.push_back(std::move(rest));
    }
    return out;
  }

  if (!style::page_rules_need_page_kinds(rules)) {
    layout::PageTemplate t = base_template(PageKind::Sequential, "Page1", page_width, page_height, margins);
    t.footnote_area = footnote_area_of(generic.footnote);
    // This path attaches neither marks nor margin boxes, and the background stops at the page
    // edge.
    if (generic.background_color)
      t = attach_page_background(std::move(t), page_width, page_height, Pt::ZERO, rgba_of(*generic.background_color));
    out.push_back(std::move(t));
    return out;
  }

  using style::merge_page_styles;
  auto build = [&](PageKind kind, const char* name, const css::PageStyle& s) {
    out.push_back(build_page_template(kind, name, page_width, page_height, margins, s, context));
  };
  // Styles are merged from the general to the specific, and the results are reused below as bases
  // for the first, blank and named pages.
  const css::PageStyle left = merge_page_styles(generic, u[kLeft]);
  const css::PageStyle right = merge_page_styles(generic, u[kRight]);
  // Five unnamed kinds and the closing "Page" make six, and each named page adds six: two named
  // pages give 18.
  out.reserve(6 + 6 * rules.named.size());
  // The first page builds on the right-hand style, so rules for right pages reach it too.
  build(PageKind::First, "First", merge_page_styles(right, u[kFirst]));
  build(PageKind::Left, "Left", left);
  build(PageKind::Right, "Right", right);
  build(PageKind::BlankLeft, "BlankLeft", merge_page_styles(left, u[kBlank]));
  build(PageKind::BlankRight, "BlankRight", merge_page_styles(right, u[kBlank]));
  for (const css::NamedPageRules& named : rules.named) {
    const css::PageStyles& x = named.styles;
    const std::string base = "Named:" + named.name;
    auto build_named = [&](PageKind kind, const std::string& name, const css::PageStyle& s) {
      out.push_back(
          build_named_page_template(kind, name, named.name_hash, page_width, page_height, margins, s, context));
    };
    // The unnamed side rules come before the named page's own. For a left page the order is
    // generic, unnamed left, named, named left.
    const css::PageStyle left_x = merge_page_styles(merge_page_styles(left, x[kAll]), x[kLeft]);
    const css::PageStyle right_x = merge_page_styles(merge_page_styles(right, x[kAll]), x[kRight]);
    build_named(PageKind::NamedFirst, base + ":First", merge_page_styles(right_x, x[kFirst]));
    build_named(PageKind::NamedLeft, base + ":Left", left_x);
    build_named(PageKind::NamedRight, base + ":Right", right_x);
    // The blank styles cannot start from left_x or right_x, because the unnamed blank rules have
    // to be merged before any named ones. The order for a left page is generic, left, blank,
    // named, named left, named blank.
    const css::PageStyle blank_left = merge_page_styles(left, u[kBlank]);
    const css::PageStyle blank_right = merge_page_styles(right, u[kBlank]);
    build_named(PageKind::NamedBlankLeft, base + ":BlankLeft",
                merge_page_styles(merge_page_styles(merge_page_styles(blank_left, x[kAll]), x[kLeft]), x[kBlank]));
    build_named(PageKind::NamedBlankRight, base + ":BlankRight",
                merge_page_styles(merge_page_styles(merge_page_styles(blank_right, x[kAll]), x[kRight]), x[kBlank]));
    // This template carries no side, first or blank rules, just the generic style with the named
    // page's general one.
    build_named(PageKind::Named, base, merge_page_styles(generic, x[kAll]));
  }
  build(PageKind::Page, "Page", generic);
  return out;
}

}  // namespace miraloten::page
