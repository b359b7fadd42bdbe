// Test hooks for flex containers: a container of fixed-size boxes laid out
// and drawn, and the first flex or grid container of an HTML story placed,
// each item's rectangle back for comparison with other renderers' box trees.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "css/rules/stylesheet_walk.h"
#include "css/syntax/syntax.h"
#include "html/walk/story.h"
#include "layout/containers/container.h"
#include "layout/containers/wrappers.h"
#include "canvas/meta.h"
#include "layout/flex/flex.h"
#include "style/computed/style_context.h"

namespace {

using namespace miraloten;

struct Box final : layout::Flowable {
  size_t index = 0;
  Pt width, height;
  layout::FlowableBox clone_box() const override { return std::make_unique<Box>(*this); }
  layout::Size wrap(Pt w, Pt) const override { return {std::min(width, w), height}; }
  std::optional<Pt> intrinsic_width() const override { return width; }
  std::optional<Pt> min_content_width(Pt) const override { return width; }
  std::optional<Pt> max_content_width(Pt) const override { return width; }
  void draw(canvas::Canvas& c, Pt x, Pt y, Pt w, Pt h) const override {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%zu %lld %lld %lld %lld", index, (long long)x.to_milli(), (long long)y.to_milli(),
                  (long long)w.to_milli(), (long long)h.to_milli());
    c.meta("box", buf);
  }
  std::string_view type_name() const override { return "Box"; }
};

// The first flex flowable through tag wrappers and boxes.
const layout::FlexFlowable* find_flex(const layout::Flowable* f) {
  if (!f) return nullptr;
  if (const auto* flex = dynamic_cast<const layout::FlexFlowable*>(f)) return flex;
  if (const auto* meta = dynamic_cast<const layout::MetaFlowable*>(f)) return find_flex(meta->child.get());
  if (const auto* box = dynamic_cast<const layout::ContainerFlowable*>(f))
    for (const auto& k : box->children)
      if (const auto* found = find_flex(k.get())) return found;
  return nullptr;
}

Pt milli(double pt) { return Pt::from_milli(static_cast<int64_t>(pt * 1000 + (pt < 0 ? -0.5 : 0.5))); }

}  // namespace

extern "C" {

// `spec`: a first line "width gap justify align wrap column", then one line
// per box "basis grow shrink width height" (basis below 0: none), lengths in
// points. Answers one line per box in item order, "index x y width height"
// in milli-points, as drawn at (0, 0) under an unbounded height.
char* mqh_flex_layout(const char* spec, size_t* out_len) {
  std::istringstream in(spec);
  double width = 0, gap = 0;
  int justify = 0, align = 3, wrap = 0, column = 0;
  in >> width >> gap >> justify >> align >> wrap >> column;
  std::vector<layout::CompiledFlexItem> items;
  double basis, grow, shrink, w, h;
  while (in >> basis >> grow >> shrink >> w >> h) {
    auto box = std::make_unique<Box>();
    box->index = items.size();
    box->width = milli(w);
    box->height = milli(h);
    layout::CompiledFlexItem c;
    if (basis >= 0) c.basis = css::LengthValue::absolute(milli(basis));
    c.child = std::move(box);
    c.grow = static_cast<float>(grow);
    c.shrink = static_cast<float>(shrink);
    items.push_back(std::move(c));
  }
  auto flex = layout::FlexFlowable::make(std::move(items), column != 0, static_cast<uint8_t>(justify),
                                         static_cast<uint8_t>(align), 0, css::LengthValue::absolute(milli(gap)),
                                         wrap != 0, Pt::from_points(12), Pt::from_points(12));
  canvas::Canvas canvas(Pt::from_points(2000), Pt::from_points(2000));
  const Pt avail = milli(width);
  const layout::Size size = flex.wrap(avail, Pt::UNBOUNDED);
  flex.draw(canvas, Pt(), Pt(), avail, Pt::UNBOUNDED);
  std::vector<std::string> lines(flex.items.size());
  for (const auto& c : canvas.commands)
    if (const auto* m = std::get_if<canvas::cmd::Meta>(static_cast<const canvas::CommandVariant*>(&c))) {
      const size_t i = std::strtoull(m->value.c_str(), nullptr, 10);
      if (i < lines.size()) lines[i] = m->value;
    }
  std::string out = "height " + std::to_string(size.height.to_milli()) + "\n";
  for (const auto& l : lines) out += l + "\n";
  char* p = static_cast<char*>(std::malloc(out.size()));
  std::memcpy(p, out.data(), out.size());
  *out_len = out.size();
  return p;
}

}  // extern "C"


extern "C" {

// The first flex or grid container of an HTML story (the first flowable,
// a box holding it): each item's box as drawn at (0, 0) in `width` points
// under an unbounded height, one line per item in item order,
// "index x y width height" in milli-points. Empty without such a container.
char* mqh_flex_story_boxes(const char* html, const char* css, double width, size_t* out_len) {
  css::StyleCollection collection;
  const Pt page_w = Pt::from_points(2000), page_h = Pt::from_points(2000);
  css::walk_user_agent_stylesheet(collection, nullptr, page_w, page_h, true);
  if (auto rules = css::parse_stylesheet(css); rules.ok())
    css::walk_stylesheet(*rules, collection, css::WalkContext{}, nullptr, page_w, page_h, true);
  const style::StyleContext styles = style::make_style_context(std::move(collection), page_w, page_h, nullptr);
  const auto story = html::compile_story(html, styles, nullptr, nullptr, html::StoryOptions{});
  std::string out;
  const layout::FlexFlowable* flex = nullptr;
  for (const auto& f : story) {
    if (!flex) flex = find_flex(f.get());
  }
  if (flex) {
    auto entries = flex->placement(Pt(), Pt(), milli(width), Pt::UNBOUNDED);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    for (const auto& e : entries)
      out += std::to_string(e.index) + " " + std::to_string(e.x.to_milli()) + " " + std::to_string(e.y.to_milli()) +
             " " + std::to_string(e.width.to_milli()) + " " + std::to_string(e.height.to_milli()) + "\n";
  }
  char* p = static_cast<char*>(std::malloc(out.size() ? out.size() : 1));
  if (!out.empty()) std::memcpy(p, out.data(), out.size());
  *out_len = out.size();
  return p;
}

}  // extern "C"
