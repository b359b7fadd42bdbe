// Test flowables for the layout tests: a block of fixed-height lines that
// can split, with settable classification answers, and helpers that read
// the records pagination leaves in the pages.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "canvas/canvas.h"
#include "canvas/meta.h"
#include "layout/core/flowable.h"
#include "layout/core/pages.h"

namespace miraloten::layout::testing {

// Points to milli-points, truncated.
inline Pt pt_truncated(double v) { return Pt::from_milli(static_cast<int64_t>(v * 1000)); }

// `height` high; with `line` set it splits into whole lines that fit.
struct FakeBlock final : Flowable {
  // The height before any split; `split` hands it out between the two parts without loss.
  Pt height;
  Pt line;  // zero: cannot split
  Pt width;  // zero: the available width
  BreakHints hints;
  bool replaced = false;
  bool fixed = false;
  bool out_of_flow = false;
  int32_t z = 0;
  std::vector<FootnoteRequest> notes;
  std::string label = "block";
  // Counted atomically: threaded tests measure one fake from several threads.
  struct WrapCount {
    // Mutable because `wrap` is const and still has to count.
    mutable std::atomic<int> n{0};
    WrapCount() = default;
    // An atomic cannot be copied, so this is what lets FakeBlock be copied by `clone_box` and
    // `split`. The copy takes over the count so far and then counts on its own: wrapping a clone
    // does not show in the original.
    WrapCount(const WrapCount& o) : n(o.n.load(std::memory_order_relaxed)) {}
    WrapCount& operator=(const WrapCount& o) {
      n.store(o.n.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return *this;
    }
    // Relaxed order is enough for a bare tally, as no other data is published through it.
    void operator++() const { n.fetch_add(1, std::memory_order_relaxed); }
    operator int() const { return n.load(std::memory_order_relaxed); }
  };
  WrapCount wraps;

  FlowableBox clone_box() const override { return std::make_unique<FakeBlock>(*this); }
  Size wrap(Pt w, Pt) const override {
    ++wraps;
    return {width == Pt::ZERO ? w : width, height};
  }
  SplitPair split(Pt, Pt h) const override {
    if (line <= Pt::ZERO) return std::nullopt;
    // Integer division drops the part line. With `height` 50 and `line` 20, a height of 45 gives
    // two lines, so the parts are 40 and 10; a height of 60 gives three lines, 60 >= 50, and the
    // block is left whole.
    const int64_t lines = h.to_milli() / line.to_milli();
    if (lines <= 0 || Pt::from_milli(lines * line.to_milli()) >= height) return std::nullopt;
    auto first = std::make_unique<FakeBlock>(*this);
    auto rest = std::make_unique<FakeBlock>(*this);
    first->height = Pt::from_milli(lines * line.to_milli());
    rest->height = height - first->height;
    // The notes stay with the first part alone; both parts start as full copies, so without this
    // each footnote would be asked for twice.
    rest->notes.clear();
    return FlowablePair{std::move(first), std::move(rest)};
  }
  void draw(Canvas& c, Pt x, Pt y, Pt w, Pt h) const override {
    c.meta("fake", label + "@" + std::to_string(x.to_milli()) + "," + std::to_string(y.to_milli()) + "," +
                       std::to_string(w.to_milli()) + "," + std::to_string(h.to_milli()));
  }
  std::vector<FootnoteRequest> footnotes() const override { return notes; }
  bool is_replaced() const override { return replaced; }
  bool is_fixed_position() const override { return fixed; }
  // A fixed block counts as out of flow even when only `fixed` is set.
  bool is_out_of_flow() const override { return out_of_flow || fixed; }
  int32_t z_index() const override { return z; }
  BreakHints break_hints() const override { return hints; }
  std::string_view type_name() const override { return "FakeBlock"; }
};

// With `line` left at 0 the block never splits, as `split` refuses a line height of zero.
inline std::unique_ptr<FakeBlock> block(double h, double line = 0, std::string label = "block") {
  auto b = std::make_unique<FakeBlock>();
  b->height = pt_truncated(h);
  b->line = pt_truncated(line);
  b->label = std::move(label);
  return b;
}

inline FootnoteRequest note(double body_height, std::optional<double> max_height = std::nullopt) {
  FootnoteRequest r;
  // The label makes the body's draw records start with "note@", apart from those of ordinary
  // blocks.
  r.body = block(body_height, 0, "note");
  if (max_height) r.max_height = pt_truncated(*max_height);
  return r;
}

inline PageTemplate page_template(uint32_t kind, std::string name, std::vector<Rect> frames, double w = 200,
                                  double h = 300) {
  PageTemplate t;
  t.kind = kind;
  t.name = std::move(name);
  t.frames = std::move(frames);
  t.page_width = pt_truncated(w);
  t.page_height = pt_truncated(h);
  return t;
}

inline Rect rect(double x, double y, double w, double h) { return Rect{pt_truncated(x), pt_truncated(y), pt_truncated(w), pt_truncated(h)}; }

// Values of the Meta commands with `key`, page by page.
inline std::vector<std::vector<std::string>> metas(const canvas::Document& doc, std::string_view key) {
  std::vector<std::vector<std::string>> out;
  for (const canvas::Page& p : doc.pages) {
    // Added before the commands are read, so a page without a match still has an empty list and
    // the index stays the page index.
    auto& page = out.emplace_back();
    for (const canvas::Command& c : p.commands)
      if (const auto* m = std::get_if<canvas::cmd::Meta>(static_cast<const canvas::CommandVariant*>(&c)))
        if (m->key == key) page.push_back(m->value);
  }
  return out;
}

// One field of an event record ("" when absent).
inline std::string field(std::string_view record, std::string_view key) {
  size_t pos = 0;
  // The bound includes `size()`, where `substr` is still valid and gives an empty field; after the
  // last field `pos` is `size() + 1` and the loop ends. For "a=1|b=2" and key "b", the first field
  // ends at 3, `pos` becomes 4, and "2" is returned.
  while (pos <= record.size()) {
    size_t end = record.find('|', pos);
    if (end == std::string_view::npos) end = record.size();
    std::string_view f = record.substr(pos, end - pos);
    // Only the first '=' parts key from value, so "k=a=b" gives "a=b". A field without '=' is
    // passed over, and the first field with the key wins.
    const size_t eq = f.find('=');
    if (eq != std::string_view::npos && f.substr(0, eq) == key) return std::string(f.substr(eq + 1));
    pos = end + 1;
  }
  return {};
}

}  // namespace miraloten::layout::testing
