/*
 * Fits laid-out pages to their content areas after the fact, by rewriting their command lists.
 * Markers in each page give its size, its area and how far the content reaches; the widest
 * overflow sets one scale for the whole document. Content that passes the bottom or top of its
 * area is also copied onto the neighbouring page, clipped to that page's area. The order matters:
 * copies for the next page go in before scaling, so that they shrink with their host, while copies
 * for the previous page are appended after it and carry the scale themselves.
 */
#include "page/page_shrink.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "canvas/meta.h"
#include "canvas/packed.h"
#include "parallel/parallel.h"

namespace miraloten::page {

namespace {

namespace cmd = canvas::cmd;
using canvas::Command;

// Addition that stops at the limits of int64_t. Overflow needs two operands of the same sign, so
// the sign of b tells which limit was passed.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
// Here overflow with a negative b means the result was too large, the reverse of the addition.
int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

const cmd::Meta* meta_of(const Command& c) { return c.get_if<cmd::Meta>(); }

// Both numbers must be readable, or there is no size at all; the caller then tries an earlier
// marker.
std::optional<std::pair<int64_t, int64_t>> parse_size(std::string_view v) {
  const size_t comma = v.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto w = canvas::parse_marker_int(v.substr(0, comma));
  auto h = canvas::parse_marker_int(v.substr(comma + 1));
  if (!w || !h) return std::nullopt;
  return std::pair{*w, *h};
}

// Exactly four valid numbers (invalid pieces skipped), width and height
// positive as lengths.
std::optional<std::array<int64_t, 4>> parse_area(std::string_view v) {
  std::array<int64_t, 4> n{};
  size_t count = 0;
  size_t pos = 0;
  while (true) {
    const size_t comma = v.find(',', pos);
    const std::string_view piece = v.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    if (auto x = canvas::parse_marker_int(piece)) {
      // A fifth valid number rejects the whole value, whereas an unreadable piece is passed over
      // without using up a place.
      if (count == 4) return std::nullopt;
      n[count++] = *x;
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  if (count != 4 || Pt::from_milli(n[2]) <= Pt::ZERO || Pt::from_milli(n[3]) <= Pt::ZERO) return std::nullopt;
  return n;
}

Pt milli_pt(int64_t m) { return Pt::from_milli(m); }

// The shortest decimal text that reads back as the same float. No terminator is written, so the
// end pointer gives the length.
std::string float_text(float f) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  return std::string(buf, r.ptr);
}

void write_debug_line(const PageAreaInfo& p, float document_scale) {
  std::string line = "miraloten page shrink: page_width_milli=" + std::to_string(p.page_width_milli) +
                     " page_area=Rect { x: " + p.area_x.debug_string() + ", y: " + p.area_y.debug_string() +
                     ", width: " + p.area_width.debug_string() + ", height: " + p.area_height.debug_string() +
                     " } max_right_milli=" + std::to_string(p.max_right) + " local_scale=" + float_text(p.local_scale) +
                     " document_scale=" + float_text(document_scale) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Adds 250 milli-points to the height of rectangles drawn between the canvas background markers;
// the top edge stays. Depth is counted so that nested pairs work, and an end without a begin is
// ignored.
void grow_canvas_background_rects(std::vector<Command>& commands) {
  uint64_t depth = 0;
  for (Command& c : commands) {
    if (const auto* m = meta_of(c); m != nullptr && m->key == canvas::markers::HTML_CANVAS_BACKGROUND) {
      if (m->value == "begin") ++depth;
      if (m->value == "end" && depth > 0) --depth;
    } else if (auto* r = c.get_if<cmd::DrawRect>(); r != nullptr && depth > 0) {
      r->height = Pt::from_milli(sat_add(r->height.to_milli(), 250));
    }
  }
}

struct OverflowScope {
  std::string_view dom_path;
  size_t begin = 0, end = 0;
};

// The outermost element scopes of `source` whose painted bottom passes `bottom`.
std::vector<OverflowScope> overflowing_scopes(const std::vector<Command>& source, int64_t bottom) {
  // State of a scope that is still open: the lowest bottom reported directly in it, its path and
  // the index of its begin marker.
  struct Open {
    std::optional<int64_t> bottom;
    std::optional<std::string_view> dom_path;
    size_t begin;
  };
  std::vector<Open> stack;
  std::vector<OverflowScope> found;
  for (size_t i = 0; i < source.size(); ++i) {
    const cmd::Meta* m = meta_of(source[i]);
    if (m == nullptr) continue;
    if (m->key == canvas::markers::DIAG_SCOPE_BEGIN) {
      stack.push_back(Open{std::nullopt, std::nullopt, i});
    } else if (m->key == canvas::markers::OWNER_DOM_PATH) {
      // Markers belong to the innermost open scope. A later path in the same scope replaces the
      // earlier one.
      if (!stack.empty()) stack.back().dom_path = m->value;
    } else if (m->key == canvas::markers::HTML_SCROLLABLE_BOTTOM) {
      if (stack.empty()) continue;
      if (auto v = canvas::parse_marker_int(m->value)) {
        auto& b = stack.back().bottom;
        // The largest value counts: bottoms of 790000 and 812000 leave 812000, which passes a
        // limit of 800000. It is not handed on to the enclosing scope.
        b = b ? std::max(*b, *v) : *v;
      }
    } else if (m->key == canvas::markers::DIAG_SCOPE_END) {
      if (stack.empty()) continue;
      const Open s = stack.back();
      stack.pop_back();
      // A scope without a path is dropped, since nothing could match it to an element on the next
      // page. The range includes both markers, and the path is a view into `source`, which must
      // outlive the result.
      if (s.bottom && *s.bottom > bottom && s.dom_path) found.push_back(OverflowScope{*s.dom_path, s.begin, i});
    }
  }
  // Scopes are found in the order they end, inner ones first. Sorting by begin puts an outer scope
  // ahead of those inside it, which the next loop depends on.
  std::sort(found.begin(), found.end(), [](const OverflowScope& a, const OverflowScope& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  // Scopes nest or stand apart, so a scope inside a taken one lies inside
  // the last one taken.
  std::vector<OverflowScope> taken;
  for (const OverflowScope& s : found) {
    if (!taken.empty() && taken.back().begin <= s.begin && s.end <= taken.back().end) continue;
    taken.push_back(s);
  }
  return taken;
}

// The begin index of the scope that first names each DOM path.
std::unordered_map<std::string_view, size_t> scope_starts(const std::vector<Command>& working, size_t from) {
  std::unordered_map<std::string_view, size_t> starts;
  std::vector<size_t> stack;
  for (size_t i = from; i < working.size(); ++i) {
    const cmd::Meta* m = meta_of(working[i]);
    if (m == nullptr) continue;
    if (m->key == canvas::markers::DIAG_SCOPE_BEGIN) {
      stack.push_back(i);
    } else if (m->key == canvas::markers::DIAG_SCOPE_END) {
      if (!stack.empty()) stack.pop_back();
    } else if (m->key == canvas::markers::OWNER_DOM_PATH && !stack.empty()) {
      // The first scope to name a path keeps it; later ones do not replace the entry.
      starts.try_emplace(m->value, stack.back());
    }
  }
  return starts;
}

void append_clip(std::vector<Command>& out, const PageAreaInfo& a) {
  out.emplace_back(cmd::ClipRect{a.area_x, a.area_y, a.area_width, a.area_height});
}

// Copies of the parts of page i that overflow its area's bottom, inserted
// into the next page's content (its commands from `content_start` on) before
// the scope of the same element.
void continue_bottom(const std::vector<Command>& source, const PageAreaInfo& from, const PageAreaInfo& to,
                     std::vector<Command>& working, size_t content_start) {
  const int64_t bottom = sat_add(from.area_y.to_milli(), from.area_height.to_milli());
  const std::vector<OverflowScope> scopes = overflowing_scopes(source, bottom);
  if (scopes.empty()) return;
  const std::unordered_map<std::string_view, size_t> starts = scope_starts(working, content_start);
  const Pt dx = milli_pt(sat_sub(to.area_x.to_milli(), from.area_x.to_milli()));
  // The shift brings the bottom of the old area to the top of the new one. With an old bottom of
  // 750 and a new top of 40, dy is -710, and content at 760 appears at 50.
  const Pt dy = milli_pt(sat_sub(to.area_y.to_milli(), bottom));
  struct Insert {
    size_t at;
    std::vector<Command> block;
  };
  std::vector<Insert> inserts;
  for (const OverflowScope& s : scopes) {
    auto it = starts.find(s.dom_path);
    // An element that has no scope on the next page gets no continuation there.
    if (it == starts.end()) continue;
    std::vector<Command> stripped = canvas::strip_tags_and_meta(
        std::span<const Command>(source.data() + s.begin, s.end - s.begin + 1));
    if (stripped.empty()) continue;
    std::vector<Command> block;
    // Six commands surround the copy: save, clip, artifact begin, matrix, artifact end and
    // restore.
    block.reserve(stripped.size() + 6);
    block.emplace_back(cmd::SaveState{});
    // The clip comes before the matrix because the area is given in the coordinates of the
    // receiving page.
    append_clip(block, to);
    // The copy repeats content that already stands on its own page, so it is marked as an
    // artifact.
    block.emplace_back(cmd::BeginArtifact{});
    block.emplace_back(cmd::ConcatMatrix{1, 0, 0, 1, dx, dy});
    std::move(stripped.begin(), stripped.end(), std::back_inserter(block));
    block.emplace_back(cmd::EndMarkedContent{});
    block.emplace_back(cmd::RestoreState{});
    inserts.push_back(Insert{it->second, std::move(block)});
  }
  if (inserts.empty()) return;
  // Blocks for one element land in the order their scopes were taken.
  std::stable_sort(inserts.begin(), inserts.end(), [](const Insert& a, const Insert& b) { return a.at < b.at; });
  size_t extra = 0;
  for (const Insert& ins : inserts) extra += ins.block.size();
  std::vector<Command> merged;
  merged.reserve(working.size() + extra);
  size_t next = 0;  // indexes `working` as a whole, so the template part passes first
  // One pass builds the new list. For inserts at 5 and 9 it takes commands 0 to 4, the first
  // block, commands 5 to 8, the second block and then the rest. Two inserts at the same index
  // simply follow each other. The paths in the lookup table are no longer needed here, so the
  // commands may be moved.
  for (Insert& ins : inserts) {
    std::move(working.begin() + static_cast<ptrdiff_t>(next), working.begin() + static_cast<ptrdiff_t>(ins.at),
              std::back_inserter(merged));
    next = ins.at;
    std::move(ins.block.begin(), ins.block.end(), std::back_inserter(merged));
  }
  std::move(working.begin() + static_cast<ptrdiff_t>(next), working.end(), std::back_inserter(merged));
  working = std::move(merged);
}

// Page k's content, drawn again below the bottom of page k-1's area.
void continue_top(const std::vector<Command>& source, const PageAreaInfo& page, uint64_t page_number,
                  const PageAreaInfo& previous, float s, std::vector<Command>& out) {
  std::vector<Command> stripped = canvas::strip_tags_and_meta(source);
  if (stripped.empty()) return;
  out.emplace_back(cmd::SaveState{});
  append_clip(out, previous);
  // Lines up the left edges after scaling: with both areas at x 40 and s 0.5, tx is 20, and 40 *
  // 0.5 + 20 is 40 again.
  const Pt tx = milli_pt(sat_sub(previous.area_x.to_milli(), page.area_x.mul_f32(s).to_milli()));
  const int64_t prev_bottom = sat_add(previous.area_y.to_milli(), previous.area_height.to_milli());
  // The scaled top of this page's area lands 250 milli-points below the previous area's bottom,
  // outside the clip. Only what rises further than that above the top becomes visible.
  const Pt ty = milli_pt(sat_add(sat_sub(prev_bottom, page.area_y.mul_f32(s).to_milli()), 250));
  out.emplace_back(cmd::BeginArtifact{});
  // Pages of equal size can share a coordinate system, so a matrix is enough; otherwise the
  // content is wrapped in a form that has its own page size.
  if (page.page_width == previous.page_width && page.page_height == previous.page_height) {
    const Pt h = page.page_height;
    // The height lost to scaling enters the vertical offset: for ty 100, h 800 and s 0.5, f is 100
    // + 400 - 800 = -300. At s 1 it is just ty.
    const Pt f = milli_pt(sat_sub(sat_add(ty.to_milli(), h.mul_f32(s).to_milli()), h.to_milli()));
    out.emplace_back(cmd::ConcatMatrix{s, 0, 0, s, tx, f});
    std::move(stripped.begin(), stripped.end(), std::back_inserter(out));
  } else {
    // The page number keeps the names apart, as each page is continued upwards at most once.
    std::string id = "html-fragment-overflow:" + std::to_string(page_number);
    out.emplace_back(cmd::DefineIsolatedForm{id, page.page_width, page.page_height, std::move(stripped)});
    out.emplace_back(
        cmd::DrawForm{tx, ty, page.page_width.mul_f32(s), page.page_height.mul_f32(s), std::move(id)});
  }
  out.emplace_back(cmd::EndMarkedContent{});
  out.emplace_back(cmd::RestoreState{});
}

}  // namespace

// Reads a page's measurements from its markers. For the size the last readable marker wins, with
// the given defaults when there is none; for the area and the template it is the first.
PageAreaInfo page_area_info(const canvas::Page& page, Pt default_width, Pt default_height) {
  PageAreaInfo info;
  // Only markers are read: of a packed page, only they are unpacked.
  std::vector<Command> markers;
  std::vector<size_t> positions;
  static constexpr std::string_view kKeys[] = {canvas::markers::PAGE_SIZE,
                                               canvas::markers::HTML_PAGE_AREA,
                                               canvas::markers::PAGE_TEMPLATE,
                                               canvas::markers::HTML_SCROLLABLE_TOP,
                                               canvas::markers::HTML_SCROLLABLE_RIGHT,
                                               canvas::markers::HTML_SCROLLABLE_BOTTOM};
  const std::span<const Command> cs = canvas::page_markers(page, kKeys, markers, positions);
  int64_t w = default_width.to_milli(), h = default_height.to_milli();
  for (size_t i = cs.size(); i-- > 0;) {
    const cmd::Meta* m = meta_of(cs[i]);
    if (m == nullptr || m->key != canvas::markers::PAGE_SIZE) continue;
    if (auto size = parse_size(m->value)) {
      std::tie(w, h) = *size;
      break;
    }
  }
  info.page_width_milli = w;
  info.page_width = milli_pt(w);
  info.page_height = milli_pt(h);

  // Without a usable area marker the whole page is the area.
  int64_t ax = 0, ay = 0, aw = w, ah = h;
  bool have_area = false, have_template = false;
  for (size_t i = 0; i < cs.size() && !(have_area && have_template); ++i) {
    const cmd::Meta* m = meta_of(cs[i]);
    if (m == nullptr) continue;
    if (!have_area && m->key == canvas::markers::HTML_PAGE_AREA) {
      if (auto a = parse_area(m->value)) {
        ax = (*a)[0], ay = (*a)[1], aw = (*a)[2], ah = (*a)[3];
        have_area = true;
      }
    } else if (!have_template && m->key == canvas::markers::PAGE_TEMPLATE) {
      // Content begins just after the template marker. An empty `positions` means that `i` already
      // is the index in the page; otherwise it translates the index among the markers.
      info.template_end = (positions.empty() ? i : positions[i]) + 1;
      have_template = true;
    }
  }
  info.area_x = milli_pt(ax);
  info.area_y = milli_pt(ay);
  info.area_width = milli_pt(aw);
  info.area_height = milli_pt(ah);

  const int64_t x_milli = info.area_x.to_milli();
  const int64_t right_edge = sat_add(x_milli, info.area_width.to_milli());
  // Starting from the area's own right edge makes content that fits count as no overflow.
  info.max_right = right_edge;
  canvas::max_scrollable_right(cs, info.max_right);
  canvas::min_scrollable_top(cs, info.scroll_top);
  canvas::max_scrollable_bottom(cs, info.scroll_bottom);

  const int64_t span = sat_sub(info.max_right, x_milli);
  // The scale is the area's width over the width the content needs: an area at x 50, 500 wide,
  // with content reaching 675 gives 500 / 625 = 0.8.
  if (w > 0 && span > 0 && info.max_right > right_edge)
    info.local_scale = static_cast<float>(double(info.area_width.to_milli()) / double(span));
  return info;
}

bool needs_shrink(const PageAreaInfo& p) {
  return std::isfinite(p.local_scale) && p.local_scale > 0 && p.local_scale < 1;
}

// Content that ends exactly at the bottom edge does not overflow, nor does a page without a
// reported bottom.
bool overflows_bottom(const PageAreaInfo& p) {
  return p.scroll_bottom && *p.scroll_bottom > sat_add(p.area_y.to_milli(), p.area_height.to_milli());
}

bool overflows_top(const PageAreaInfo& p) { return p.scroll_top && *p.scroll_top < p.area_y.to_milli(); }

// Works in a fixed order: measure all pages, decide, unpack, copy the sources, continue downwards,
// scale, and last continue upwards. The measurements are taken once and describe the layout before
// any change.
void paginate_page_templates(canvas::Document& document) {
  std::vector<canvas::Page>& pages = document.pages;
  if (pages.empty()) return;
  std::vector<PageAreaInfo> info;
  info.reserve(pages.size());
  for (const canvas::Page& p : pages)
    info.push_back(page_area_info(p, document.page_size.width, document.page_size.height));

  float s = 1.0f;
  // The smallest page scale applies to every page, so text keeps one size throughout: pages at 0.8
  // and 0.5 are all drawn at 0.5.
  for (const PageAreaInfo& p : info)
    if (std::isfinite(p.local_scale) && p.local_scale > 0) s = std::min(s, p.local_scale);
  const bool shrink = s >= 0 && s < 1;

  const bool multi = pages.size() > 1;
  // The last page has no next one to continue on, and the first, below, has no previous one.
  auto bottom_overflows = [&](size_t i) { return multi && i + 1 < pages.size() && overflows_bottom(info[i]); };
  auto top_overflows = [&](size_t k) { return multi && k > 0 && overflows_top(info[k]); };
  bool overflow = false;
  for (size_t i = 0; i < pages.size() && !overflow; ++i) overflow = bottom_overflows(i) || top_overflows(i);
  // Leaving here keeps packed pages packed and the document unchanged.
  if (!shrink && !overflow) return;
  // The pages change: packed ones are unpacked.
  canvas::unpack_pages(pages);

  if (shrink)
    for (canvas::Page& p : pages) grow_canvas_background_rects(p.commands);

  // Continuations copy from the content as laid out: the pages they copy
  // from keep a source copy, taken before any block is inserted. Every page's
  // content is its working copy, changed in place.
  std::vector<std::vector<Command>> source(pages.size());
  // Held to the list's length. Blocks are inserted at or after this index, so it stays right when
  // the list grows.
  auto content_start = [&](size_t i) { return std::min(info[i].template_end, pages[i].commands.size()); };
  for (size_t i = 0; i < pages.size(); ++i) {
    if (!bottom_overflows(i) && !top_overflows(i)) continue;
    const auto& cs = pages[i].commands;
    // The copy leaves out the template part, so page furniture painted there is not repeated on a
    // neighbour.
    source[i].assign(cs.begin() + static_cast<ptrdiff_t>(content_start(i)), cs.end());
  }

  for (size_t i = 0; i + 1 < pages.size(); ++i)
    if (bottom_overflows(i)) continue_bottom(source[i], info[i], info[i + 1], pages[i + 1].commands, content_start(i + 1));

  if (shrink) {
    const bool debug = parallel::page_shrink_debug_enabled();
    for (size_t i = 0; i < pages.size(); ++i) {
      auto& cs = pages[i].commands;
      const PageAreaInfo& a = info[i];
      if (debug) write_debug_line(a, s);
      // When the condition holds, the clip's top moves down one milli-point and its bottom stays,
      // matching the canvas background rectangle.
      const Pt e = a.area_y > Pt::ZERO && a.area_height.raw() > 4294967 ? Pt::from_milli(1) : Pt::ZERO;
      // The clip is set at full size before the scale. The pair of origin commands then scales
      // about the area's top left corner: with the area at x 50 and s 0.8, a right edge at 675
      // lands on 50 + 0.8 * 625 = 550, the edge of a 500 wide area.
      const Command prefix[] = {cmd::SaveState{},
                                cmd::ClipRect{a.area_x, a.area_y + e, a.area_width, a.area_height - e},
                                cmd::CssTransformOrigin{a.area_x, a.area_y, false}, cmd::Scale{s, s},
                                cmd::CssTransformOrigin{a.area_x, a.area_y, true}};
      cs.reserve(cs.size() + 6);
      // Inserted after the template part, which therefore keeps its full size.
      cs.insert(cs.begin() + static_cast<ptrdiff_t>(content_start(i)), std::begin(prefix), std::end(prefix));
      // Ends the scaling, so the blocks appended next are drawn in plain page coordinates.
      cs.emplace_back(cmd::RestoreState{});
    }
  }

  for (size_t k = 1; k < pages.size(); ++k)
    if (top_overflows(k)) continue_top(source[k], info[k], k + 1, info[k - 1], s, pages[k - 1].commands);
}

}  // namespace miraloten::page
