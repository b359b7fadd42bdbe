#include "html/walk/story.h"

#include <algorithm>
#include <bit>
#include <array>
#include <chrono>
#include <cmath>
#include <unordered_map>

#include "core/fnv.h"
#include "css/syntax/element_info.h"
#include "css/syntax/matcher.h"
#include "diag/debug_log.h"
#include "diag/timing.h"
#include "html/blocks/list_marker.h"
#include "html/text/paragraph_builder.h"
#include "html/walk/element_style.h"
#include "html/walk/story_walk.h"
#include "html/walk/table_semantics.h"
#include "html/text/generated_content.h"
#include "html/text/inline_assembly.h"
#include "html/walk/text_prep.h"
#include "layout/containers/container.h"
#include "layout/text/inline_context.h"
#include "layout/text/line_box.h"
#include "layout/text/paragraph.h"
#include "layout/text/text_routines.h"
#include "layout/core/shared_flowable.h"
#include "layout/core/simple_flowables.h"
#include "layout/containers/wrappers.h"
#include "markup/html_parser.h"
#include "style/cascade/compute.h"
#include "style/cascade/rendered_text.h"
#include "style/computed/text_style.h"

namespace miraloten::html {

namespace {

using Clock = std::chrono::steady_clock;


bool is_space_char(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Whether any rule names ::before / ::after: without one no pseudo style is
// looked up.
void scan_pseudo_rules(const style::StyleContext& styles, CompileContext& ctx) {
  ctx.before_rules = ctx.after_rules = ctx.first_letter_rules = false;
  for (const auto* list : {&styles.normal_rules(), &styles.important_rules()}) {
    for (const style::StyleRule& rule : *list) {
      for (const css::CompoundSelector& c : rule.selector->compounds) {
        const uint8_t kind = style::first_content_kind(c);
        if (kind == 255) continue;
        ctx.before_rules = ctx.before_rules || kind == uint8_t(css::PseudoTarget::Before);
        ctx.after_rules = ctx.after_rules || kind == uint8_t(css::PseudoTarget::After);
        ctx.first_letter_rules = ctx.first_letter_rules || kind == uint8_t(css::PseudoTarget::FirstLetter);
        break;
      }
    }
  }
}

}  // namespace

namespace walk {

namespace {
thread_local uint64_t t_rebuilt_records = 0;
}

// The text of a pseudo-element's content (::marker's among them), counters
// and quotes evaluated against `ctx`; images and leaders give no text.
std::optional<std::string> content_text(CompileContext& ctx, const style::ComputedStyle& pseudo) {
  const std::optional<std::vector<ContentPiece>> pieces = evaluate_content_value(pseudo, ctx);
  if (!pieces) return std::nullopt;
  std::string out;
  for (const ContentPiece& p : *pieces)
    if (p.kind == ContentPiece::Kind::Text && p.text) out += *p.text;
  return out;
}

bool is_inline_display(css::DisplayValue d) {
  return d == css::DisplayValue::Inline || d == css::DisplayValue::InlineBlock ||
         d == css::DisplayValue::InlineTable || d == css::DisplayValue::InlineListItem;
}

bool is_inline_level(css::DisplayValue d) {
  return d == css::DisplayValue::Inline || d == css::DisplayValue::InlineBlock ||
         d == css::DisplayValue::InlineTable || d == css::DisplayValue::InlineFlex ||
         d == css::DisplayValue::InlineGrid;
}

bool never_rendered(std::string_view name) {
  // noscript, noembed and noframes: see cascade_element_style.
  return name == "head" || name == "script" || name == "style" || name == "title" || name == "meta" ||
         name == "link" || name == "template" || name == "noscript" || name == "noembed" || name == "noframes";
}

bool is_list_item_display(css::DisplayValue d) {
  return d == css::DisplayValue::ListItem || d == css::DisplayValue::InlineListItem;
}

std::string normalised_text_content(const markup::DomNode& node) {
  std::string raw;
  std::vector<const markup::DomNode*> stack{&node};
  while (!stack.empty()) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    if (n->is_text()) {
      raw += n->text();
      continue;
    }
    const auto& children = n->child_nodes();
    for (size_t i = children.size(); i-- > 0;) stack.push_back(children[i].get());
  }
  return collapse_white_space(raw, 0, true);
}

const markup::DomNode* find_first_element(const markup::DomNode& root, std::string_view name) {
  std::vector<const markup::DomNode*> stack{&root};
  while (!stack.empty()) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    if (n->is_element() && n->local_name() == name) return n;
    const auto& children = n->child_nodes();
    for (size_t i = children.size(); i-- > 0;) stack.push_back(children[i].get());
  }
  return nullptr;
}

std::shared_ptr<const std::string> role_text(std::string_view name) {
  static const auto* table = [] {
    auto* t = new std::unordered_map<std::string_view, std::shared_ptr<const std::string>>();
    for (const char* r : {"Span", "P", "LI", "Lbl", "LBody", "L", "Figure", "Caption", "BlockQuote", "Table", "TR",
                          "TD", "TH", "H1", "H2", "H3", "H4", "H5", "H6", "Code", "Div"}) {
      auto text = std::make_shared<const std::string>(r);
      t->emplace(*text, text);
    }
    return t;
  }();
  if (const auto it = table->find(name); it != table->end()) return it->second;
  return std::make_shared<const std::string>(name);
}

const css::ElementInfo& element_record(const CompileContext& ctx, const markup::DomNode& el,
                                       std::optional<css::ElementInfo>& scratch) {
  if (ctx.element_infos) {
    RecordStore* store = ctx.record_store && ctx.record_store->tree == ctx.element_infos ? ctx.record_store : nullptr;
    if (const std::optional<size_t> at = store ? store->slot_of(el) : ctx.element_infos->find(&el)) {
      if (!store || !store->is_lent(*at)) {
        if (ctx.element_infos->nodes.live(*at)) return ctx.element_infos->nodes[*at].element;
        ++t_rebuilt_records;
        return scratch.emplace(css::build_element_info(el, false));  // released: no relational facts
      }
      return scratch.emplace(css::build_element_info(el, store->relational));
    }
  }
  return scratch.emplace(css::build_element_info(el, false));
}

const css::ElementInfo& look_ahead_record(const CompileContext& ctx, const markup::DomNode& el,
                                          std::optional<css::ElementInfo>& scratch) {
  RecordStore* store = ctx.record_store;
  if (store && store->tree == ctx.element_infos && store->tree->lazy && !store->tree->find(&el) &&
      css::unkept_element_record(*store->tree, el, scratch))
    return *scratch;
  return element_record(ctx, el, scratch);
}

css::ElementInfo element_info_of(const CompileContext& ctx, const markup::DomNode& el) {
  std::optional<css::ElementInfo> scratch;
  const css::ElementInfo& record = element_record(ctx, el, scratch);
  return scratch ? std::move(*scratch) : record;
}

std::optional<size_t> RecordStore::slot_of(const markup::DomNode& el, bool build) {
  const size_t next = last_slot + 1;
  if (next < tree->sources.size() && tree->sources[next] == &el) return last_slot = next;
  const std::optional<size_t> at = build && tree->lazy ? css::lazy_element_record(*tree, el) : tree->find(&el);
  if (at) last_slot = *at;
  return at;
}

css::ElementInfo& borrow_element_record(CompileContext& ctx, const markup::DomNode& el, size_t& slot,
                                        std::optional<css::ElementInfo>& own) {
  slot = SIZE_MAX;
  RecordStore* store = ctx.record_store;
  if (!store || ctx.element_infos != store->tree) return own.emplace(element_info_of(ctx, el));
  const std::optional<size_t> at = store->slot_of(el);
  if (!at) return own.emplace(css::build_element_info(el, false));
  if (store->is_lent(*at)) return own.emplace(css::build_element_info(el, store->relational));
  if (!store->tree->nodes.live(*at)) {
    ++t_rebuilt_records;
    return own.emplace(css::build_element_info(el, false));
  }
  slot = *at;
  store->set_lent(slot, true);
  store->open.push_back(&el);
  return store->tree->nodes[slot].element;
}

bool RecordStore::lends_below(const markup::DomNode& node) const {
  if (open.empty() || open.back() == &node) return false;
  // The open compiles nest: the innermost lies below every other one.
  if (std::find(open.begin(), open.end(), &node) != open.end()) return true;
  for (markup::DomNodeRef p = open.back()->parent(); p; p = p->parent())
    if (p.get() == &node) return true;
  return false;
}

void return_element_record(CompileContext& ctx, size_t slot) {
  RecordStore* store = ctx.record_store;
  if (slot == SIZE_MAX || !store) return;
  // The tree's records carry no container facts: the compile filled them.
  css::ElementInfo& record = store->tree->nodes[slot].element;
  record.container = nullptr;
  store->set_lent(slot, false);
  store->open.pop_back();
  store->last_slot = slot;
}

void release_element_records(CompileContext& ctx, const markup::DomNode& node) {
  RecordStore* store = ctx.record_store;
  if (!store || store->relational || ctx.element_infos != store->tree) return;
  std::vector<const markup::DomNode*>& todo = store->todo;
  todo.assign(1, &node);
  while (!todo.empty()) {
    const markup::DomNode& n = *todo.back();
    todo.pop_back();
    const std::optional<size_t> at = store->slot_of(n, false);
    // A released record's subtree went with it; a lent one is still open.
    if (!at || !store->tree->nodes.live(*at) || store->is_lent(*at)) continue;
    store->tree->release(*at);
    for (const auto& child : n.child_nodes())
      if (child->is_element()) todo.push_back(child.get());
  }
}

uint64_t rebuilt_element_records() { return t_rebuilt_records; }

bool RecordStore::subtree_holds_id(const markup::DomNode& node) {
  id_walk.assign(1, &node);
  bool found = false;
  while (!id_walk.empty() && !found) {
    const markup::DomNode& n = *id_walk.back();
    id_walk.pop_back();
    if (!n.is_element()) continue;
    found = holds_id.count(&n) || markup::get_attribute(n.attributes(), "id").has_value();
    for (const auto& child : n.child_nodes())
      if (child->is_element()) id_walk.push_back(child.get());
  }
  id_walk.clear();
  if (found) holds_id.insert(&node);
  return found;
}

void release_children_when_compiled(CompileContext& ctx, const markup::DomNode& node) {
  if (ctx.record_store && ctx.record_store->release_dom) ctx.record_store->release_parent = &node;
}

void release_compiled_row(CompileContext& ctx, const markup::DomNode& row) {
  RecordStore* store = ctx.record_store;
  if (!store || !store->release_dom || store->keep_dom != 1 || ctx.element_infos != store->tree) return;
  const markup::DomNodeRef parent = row.parent();
  if (!parent) return;
  std::vector<markup::DomNodeRef>& children = parent->mutable_children();
  if (store->row_parent != parent.get()) {
    store->row_parent = parent.get();
    store->row_slot = 0;
  }
  for (size_t i = store->row_slot; i < children.size(); ++i) {
    if (children[i].get() != &row) continue;
    store->row_slot = i + 1;
    if (store->subtree_holds_id(row)) return;
    if (ctx.style_cache) ctx.style_cache->forget(row);
    children[i] = markup::DomNode::released_stand_in();
    return;
  }
}

KeepDomSubtree::KeepDomSubtree(CompileContext& ctx, bool keep) {
  if (!keep || !ctx.record_store || !ctx.record_store->release_dom) return;
  store = ctx.record_store;
  ++store->keep_dom;
}

namespace {

// Whether the children of `parent` go as they are compiled; asked once, as
// the children compile starts.
bool takes_release_permit(CompileContext& ctx, const markup::DomNode& parent) {
  RecordStore* store = ctx.record_store;
  if (!store || !store->release_parent) return false;
  const bool mine = store->release_parent == &parent;
  store->release_parent = nullptr;
  return mine && store->keep_dom == 0 && ctx.element_infos == store->tree;
}

// The compiled element child at `i` goes with its subtree: the slot takes
// the shared stand-in, so that the child list keeps its length.
void release_compiled_child(CompileContext& ctx, const markup::DomNode& parent, size_t i) {
  const markup::DomNode& child = *parent.child_nodes()[i];
  if (!child.is_element() || ctx.record_store->subtree_holds_id(child)) return;
  if (ctx.style_cache) ctx.style_cache->forget(child);
  // The document was handed over (StoryOptions::release_compiled_dom): the
  // nodes are not const, only the compile's view of them is.
  const_cast<markup::DomNode&>(parent).mutable_children()[i] = markup::DomNode::released_stand_in();
}

}  // namespace

InlineAlign resolve_vertical_align(const style::ComputedStyle& style, Pt font_size) {
  const auto& va = style.vertical_align;
  if (!va.keyword) return {};  // lengths move the baseline in the inline formatting context
  using K = css::VerticalAlignKeyword;
  switch (*va.keyword) {
    case K::Sub: return {1, vertical_align_shift(font_size, 5)};
    case K::Super: return {1, Pt::sub(Pt::ZERO, vertical_align_shift(font_size, 3))};
    case K::Top: return {2, Pt::ZERO};
    case K::TextTop: return {3, Pt::ZERO};
    case K::Middle: return {4, Pt::ZERO};
    case K::TextBottom: return {5, Pt::ZERO};
    case K::Bottom: return {6, Pt::ZERO};
    default: return {};
  }
}

layout::InlineVerticalAlign to_layout_align(InlineAlign a) {
  layout::InlineVerticalAlign out;
  out.kind = static_cast<layout::InlineAlignKind>(a.kind <= 6 ? a.kind : 0);
  out.shift = a.shift;
  return out;
}

layout::FlowableBox make_paragraph(const style::ComputedStyle& style, std::string text,
                                   const std::shared_ptr<const std::string>& role, const StoryOptions& options) {
  if (options.fonts && options.glyph_report)
    report_glyphs(options.fonts.get(), options.glyph_report, element_text_style(style), text);
  // Built in place: no default text style made and replaced.
  layout::ParagraphSettings settings{
      .style = style::build_text_style(style),
      .fonts = options.fonts,
      .preserve_spaces = white_space_preserves_spaces(style.white_space),
      .no_wrap = style.white_space == uint8_t(WhiteSpace::Pre) || style.white_space == uint8_t(WhiteSpace::NoWrap)};
  std::unique_ptr<layout::Paragraph> p = layout::Paragraph::boxed_plain_styled(std::move(settings), std::move(text));
  share_paragraph_style(*p, options.shared_texts.get());
  p->role = role;
  p->align = paragraph_alignment(style);
  p->align_last = last_line_alignment(style);
  return p;
}

void apply_counters(CompileContext& ctx, const style::ComputedStyle& style, const markup::DomNode* scope,
                    const std::vector<style::ComputedCounter>* resets) {
  const style::ContentGroup& c = *style.content;
  for (const auto& r : resets ? *resets : c.counter_reset.items()) {
    ctx.counters[r.name].push_back({scope, static_cast<int32_t>(r.value)});
    ++ctx.scoped_entries;
  }
  // A counter used before any reset lives for the rest of the document.
  for (const auto& s : c.counter_set) {
    auto& stack = ctx.counters[s.name];
    if (stack.empty()) stack.push_back({nullptr, 0});
    stack.back().value = static_cast<int32_t>(s.value);
  }
  for (const auto& i : c.counter_increment) increment_counter(ctx, i.name, i.value);
}

void increment_counter(CompileContext& ctx, std::string_view name, int64_t by) {
  auto& stack = ctx.counters[name];
  if (stack.empty()) stack.push_back({nullptr, 0});
  const int64_t v = int64_t(stack.back().value) + by;
  stack.back().value = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

void close_counter_scope(CompileContext& ctx, const markup::DomNode* scope) {
  if (ctx.scoped_entries == 0) return;
  // Looked over first: most elements close no scope, and a table shared
  // with a copy stays shared.
  bool closes = false;
  for (const auto& [name, stack] : ctx.counters)
    closes = closes || (!stack.empty() && stack.back().scope == scope) || (stack.empty() && name != "footnote");
  if (!closes) return;
  CounterTable::Map& counters = ctx.counters.write();
  for (auto it = counters.begin(); it != counters.end();) {
    auto& stack = it->second;
    while (!stack.empty() && stack.back().scope == scope) {
      stack.pop_back();
      if (ctx.scoped_entries) --ctx.scoped_entries;
    }
    if (stack.empty() && it->first != "footnote")
      it = counters.erase(it);
    else
      ++it;
  }
}

void compile_deep_text(const markup::DomNode& el, const style::ComputedStyle& style, const StoryOptions& options,
                       std::vector<LayoutItem>& out) {
  const std::string text = normalised_text_content(el);
  if (!text.empty()) out.push_back(LayoutItem::inline_item(make_paragraph(style, text, role_text("Span"), options)));
}

void tag_items_reading_layout(std::vector<LayoutItem>& items) {
  static const auto* block = new layout::SharedMetaEntries(
      std::make_shared<const std::vector<layout::MetaEntry>>(std::vector<layout::MetaEntry>{{"mq.reading.layout", "block"}}));
  static const auto* inline_ = new layout::SharedMetaEntries(std::make_shared<const std::vector<layout::MetaEntry>>(
      std::vector<layout::MetaEntry>{{"mq.reading.layout", "inline"}}));
  for (LayoutItem& item : items)
    if (item.flowable)
      item.flowable = std::make_unique<layout::MetaFlowable>(std::move(item.flowable), item.is_inline() ? *inline_ : *block);
}

std::vector<LayoutItem> concat_items(std::vector<LayoutItem> a, std::vector<LayoutItem> b,
                                     std::vector<LayoutItem> c) {
  // Mostly there is no ::before: the children's vector is the result.
  if (a.empty()) {
    if (c.empty()) return b;
    a.swap(b);
  }
  a.reserve(a.size() + b.size() + c.size());
  for (auto& i : b) a.push_back(std::move(i));
  for (auto& i : c) a.push_back(std::move(i));
  return a;
}

}  // namespace walk

using namespace walk;

Pt vertical_align_shift(Pt font_size, uint32_t n) {
  if (n == 0) n = 1;
  const int64_t m = font_size.to_milli();
  const int64_t mag = (std::llabs(m) + int64_t(n) / 2) / int64_t(n);
  const int64_t g = m < 0 ? -mag : mag;
  const int64_t total = g + 750;
  // floor(total * 256 / 3000), then back to milli-points rounded
  const int64_t num = total * 256;
  int64_t q = num / 3000;
  if (num % 3000 != 0 && num < 0) --q;
  const int64_t back = q * 3000;
  const int64_t milli = back >= 0 ? (back + 128) / 256 : -((-back + 128) / 256);
  return Pt::from_milli(milli);
}

CompileContext CompileContext::make(const markup::DomNode& document, std::shared_ptr<const TargetTexts> texts,
                                    std::shared_ptr<const TargetPages> pages) {
  CompileContext ctx;
  ctx.counters["footnote"].push_back({&document, 0});
  ctx.target_texts = texts ? std::move(texts) : std::make_shared<const TargetTexts>();
  ctx.target_pages = pages ? std::move(pages) : std::make_shared<const TargetPages>();
  auto semantics = std::make_shared<walk::TableSemanticMap>(walk::check_table_semantics(document));
  ctx.next_spare_table_key = semantics->next_free_key;
  ctx.table_semantics_by_element = std::move(semantics);
  return ctx;
}

std::optional<int32_t> CompileContext::counter_value(std::string_view name) const {
  const auto it = counters.find(name);
  if (it == counters.end() || it->second.empty()) return std::nullopt;
  return it->second.back().value;
}

std::vector<layout::FlowableBox> group_inline_runs(std::vector<LayoutItem> items, const InlineRunSettings& settings) {
  std::vector<layout::FlowableBox> out;
  // One flowable per block item and per run of inline ones: the list is
  // kept with the story, so it takes no room for the inline items.
  // A line break goes in the run it ends, or opens the run it stands
  // before: a block of its own there would add an empty line.
  auto in_line = [&](size_t i, bool run_open) {
    const LayoutItem& item = items[i];
    if (item.is_inline()) return true;
    if (!item.flowable->line_break_height()) return false;
    if (run_open) return true;
    for (size_t j = i + 1; j < items.size(); ++j)
      if (items[j].flowable) return items[j].is_inline();
    return false;
  };
  size_t made = 0;
  bool in_run = false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].flowable) continue;
    const bool inline_item = in_line(i, in_run);
    made += inline_item && in_run ? 0 : 1;
    in_run = inline_item;
  }
  out.reserve(made);
  std::vector<layout::InlineItem> pending;
  auto flush = [&] {
    if (pending.empty()) return;
    // The second argument of the context is its minimum line height, not
    // the box's height: contexts get no strut of their own (struts are
    // inline items that coerce_inline_run places).
    auto f = std::make_unique<layout::InlineBlockLayoutFlowable>(std::move(pending), std::nullopt);
    f->rtl = settings.direction == 1;
    f->text_align = settings.alignment;
    f->no_wrap = settings.no_wrap;
    f->inline_only = settings.inline_only;
    f->mixed_content = settings.mixed_content;
    f->fragmentation.orphans = layout::line_count_hint(settings.orphans);
    f->fragmentation.widows = layout::line_count_hint(settings.widows);
    out.push_back(std::move(f));
    pending.clear();
  };
  for (size_t i = 0; i < items.size(); ++i) {
    LayoutItem& item = items[i];
    if (!item.flowable) continue;
    if (in_line(i, !pending.empty())) {
      if (pending.empty()) {
        // The run's length up front: one allocation for its items.
        size_t run = 1;
        for (size_t j = i + 1; j < items.size() && (!items[j].flowable || in_line(j, true)); ++j)
          run += items[j].flowable ? 1 : 0;
        pending.reserve(run);
      }
      if (auto* shared = layout::SharedFlowable::of(item.flowable.get())) {
        // A shared word stands in the run itself, without its own wrapper
        // (which goes with the items: its hold is moved over).
        layout::InlineItem& placed = pending.emplace_back();
        placed.flowable = std::move(shared->child);
        placed.set_vertical_align(to_layout_align(item.align));
        continue;
      }
      pending.emplace_back(std::move(item.flowable), to_layout_align(item.align));
    } else {
      flush();
      out.push_back(std::move(item.flowable));
    }
  }
  flush();
  return out;
}

// Records found by a hash: slots in a power-of-two array at most half
// full, the home slot taken from the hash's high bits, probed one after
// the other (one array read where a node map reads its bucket and nodes).
template <class Slot>
class SlotTable {
 public:
  // The slot `matches` accepts, else the empty slot where the key goes,
  // counted as taken (the caller fills it): the second is true then.
  template <class Matches>
  std::pair<Slot&, bool> find_or_add(uint64_t hash, Matches&& matches) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = home(hash);; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.empty()) {
        ++used_;
        slot.hash = hash;
        return {slot, true};
      }
      if (slot.hash == hash && matches(slot)) return {slot, false};
    }
  }

  // The slot `matches` accepts, else null.
  template <class Matches>
  Slot* find(uint64_t hash, Matches&& matches) {
    if (slots_.empty()) return nullptr;
    const size_t mask = slots_.size() - 1;
    for (size_t i = home(hash);; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.empty()) return nullptr;
      if (slot.hash == hash && matches(slot)) return &slot;
    }
  }

 private:
  size_t home(uint64_t hash) const { return size_t((hash * 0x9E3779B97F4A7C15ull) >> shift_); }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const size_t size = old.empty() ? 64 : 2 * old.size();
    slots_ = std::vector<Slot>(size);
    shift_ = 64 - unsigned(std::countr_zero(size));
    const size_t mask = size - 1;
    for (Slot& slot : old) {
      if (slot.empty()) continue;
      size_t i = home(slot.hash);
      while (!slots_[i].empty()) i = (i + 1) & mask;
      slots_[i] = std::move(slot);
    }
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
  unsigned shift_ = 64;
};

struct SharedInlineTexts {
  static constexpr size_t kStylesPerText = 8;
  static constexpr uint32_t kNoModel = UINT32_MAX;
  // The words whose record is no interned model's, keyed by the
  // paragraph's own text, which never changes: found by comparing records.
  std::unordered_multimap<std::string_view, std::shared_ptr<const layout::Paragraph>> by_text;
  // The words of the interned records (a model's record but its text), by
  // model and text: words of one model are equal exactly when their texts
  // are, so one lookup finds a word and no record is compared.
  struct WordSlot {
    uint64_t hash = 0;
    uint32_t model = kNoModel;
    std::shared_ptr<const layout::Paragraph> word;
    bool empty() const { return !word; }
  };
  SlotTable<WordSlot> by_model;
  static uint64_t word_hash(uint32_t model, std::string_view text) {
    return core::fnv1a_64_update(core::kFnv1a64Offset ^ model, text);
  }
  // The distinct models (empty text) met so far, the first few.
  static constexpr size_t kModels = 32;
  std::vector<std::unique_ptr<const layout::Paragraph>> models;
  // Collapsible spaces by a hash of their metrics: every space of a style
  // is one record.
  std::unordered_multimap<uint64_t, std::shared_ptr<const layout::CollapsibleSpaceFlowable>> spaces;
  // The CSS line box around a shared inline flowable, by the flowable and
  // the line box's two flags (the flowable is kept alive by its box).
  struct LineBoxSlot {
    uint64_t hash = 0;
    const layout::Flowable* inner = nullptr;
    uint8_t flags = 0;
    std::shared_ptr<const layout::Flowable> box;
    bool empty() const { return !box; }
  };
  SlotTable<LineBoxSlot> line_boxes;
  // The struts of inline runs, one per style (the first few styles).
  static constexpr size_t kStruts = 16;
  std::vector<std::shared_ptr<const layout::Paragraph>> struts;
  // The style of the last paragraph made: the next one of an equal style
  // (the paragraphs of a run of equal elements) holds the same record.
  style::SharedTextStyle last_paragraph_style;
  // The word records of the styles whose texts were compiled lately: the
  // texts of equal elements (spans of a few classes) make their model word
  // and measure their space once. Replaced in turn once full.
  static constexpr size_t kStyleRecords = 8;
  std::vector<std::pair<style::ComputedStyle, std::shared_ptr<walk::TextRunRecords>>> style_records;
  size_t next_style_record = 0;
  // The font ascent and descent of the text style an inline run asked for
  // last (the runs of equal paragraphs ask for one style).
  struct RunAscent {
    style::TextStyle style;
    const font::FontRegistry* fonts = nullptr;
    std::optional<std::pair<Pt, Pt>> value;
  };
  std::optional<RunAscent> last_ascent;
};

void walk::share_paragraph_style(layout::Paragraph& p, SharedInlineTexts* shared) {
  if (!shared) return;
  if (p.style == shared->last_paragraph_style)
    p.style = shared->last_paragraph_style;
  else
    shared->last_paragraph_style = p.style;
}

layout::FlowableBox shared_strut(std::unique_ptr<layout::Paragraph> strut, SharedInlineTexts* shared) {
  if (!shared) return strut;
  for (const auto& made : shared->struts)
    if (made->same_record(*strut)) return std::make_unique<layout::SharedFlowable>(made);
  if (shared->struts.size() >= SharedInlineTexts::kStruts) return strut;
  shared->struts.push_back(std::shared_ptr<const layout::Paragraph>(std::move(strut)));
  return std::make_unique<layout::SharedFlowable>(shared->struts.back());
}

std::optional<std::pair<Pt, Pt>> run_font_ascent_descent(const style::TextStyle& ts,
                                                          const std::shared_ptr<const font::FontRegistry>& fonts,
                                                          SharedInlineTexts* shared) {
  if (shared && shared->last_ascent && shared->last_ascent->fonts == fonts.get() && shared->last_ascent->style == ts)
    return shared->last_ascent->value;
  layout::ParagraphSettings settings;
  settings.style = ts;
  settings.fonts = fonts;
  std::optional<std::pair<Pt, Pt>> value = layout::Paragraph::new_plain_styled(settings, {}).font_ascent_descent();
  if (shared) shared->last_ascent = SharedInlineTexts::RunAscent{ts, fonts.get(), value};
  return value;
}

namespace {

struct LineBoxKey {
  const layout::Flowable* inner;
  uint8_t flags;
  uint64_t hash;
  bool operator()(const SharedInlineTexts::LineBoxSlot& s) const { return s.inner == inner && s.flags == flags; }
};

LineBoxKey line_box_key(const layout::SharedFlowable& word, bool round, bool passthrough) {
  const layout::Flowable* inner = word.child.get();
  const uint8_t flags = uint8_t((round ? 1 : 0) | (passthrough ? 2 : 0));
  return {inner, flags, uint64_t(reinterpret_cast<uintptr_t>(inner)) ^ (uint64_t(flags) << 1)};
}

}  // namespace

bool reuse_coerced_line_box(layout::FlowableBox& item, bool round, bool passthrough, SharedInlineTexts* shared) {
  auto* word = shared ? layout::SharedFlowable::of(item.get()) : nullptr;
  if (!word) return false;
  const LineBoxKey key = line_box_key(*word, round, passthrough);
  const SharedInlineTexts::LineBoxSlot* slot = shared->line_boxes.find(key.hash, key);
  if (!slot) return false;
  word->child = slot->box;
  return true;
}

layout::FlowableBox coerced_line_box(layout::FlowableBox item, bool round, bool passthrough,
                                     SharedInlineTexts* shared) {
  auto* word = shared ? layout::SharedFlowable::of(item.get()) : nullptr;
  if (!word) return std::make_unique<layout::CssLineBoxFlowable>(std::move(item), round, passthrough, true);
  // Line boxes never change once made: one per shared flowable and flags
  // stands in every place, as the flowable does.
  const LineBoxKey key = line_box_key(*word, round, passthrough);
  auto [slot, fresh] = shared->line_boxes.find_or_add(key.hash, key);
  if (fresh) {
    slot.inner = key.inner;
    slot.flags = key.flags;
    slot.box = std::make_shared<const layout::CssLineBoxFlowable>(std::move(item), round, passthrough, true);
    return std::make_unique<layout::SharedFlowable>(slot.box);
  }
  // The word's own wrapper, which nothing else holds, serves for its box.
  word->child = slot.box;
  return item;
}

namespace {

// Whether a text in an inline run may be one paragraph per word: wrapping,
// space-collapsing white space, horizontal, no forced breaks and no
// embedding or isolate controls.
bool splits_into_words(std::string_view body, const style::ComputedStyle& style) {
  const auto ws = WhiteSpace(style.white_space);
  if (ws == WhiteSpace::Pre || ws == WhiteSpace::NoWrap || style.text_wrap_mode == 1 || style.writing_mode != 0)
    return false;
  if (body.find('\n') != std::string_view::npos) return false;
  // U+202A..U+202E are E2 80 AA..AE, U+2066..U+2069 are E2 81 A6..A9.
  for (size_t i = body.find('\xE2'); i != std::string_view::npos; i = body.find('\xE2', i + 1)) {
    if (i + 2 >= body.size()) break;
    const auto b1 = static_cast<unsigned char>(body[i + 1]), b2 = static_cast<unsigned char>(body[i + 2]);
    if ((b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)) return false;
  }
  return true;
}

}  // namespace

// The record every word of a style gets but its text, made once per style
// (and word-segment flag) for the texts of one parent: a word already made
// in an equal record is found through it, and a new word is a copy of it.
// With it the collapsible space of the style, measured once.
struct walk::TextRunRecords {
  std::unique_ptr<layout::Paragraph> model;
  bool word_segment = false;
  uint32_t index = SharedInlineTexts::kNoModel;  // among the shared models
  std::shared_ptr<const layout::Flowable> shared_space;  // in a story compile
  InlineAlign space_align;
};

namespace {

// The records the texts of `style` share: those of an equal style met
// lately in a story compile, else new ones.
std::shared_ptr<TextRunRecords> text_records_for(const style::ComputedStyle& style, SharedInlineTexts* shared) {
  if (!shared) return std::make_shared<TextRunRecords>();
  for (const auto& [kept, records] : shared->style_records)
    if (kept == style) return records;
  auto made = std::make_shared<TextRunRecords>();
  if (shared->style_records.size() < SharedInlineTexts::kStyleRecords) {
    shared->style_records.emplace_back(style, made);
  } else {
    auto& slot = shared->style_records[shared->next_style_record];
    slot.first = style;
    slot.second = made;
    shared->next_style_record = (shared->next_style_record + 1) % SharedInlineTexts::kStyleRecords;
  }
  return made;
}

// The index of a model (empty text) among the shared ones, interned when
// there is room; kNoModel past the first few.
uint32_t intern_model(const layout::Paragraph& model, SharedInlineTexts& shared) {
  for (size_t i = 0; i < shared.models.size(); ++i)
    if (shared.models[i]->same_record(model)) return uint32_t(i);
  if (shared.models.size() >= SharedInlineTexts::kModels) return SharedInlineTexts::kNoModel;
  shared.models.push_back(std::make_unique<const layout::Paragraph>(model.copy(true)));
  return uint32_t(shared.models.size() - 1);
}

// The metrics a collapsible space is made of, as raw lengths.
std::array<int64_t, 8> space_metrics(const layout::CollapsibleSpaceFlowable& s) {
  return {s.ascent.raw(), s.descent.raw(),  s.width.raw(),                   s.line_height_value.raw(),
          s.height.raw(), s.baseline.raw(), s.first_line_ascent_value.raw(), s.x_height_value.raw()};
}

// One record for every collapsible space of equal metrics in a story compile.
std::shared_ptr<const layout::Flowable> share_space(const layout::CollapsibleSpaceFlowable& space,
                                                    SharedInlineTexts& shared) {
  const std::array<int64_t, 8> metrics = space_metrics(space);
  uint64_t key = core::kFnv1a64Offset;
  for (const int64_t v : metrics) key = (key ^ uint64_t(v)) * core::kFnv1a64Prime;
  for (auto [it, end] = shared.spaces.equal_range(key); it != end; ++it)
    if (space_metrics(*it->second) == metrics) return it->second;
  auto made = std::make_shared<const layout::CollapsibleSpaceFlowable>(space);
  shared.spaces.emplace(key, made);
  return made;
}

// A text of an inline run: an inline element's unicode-bidi travels as
// controls around its whole run (the inline element compile), never around
// each text.
layout::FlowableBox inline_text_paragraph(const style::ComputedStyle& style, std::string text, bool word_segment,
                                          const StoryOptions& options) {
  static const std::shared_ptr<const std::string> span = role_text("Span");
  layout::FlowableBox box = make_paragraph(style, std::move(text), span, options);
  auto& p = static_cast<layout::Paragraph&>(*box);
  // A block that overrides its inline content overrides each of its texts:
  // the words keep their override (an override per word orders them as one).
  const bool block_override =
      style.display != css::DisplayValue::Inline && (style.unicode_bidi == 3 || style.unicode_bidi == 4);
  if (!block_override && p.style->unicode_bidi != 0) p.style.edit().unicode_bidi = 0;
  p.word_segment = word_segment;
  return box;
}

LayoutItem inline_text_item(const style::ComputedStyle& style, std::string text, bool word_segment,
                            const StoryOptions& options, TextRunRecords& records) {
  if (!options.shared_texts)
    return LayoutItem::inline_item(inline_text_paragraph(style, std::move(text), word_segment, options));
  // An equal word made before stands here too: one record however often a
  // word recurs. The glyph report hears of every text, so with one each
  // word is made as a paragraph of its own.
  auto& made = options.shared_texts->by_text;
  if (options.fonts && options.glyph_report) {
    layout::FlowableBox box = inline_text_paragraph(style, std::move(text), word_segment, options);
    auto& p = static_cast<layout::Paragraph&>(*box);
    const auto [first, last] = made.equal_range(std::string_view(p.text));
    size_t styles = 0;
    for (auto it = first; it != last; ++it, ++styles)
      if (it->second->same_record(p)) return LayoutItem::inline_item(std::make_unique<layout::SharedFlowable>(it->second));
    std::shared_ptr<const layout::Paragraph> shared(static_cast<layout::Paragraph*>(box.release()));
    // A text in many styles keeps the first few: the search stays short.
    if (styles < SharedInlineTexts::kStylesPerText)
      made.emplace(std::string_view(shared->text), shared);
    return LayoutItem::inline_item(std::make_unique<layout::SharedFlowable>(std::move(shared)));
  }
  if (!records.model || records.word_segment != word_segment) {
    layout::FlowableBox box = inline_text_paragraph(style, std::string(), word_segment, options);
    records.model.reset(static_cast<layout::Paragraph*>(box.release()));
    records.word_segment = word_segment;
    records.index = intern_model(*records.model, *options.shared_texts);
    // Equal to an interned model: its words hold that model's style record.
    if (records.index != SharedInlineTexts::kNoModel)
      records.model->style = options.shared_texts->models[records.index]->style;
  }
  layout::Paragraph& model = *records.model;
  model.text = std::move(text);
  const uint32_t index = records.index;
  if (index != SharedInlineTexts::kNoModel) {
    const std::string_view text_view = model.text;
    auto [slot, fresh] = options.shared_texts->by_model.find_or_add(
        SharedInlineTexts::word_hash(index, text_view),
        [&](const SharedInlineTexts::WordSlot& s) { return s.model == index && s.word->text == text_view; });
    if (fresh) {
      // A copy with memos of its own (the model's are never used).
      slot.model = index;
      slot.word = std::make_shared<const layout::Paragraph>(model.copy(true));
    }
    return LayoutItem::inline_item(std::make_unique<layout::SharedFlowable>(slot.word));
  }
  const auto [first, last] = made.equal_range(std::string_view(model.text));
  size_t styles = 0;
  for (auto it = first; it != last; ++it, ++styles)
    if (it->second->same_record(model))
      return LayoutItem::inline_item(std::make_unique<layout::SharedFlowable>(it->second));
  // A copy with memos of its own (the model's are never used).
  std::shared_ptr<const layout::Paragraph> shared = std::make_shared<const layout::Paragraph>(model.copy(true));
  if (styles < SharedInlineTexts::kStylesPerText)
    made.emplace(std::string_view(shared->text), shared);
  return LayoutItem::inline_item(std::make_unique<layout::SharedFlowable>(std::move(shared)));
}

}  // namespace

std::vector<LayoutItem> compile_text_node(std::string_view raw, const style::ComputedStyle& style,
                                          const StoryOptions& options, bool trim_start, bool trim_end,
                                          bool split_words) {
  std::vector<LayoutItem> out;
  walk::append_text_node_items(raw, style, options, trim_start, trim_end, split_words, out);
  return out;
}

LayoutItem walk::line_break_item(const style::ComputedStyle& style) {
  const style::TextStyle ts = style::build_text_style(style);
  return LayoutItem::block(std::make_unique<layout::ForcedLineBreakFlowable>(std::max(ts.line_height, style.font_size)));
}

void walk::append_run_text_items(std::string_view raw, const style::ComputedStyle& style,
                                 const StoryOptions& options, bool trim_start, bool trim_end,
                                 std::vector<LayoutItem>& out, TextRunRecords* kept) {
  const uint8_t ws = style.white_space;
  if (!white_space_keeps_breaks(ws) || raw.find_first_of("\n\r") == std::string_view::npos) {
    append_text_node_items(raw, style, options, trim_start, trim_end, true, out, kept);
    return;
  }
  const std::string text = collapse_white_space(raw, ws, false);
  // Pieces of a collapsing mode lose their spaces at the breaks.
  const bool collapsing = !white_space_preserves_spaces(ws);
  for (size_t start = 0;;) {
    const size_t nl = text.find('\n', start);
    const std::string_view piece =
        std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!piece.empty())
      append_text_node_items(piece, style, options, start == 0 ? trim_start : collapsing,
                             nl == std::string::npos ? trim_end : collapsing, true, out, kept);
    if (nl == std::string::npos) return;
    out.push_back(line_break_item(style));
    start = nl + 1;
  }
}

void walk::append_text_node_items(std::string_view raw, const style::ComputedStyle& style,
                                  const StoryOptions& options, bool trim_start, bool trim_end, bool split_words,
                                  std::vector<LayoutItem>& out, TextRunRecords* kept) {
  if (options.log) {
    const std::pair<std::string_view, uint64_t> c[] = {{"count", 1}};
    options.log->write_counts("story.text_nodes", options.document_id, c);
  }
  std::string text = collapse_white_space(raw, style.white_space, false);
  bool split = false;
  // Kept by the caller for the texts of one style, else this text's own.
  std::optional<TextRunRecords> own;
  TextRunRecords& records = kept ? *kept : own.emplace();
  auto text_item = [&](std::string body) {
    return inline_text_item(style, std::move(body), split, options, records);
  };
  // Without a transform the text goes on as it is (no copy).
  auto transform = [&](std::string& t) {
    return style.text_transform == 0 ? std::move(t) : apply_text_transform(t, style.text_transform);
  };
  if (white_space_preserves_spaces(style.white_space)) {
    if (!text.empty()) out.push_back(text_item(transform(text)));
    return;
  }
  const size_t b = text.find_first_not_of(' ');
  const bool leading = !trim_start && !text.empty() && text.front() == ' ';
  const bool trailing = !trim_end && !text.empty() && text.back() == ' ';
  // The text without its edge spaces: cut in place, not copied.
  if (b != std::string::npos) {
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, b);
  } else {
    text.clear();
  }
  std::string& body = text;
  // The spaces of one text share one style: measured once, then copied
  // (in a story compile, one record for every space of the style).
  const layout::Flowable* first_space = nullptr;
  std::shared_ptr<const layout::Flowable>& shared_space = records.shared_space;
  InlineAlign& space_align = records.space_align;
  auto space = [&] {
    if (shared_space) {
      out.push_back(LayoutItem::inline_item(std::make_unique<layout::SharedFlowable>(shared_space), space_align));
      return;
    }
    if (first_space) {
      out.push_back(LayoutItem::inline_item(first_space->clone_box(), space_align));
      return;
    }
    LayoutItem made = make_collapsible_space_item(style, options.fonts);
    space_align = made.align;
    if (options.shared_texts) {
      shared_space = share_space(static_cast<const layout::CollapsibleSpaceFlowable&>(*made.flowable),
                                 *options.shared_texts);
      out.push_back(LayoutItem::inline_item(std::make_unique<layout::SharedFlowable>(shared_space), space_align));
      return;
    }
    out.push_back(std::move(made));
    first_space = out.back().flowable.get();
  };
  if (leading || (body.empty() && trailing)) space();
  if (!body.empty()) {
    std::string transformed = transform(body);
    if (split_words && splits_into_words(transformed, style)) {
      split = true;
      // Room for every word, the space after each and the trailing one.
      const size_t spaces = size_t(std::count(transformed.begin(), transformed.end(), ' '));
      // Grown geometrically: `out` may be a parent's list of many texts.
      const size_t need = out.size() + 2 * spaces + 2 + (trailing ? 1 : 0);
      if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
      // One paragraph per word with a collapsible space between words, so
      // that the inline run can break its lines between them.
      std::string_view rest = transformed;
      while (!rest.empty()) {
        const size_t end = rest.find(' ');
        const std::string_view word = rest.substr(0, end);
        // A word that may break inside (after a hyphen, between CJK
        // characters) is one item per piece, so that the line can end between them.
        if (!word.empty()) {
          if (!layout::word_may_break_inside(word))
            out.push_back(text_item(std::string(word)));
          else
            for (const std::string_view piece : layout::word_break_pieces(word, style.word_break, style.line_break))
              out.push_back(text_item(std::string(piece)));
        }
        if (end == std::string_view::npos) break;
        space();
        rest.remove_prefix(end + 1);
      }
    } else {
      out.push_back(text_item(std::move(transformed)));
    }
    if (trailing) space();
  }
}

std::vector<LayoutItem> compile_pseudo_element(const style::StyleContext& styles, const css::ElementInfo& info,
                                               const style::ComputedStyle& style, uint8_t kind,
                                               Ancestors& ancestors, CompileContext& ctx,
                                               const StoryOptions& options) {
  if (!(kind == 1 ? ctx.before_rules : ctx.after_rules)) return {};
  const std::optional<style::ComputedStyle> pseudo =
      walk::cascade_pseudo_style(styles, info, style, ancestors, kind, false);
  if (!pseudo) return {};
  return compile_pseudo_content(*pseudo, kind, ctx, options);
}

std::vector<LayoutItem> compile_pseudo_content(const style::ComputedStyle& pseudo_style, uint8_t kind,
                                               CompileContext& ctx, const StoryOptions& options) {
  std::vector<LayoutItem> out;
  const style::ComputedStyle* pseudo = &pseudo_style;
  GeneratedContentInput in;
  in.fonts = options.fonts;
  in.assets = options.assets;
  in.options = &options;
  in.pseudo_kind = kind;
  // Counters the generated content resets belong to the element itself.
  in.update_element_counters = [&](const std::vector<style::ComputedCounter>& resets) {
    apply_counters(ctx, *pseudo, ctx.current_element, &resets);
  };
  in.figure_wrapper = [](std::vector<LayoutItem> items, const style::ComputedStyle& box_style) {
    return make_figure_wrapper(std::move(items), box_style, std::nullopt, {});
  };
  in.list_marker = [&](const style::ComputedStyle& s) {
    return build_list_marker(s, false, uint64_t(std::max(ctx.counter_value("list-item").value_or(0), 1)), options);
  };
  compile_generated_content(out, *pseudo, ctx, in);
  return out;
}

void compile_child_node(const markup::DomNode& node, const style::StyleContext& styles,
                        const style::ComputedStyle& parent, Ancestors& ancestors, CompileContext& ctx,
                        const StoryOptions& options, std::vector<LayoutItem>& out) {
  const markup::DomNode* saved_element = ctx.current_element;
  const bool saved_self = ctx.include_self;
  std::vector<LayoutItem> items = compile_element(node, styles, parent, ancestors, ctx, options);
  ctx.current_element = saved_element;
  ctx.include_self = saved_self;
  // The child's vector replaces an empty one only without room reserved
  // for the siblings to come.
  if (out.empty() && out.capacity() < items.size()) {
    out = std::move(items);
  } else {
    // Grown geometrically: an inline parent gathers many children's items.
    const size_t need = out.size() + items.size();
    if (need > out.capacity()) out.reserve(std::max(need, 2 * out.capacity()));
    out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }
}

namespace {

// Cells without a table: element children that are all text-only table
// cells (inline images after them allowed) become one table of one row.
// Declines (nothing) otherwise; the styles computed so far stay in the
// compile's style cache for the element compile.
std::optional<std::vector<LayoutItem>> anonymous_table_row(const markup::DomNode& parent_node,
                                                           const style::StyleContext& styles,
                                                           const style::ComputedStyle& parent, Ancestors& ancestors,
                                                           CompileContext& ctx, const StoryOptions& options) {
  // Every scanned child's style in child order; cells by their index there.
  struct Cell {
    size_t at;
    css::ElementInfo info;
  };
  std::vector<Cell> cells;
  std::vector<const markup::DomNode*> images;
  std::vector<std::pair<const markup::DomNode*, walk::SharedComputedStyle>> scanned;
  for (const auto& child : parent_node.child_nodes()) {
    if (!child->is_element()) continue;
    const std::string_view name = child->local_name();
    if (never_rendered(name)) continue;
    std::optional<css::ElementInfo> scratch;
    const css::ElementInfo& info = element_record(ctx, *child, scratch);
    scanned.emplace_back(child.get(), walk::element_style(&ctx, styles, *child, info, parent, ancestors));
    const css::DisplayValue d = scanned.back().second->display;
    if (d == css::DisplayValue::None) continue;
    if (name == "img" && (d == css::DisplayValue::Inline || d == css::DisplayValue::InlineBlock)) {
      images.push_back(child.get());
      continue;
    }
    bool element_child = false;
    for (const auto& g : child->child_nodes()) element_child = element_child || g->is_element();
    if (d == css::DisplayValue::TableCell && images.empty() && !element_child) {
      cells.push_back({scanned.size() - 1, info});
      continue;
    }
    return std::nullopt;
  }
  if (cells.empty()) return std::nullopt;

  std::vector<layout::FlowableBox> boxes;
  for (Cell& cell : cells) {
    const markup::DomNode* node = scanned[cell.at].first;
    const style::ComputedStyle& cs = *scanned[cell.at].second;
    ctx.current_element = node;
    ctx.include_self = false;
    if (cs.display != css::DisplayValue::Contents) apply_counters(ctx, cs, &parent_node);
    std::string raw;
    for (const auto& g : node->child_nodes())
      if (g->is_text()) raw += g->text();
    std::string text = collapse_white_space(raw, cs.white_space, !white_space_preserves_spaces(cs.white_space));
    text = apply_text_transform(text, cs.text_transform);
    // Generated content on copies of the context: its changes are not kept.
    // No copy where no rule styles the pseudo-element (its compile then
    // reads nothing of the context).
    auto pseudo = [&](uint8_t kind) -> std::vector<LayoutItem> {
      if (!(kind == 1 ? ctx.before_rules : ctx.after_rules)) return {};
      CompileContext copy = ctx;
      return compile_pseudo_element(styles, cell.info, cs, kind, ancestors, copy, options);
    };
    std::vector<LayoutItem> before = pseudo(1);
    std::vector<LayoutItem> after = pseudo(2);
    std::vector<LayoutItem> items;
    if (!before.empty() || !after.empty()) {
      std::vector<LayoutItem> run = concat_items(std::move(before), compile_text_node(text, cs, options, true, true), std::move(after));
      for (auto& f : group_inline_runs(coerce_inline_run(std::move(run), {}, cs, options.fonts, false)))
        items.push_back(LayoutItem::block(std::move(f)));
    } else if (!text.empty()) {
      items.push_back(LayoutItem::block(make_paragraph(cs, std::move(text), role_text("P"), options)));
    }
    layout::FlowableBox box = make_figure_wrapper(std::move(items), cs, "TD", {});
    if (!box) {
      auto empty = std::make_unique<layout::ContainerFlowable>(std::vector<layout::FlowableBox>{}, cs.font_size,
                                                               cs.root_font_size);
      empty->structure_role = role_text("TD");
      box = std::move(empty);
    }
    boxes.push_back(std::move(box));
  }
  auto row = std::make_unique<layout::ContainerFlowable>(std::move(boxes), parent.font_size, parent.root_font_size);
  row->structure_role = role_text("TR");
  std::vector<layout::FlowableBox> rows;
  rows.push_back(std::move(row));
  auto table = std::make_unique<layout::ContainerFlowable>(std::move(rows), parent.font_size, parent.root_font_size);
  table->structure_role = role_text("Table");
  std::vector<layout::FlowableBox> inner;
  inner.push_back(std::move(table));
  std::vector<LayoutItem> out;
  out.push_back(LayoutItem::block(
      std::make_unique<layout::ContainerFlowable>(std::move(inner), parent.font_size, parent.root_font_size)));
  for (const markup::DomNode* img : images) {
    Ancestors own = ancestors;
    compile_child_node(*img, styles, parent, own, ctx, options, out);
  }
  return out;
}

// Whether the next child after `at` that shows (white space, comments and
// hidden elements passed over) is an inline-level element. Out of line, so
// that its record and style stay off the frame of the recursive walk.
[[gnu::noinline]] bool inline_element_follows(const markup::DomNode& parent_node, size_t at,
                                              const style::StyleContext& styles, const style::ComputedStyle& parent,
                                              Ancestors& ancestors, CompileContext& ctx) {
  const auto& children = parent_node.child_nodes();
  for (size_t k = at + 1; k < children.size(); ++k) {
    const markup::DomNode& next = *children[k];
    if (!next.is_element() || never_rendered(next.local_name())) continue;
    std::optional<css::ElementInfo> scratch;
    const css::ElementInfo& info = element_record(ctx, next, scratch);
    const css::DisplayValue shown = element_style(&ctx, styles, next, info, parent, ancestors)->display;
    if (shown == css::DisplayValue::None) continue;
    return is_inline_level(shown);
  }
  return false;
}

bool has_visible_text_child(const markup::DomNode& parent_node) {
  for (const auto& child : parent_node.child_nodes()) {
    if (!child->is_text()) continue;
    for (const unsigned char c : child->text())
      if (!is_space_char(c)) return true;
  }
  return false;
}

}  // namespace

std::vector<LayoutItem> compile_element_children(const markup::DomNode& parent_node,
                                                 const style::StyleContext& styles,
                                                 const style::ComputedStyle& parent, Ancestors& ancestors,
                                                 CompileContext& ctx, const StoryOptions& options) {
  const markup::DomNode* saved_element = ctx.current_element;
  const bool saved_self = ctx.include_self;
  const bool release = takes_release_permit(ctx, parent_node);
  if (!has_visible_text_child(parent_node)) {
    std::optional<std::vector<LayoutItem>> row =
        anonymous_table_row(parent_node, styles, parent, ancestors, ctx, options);
    ctx.current_element = saved_element;
    ctx.include_self = saved_self;
    if (row) return std::move(*row);
  }
  std::vector<LayoutItem> out;
  const auto& children = parent_node.child_nodes();
  if (children.empty()) return out;
  out.reserve(children.size());
  // Inline content when text shows, unless the parent lays out flex or grid
  // items; without text only an inline parent holds inline content.
  const css::DisplayValue d = parent.display;
  const bool parent_inline = d == css::DisplayValue::Inline;
  const bool lays_out_items = d == css::DisplayValue::Flex || d == css::DisplayValue::InlineFlex ||
                              d == css::DisplayValue::Grid || d == css::DisplayValue::InlineGrid;
  const bool inline_mode = has_visible_text_child(parent_node) ? !lays_out_items : parent_inline;
  // The texts here share the parent's style: its word record and space are
  // made once (once for every equal style met lately, in a story compile).
  std::shared_ptr<TextRunRecords> text_records;
  if (!inline_mode) {
    // White space between two inline-level children of a block is one
    // collapsible space of their line ("<b>Total:</b> <span>9</span>"), as
    // between flex or grid items it is nothing.
    for (size_t i = 0; i < children.size(); ++i) {
      const markup::DomNode& c = *children[i];
      if (!lays_out_items && c.is_text() && !c.text().empty() && !out.empty() && out.back().is_inline() &&
          !out.back().flowable->is_collapsible_space() &&
          inline_element_follows(parent_node, i, styles, parent, ancestors, ctx)) {
        if (!text_records) text_records = text_records_for(parent, options.shared_texts.get());
        append_text_node_items(c.text(), parent, options, false, false, true, out, text_records.get());
        continue;
      }
      compile_child_node(c, styles, parent, ancestors, ctx, options, out);
      if (release) release_compiled_child(ctx, parent_node, i);
    }
    return out;
  }
  // Text at the edges of the content loses its collapsible spaces; what
  // never renders does not count as content.
  auto visible = [](const markup::DomNode& c) {
    if (c.is_text()) {
      for (const unsigned char ch : c.text())
        if (!is_space_char(ch)) return true;
      return false;
    }
    return c.is_element() && !never_rendered(c.local_name());
  };
  size_t first_visible = children.size(), last_visible = 0;
  for (size_t i = 0; i < children.size(); ++i)
    if (visible(*children[i])) {
      first_visible = i;
      break;
    }
  if (first_visible < children.size())
    for (size_t i = children.size(); i-- > first_visible;)
      if (visible(*children[i])) {
        last_visible = i;
        break;
      }
  // Kept line breaks of a text among other items of a run become line break
  // items (append_run_text_items); a text alone in its block breaks its own
  // lines.
  bool run_breaks = false;
  if (white_space_keeps_breaks(parent.white_space)) {
    run_breaks = parent_inline;
    for (size_t i = 0; i < children.size() && !run_breaks; ++i)
      run_breaks = children[i]->is_element() && !never_rendered(children[i]->local_name());
  }
  for (size_t i = 0; i < children.size(); ++i) {
    const markup::DomNode& c = *children[i];
    if (c.is_text()) {
      const bool trim_start = !parent_inline && (first_visible == children.size() || i <= first_visible);
      const bool trim_end = !parent_inline && (first_visible == children.size() || i >= last_visible);
      if (!text_records) text_records = text_records_for(parent, options.shared_texts.get());
      if (run_breaks)
        append_run_text_items(c.text(), parent, options, trim_start, trim_end, out, text_records.get());
      else
        append_text_node_items(c.text(), parent, options, trim_start, trim_end, true, out, text_records.get());
    } else {
      compile_child_node(c, styles, parent, ancestors, ctx, options, out);
      if (release) release_compiled_child(ctx, parent_node, i);
    }
  }
  return out;
}

std::vector<layout::FlowableBox> collect_story_items(const markup::DomNode& document,
                                                     const style::StyleContext& styles,
                                                     std::shared_ptr<const font::FontRegistry> fonts,
                                                     const assets::AssetSet* assets,
                                                     const StoryOptions& given_options) {
  StoryOptions options = given_options;
  options.fonts = std::move(fonts);
  options.assets = assets;
  options.shared_texts = std::make_shared<SharedInlineTexts>();
  diag::DebugLog* log = options.log;
  style::ComputedStyle parent = style::initial_computed_style(styles);

  // The normalised text of the first element carrying each id.
  auto texts = std::make_shared<TargetTexts>();
  {
    std::vector<const markup::DomNode*> stack{&document};
    while (!stack.empty()) {
      const markup::DomNode* n = stack.back();
      stack.pop_back();
      if (n->is_element()) {
        if (auto id = markup::get_attribute(n->attributes(), "id")) {
          std::string_view v = *id;
          while (!v.empty() && is_space_char(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
          while (!v.empty() && is_space_char(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
          if (!v.empty() && !texts->count(std::string(v))) texts->emplace(std::string(v), normalised_text_content(*n));
        }
      }
      const auto& children = n->child_nodes();
      for (size_t i = children.size(); i-- > 0;) stack.push_back(children[i].get());
    }
  }

  CompileContext ctx = CompileContext::make(document, texts, options.target_pages);
  const css::StyleCollection& c = styles.collection;
  const bool relational = c.has_positional_selectors || c.has_sibling_selectors;
  // Without relational selectors a record needs nothing beyond its parent's
  // child list: the records are made as the walk reaches them and let go
  // once their subtree is compiled, so that no more than the open part of
  // the document has records at once.
  css::ElementInfoTree tree;
  if (relational) tree = css::build_element_info_tree(document, true);
  else tree.lazy = true;
  ctx.element_infos = &tree;
  RecordStore records{&tree, std::vector<uint8_t>(tree.nodes.size(), 0), relational};
  records.release_dom = options.release_compiled_dom && !relational;
  ctx.record_store = &records;
  walk::ElementStyleCache style_cache;
  ctx.style_cache = &style_cache;
  const SpaceMeasureScope space_measures;
  scan_pseudo_rules(styles, ctx);
  Ancestors ancestors;

  if (const markup::DomNode* html = find_first_element(document, "html")) {
    const Clock::time_point t = Clock::now();
    css::ElementInfo info = element_info_of(ctx, *html);
    const std::optional<std::string> attribute = style::style_attribute_text(*html);
    std::optional<std::string_view> view;
    if (attribute) view = *attribute;
    parent = walk::cascade_element_style(styles, info, parent, view, {});
    style::fill_query_container_fields(info, parent);
    ctx.current_element = html;
    apply_counters(ctx, parent, &document);
    ancestors.push_back(std::move(info));
    if (log) log->write_span("story.style.root", options.document_id, diag::ms_since(t));
  }

  Clock::time_point t = Clock::now();
  std::vector<LayoutItem> items;
  if (const markup::DomNode* body = find_first_element(document, "body")) {
    ctx.depth = 1;
    items = compile_element(*body, styles, parent, ancestors, ctx, options);
  } else {
    items = compile_element_children(document, styles, parent, ancestors, ctx, options);
    close_counter_scope(ctx, &document);
  }
  ctx.element_infos = nullptr;
  ctx.style_cache = nullptr;
  ctx.record_store = nullptr;
  if (log) {
    log->write_span("story.collect", options.document_id, diag::ms_since(t));
    const std::pair<std::string_view, uint64_t> counts[] = {{"layout_items", items.size()}};
    log->write_counts("story.items", options.document_id, counts);
  }
  t = Clock::now();
  std::vector<layout::FlowableBox> story = group_inline_runs(std::move(items));
  if (log) {
    log->write_span("story.flowables", options.document_id, diag::ms_since(t));
    const std::pair<std::string_view, uint64_t> counts[] = {{"flowables", story.size()}};
    log->write_counts("story.flowables", options.document_id, counts);
  }
  return story;
}

std::vector<layout::FlowableBox> compile_story(std::string_view html, const style::StyleContext& styles,
                                               std::shared_ptr<const font::FontRegistry> fonts,
                                               const assets::AssetSet* assets, const StoryOptions& options) {
  const Clock::time_point t = Clock::now();
  const markup::DomNodeRef document = markup::parse_html_document(html);
  if (options.log) {
    options.log->write_span("story.parse_html", options.document_id, diag::ms_since(t));
    uint64_t nodes = 0, elements = 0;
    std::vector<const markup::DomNode*> stack;
    for (const auto& ch : document->child_nodes()) stack.push_back(ch.get());
    while (!stack.empty()) {
      const markup::DomNode* n = stack.back();
      stack.pop_back();
      ++nodes;
      if (n->is_element()) ++elements;
      for (const auto& ch : n->child_nodes()) stack.push_back(ch.get());
    }
    const std::pair<std::string_view, uint64_t> counts[] = {{"nodes", nodes}, {"elements", elements}};
    options.log->write_counts("story.nodes", options.document_id, counts);
  }
  return collect_story_items(*document, styles, std::move(fonts), assets, options);
}

std::optional<std::array<float, 4>> document_canvas_background(const markup::DomNode& document,
                                                               const style::StyleContext& styles) {
  const markup::DomNode* html = walk::find_first_element(document, "html");
  if (!html) return std::nullopt;
  auto pick = [](const style::ComputedStyle& s) -> std::optional<std::array<float, 4>> {
    const auto& slot = s.background_color_raw ? s.background_color_raw : s.background;
    if (slot && s.background_alpha > 0) return std::array<float, 4>{slot->r, slot->g, slot->b, s.background_alpha};
    return std::nullopt;
  };
  const style::ComputedStyle initial = style::initial_computed_style(styles);
  css::ElementInfo info = css::build_element_info(*html, false);
  const std::optional<std::string> attribute = style::style_attribute_text(*html);
  std::optional<std::string_view> view;
  if (attribute) view = *attribute;
  const style::ComputedStyle html_style = walk::cascade_element_style(styles, info, initial, view, {});
  if (auto c = pick(html_style)) return c;
  style::fill_query_container_fields(info, html_style);
  const markup::DomNode* body = walk::find_first_element(document, "body");
  if (!body) return std::nullopt;
  const css::ElementInfo body_info = css::build_element_info(*body, false);
  const std::optional<std::string> body_attribute = style::style_attribute_text(*body);
  std::optional<std::string_view> body_view;
  if (body_attribute) body_view = *body_attribute;
  const std::vector<css::ElementInfo> chain{info};
  return pick(walk::cascade_element_style(styles, body_info, html_style, body_view, chain));
}

}  // namespace miraloten::html
