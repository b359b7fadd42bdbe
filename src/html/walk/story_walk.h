// Helpers shared by the files of the story compile: element facts and
// styles, counters and generated text, paragraphs and alignment.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "html/walk/owner_meta.h"
#include "html/walk/story.h"
#include "layout/text/inline_context.h"
#include "style/computed/computed_style.h"

namespace miraloten::html::walk {

bool is_inline_display(css::DisplayValue d);
// Inline, inline-block, inline-table, inline-flex and inline-grid boxes.
bool is_inline_level(css::DisplayValue d);
bool is_list_item_display(css::DisplayValue d);
// Elements that never render, skipped before their style is computed.
bool never_rendered(std::string_view name);

// Text content split at white-space runs and joined with single spaces.
std::string normalised_text_content(const markup::DomNode& node);
const markup::DomNode* find_first_element(const markup::DomNode& root, std::string_view name);

// A shared role text, one per name for the whole process.
std::shared_ptr<const std::string> role_text(std::string_view name);

// The element facts from the compile's tree, else built on their own.
css::ElementInfo element_info_of(const CompileContext& ctx, const markup::DomNode& el);
// The same without a copy: the tree's record, else one built into `scratch`.
const css::ElementInfo& element_record(const CompileContext& ctx, const markup::DomNode& el,
                                       std::optional<css::ElementInfo>& scratch);
// The same for a look ahead of the walk that keeps nothing: in a lazily
// filled tree without the element's record, the record the tree would make
// is made into `scratch` and not kept (the walk makes it again on its turn).
const css::ElementInfo& look_ahead_record(const CompileContext& ctx, const markup::DomNode& el,
                                          std::optional<css::ElementInfo>& scratch);

// The compile's tree of element records, whose records the element
// compiles borrow: an element's record is lent for its compile (moved onto
// the ancestors while its children compile) and comes back as it was, with
// no copy. A record asked for while it is lent out is built on its own.
struct RecordStore {
  css::ElementInfoTree* tree = nullptr;
  std::vector<uint8_t> lent;  // by tree index
  bool relational = false;    // the tree holds sibling and child lists
  // The elements whose records are lent, outermost first: the open element
  // compiles, each inside the one before.
  std::vector<const markup::DomNode*> open;

  // The DOM paths of the owner metadata.
  DomPathCache dom_paths;
  // The last slot found: element siblings sit side by side in the tree, so
  // the next one looked up is most often the slot after it.
  size_t last_slot = SIZE_MAX;
  std::vector<const markup::DomNode*> todo;  // release_element_records' walk

  // Compiled subtrees let go during the compile, so that the document and
  // the story are not whole at once. Only without relational selectors
  // (no later element's match reads an earlier sibling), on a document
  // handed over (`StoryOptions::release_compiled_dom`). A child is let go
  // once compiled when its parent's road reads nothing of it again
  // (`release_parent`, named by the road just before its children compile)
  // and no open element reads its subtree after its children (`keep_dom`:
  // string-set's content text, lists, tables, flex and grid, footnotes).
  bool release_dom = false;
  size_t keep_dom = 0;
  const markup::DomNode* release_parent = nullptr;
  const markup::DomNode* row_parent = nullptr;  // release_compiled_row's last
  size_t row_slot = 0;
  // A subtree holding an element with an id stays: a later url(#id) (mask,
  // clip-path, filter) looks the first element with the id up in the
  // document. The kept subtrees found so far are not walked again.
  std::unordered_set<const markup::DomNode*> holds_id;
  std::vector<const markup::DomNode*> id_walk;
  bool subtree_holds_id(const markup::DomNode& node);

  // The slot of the record built from `el`, if any; in a lazily filled
  // tree made now when it is not there yet (`build`).
  std::optional<size_t> slot_of(const markup::DomNode& el, bool build = true);
  bool is_lent(size_t slot) const { return slot < lent.size() && lent[slot]; }
  void set_lent(size_t slot, bool on) {
    if (slot >= lent.size()) lent.resize(tree->nodes.size(), 0);
    lent[slot] = on;
  }

  // Whether a record below `node` is lent out (`node` itself aside).
  bool lends_below(const markup::DomNode& node) const;
};
// The element's record for its compile, and the slot to give it back to
// (SIZE_MAX when it was built on its own, into `own`). A record borrowed
// from the tree stays in its slot, marked lent, until the compile moves it
// onto the ancestors and back: giving it back only clears what the compile
// filled in.
css::ElementInfo& borrow_element_record(CompileContext& ctx, const markup::DomNode& el, size_t& slot,
                                        std::optional<css::ElementInfo>& own);
void return_element_record(CompileContext& ctx, size_t slot);
// Lets go of the records of `node` and of its descendants (those not lent
// out) once the compile is done with the subtree: on a tree without
// relational facts the records stand alone, and one asked for again is
// built on its own. Keeps what a long document holds to the records still
// ahead of the walk.
void release_element_records(CompileContext& ctx, const markup::DomNode& node);
// Lets the children of `node` go as they are compiled by the next
// compile_element_children of `node`, when the compile releases subtrees.
void release_children_when_compiled(CompileContext& ctx, const markup::DomNode& node);
// Lets a compiled table row go with its cells, when the table is the only
// open element that keeps its subtree (its own row loop reads nothing of a
// row after the row's turn). Rows go in order: each search for the row's
// slot starts after the last one's.
void release_compiled_row(CompileContext& ctx, const markup::DomNode& row);
// Keeps the subtree of the element being compiled while it lives.
struct KeepDomSubtree {
  RecordStore* store = nullptr;
  KeepDomSubtree(CompileContext& ctx, bool keep);
  ~KeepDomSubtree() {
    if (store) --store->keep_dom;
  }
  KeepDomSubtree(const KeepDomSubtree&) = delete;
  KeepDomSubtree& operator=(const KeepDomSubtree&) = delete;
};
// The records this thread built again after their release (for tests and
// benchmarks: a walk that reads back what it let go of pays for it).
uint64_t rebuilt_element_records();

InlineAlign resolve_vertical_align(const style::ComputedStyle& style, Pt font_size);
layout::InlineVerticalAlign to_layout_align(InlineAlign a);

// The paragraph takes the record of the last paragraph's style made in the
// story compile when the two are equal (nothing without `shared`).
void share_paragraph_style(layout::Paragraph& p, SharedInlineTexts* shared);

// One plain paragraph of the style.
layout::FlowableBox make_paragraph(const style::ComputedStyle& style, std::string text,
                                   const std::shared_ptr<const std::string>& role, const StoryOptions& options);

// Counter updates of one style: resets open a counter in `scope`,
// increments and sets change the innermost one.
// `resets`, when given, replaces the style's counter-reset list (reversed
// counters with their starts filled in).
void apply_counters(CompileContext& ctx, const style::ComputedStyle& style, const markup::DomNode* scope,
                    const std::vector<style::ComputedCounter>* resets = nullptr);
// Counters opened by the children of `scope` end with it.
void close_counter_scope(CompileContext& ctx, const markup::DomNode* scope);
// Adds `by` to the innermost counter `name` (one for the document when none
// is in scope).
void increment_counter(CompileContext& ctx, std::string_view name, int64_t by);

// The text of a content value, counters and quotes evaluated against `ctx`;
// nothing when the style has no content.
std::optional<std::string> content_text(CompileContext& ctx, const style::ComputedStyle& style);

// A subtree too deep to walk: its text alone, collapsed.
void compile_deep_text(const markup::DomNode& el, const style::ComputedStyle& style, const StoryOptions& options,
                       std::vector<LayoutItem>& out);

// Every item's flowable in a MetaFlowable recording whether it reads as a
// block or inline.
void tag_items_reading_layout(std::vector<LayoutItem>& items);

// What the texts of one style share (story.cpp): kept by a caller that
// appends several texts in one style, each text's own otherwise.
struct TextRunRecords;

// compile_text_node's items appended to `out`; `kept`, when given, serves
// every text of the one style `style` that the caller appends.
void append_text_node_items(std::string_view raw, const style::ComputedStyle& style, const StoryOptions& options,
                            bool trim_start, bool trim_end, bool split_words, std::vector<LayoutItem>& out,
                            TextRunRecords* kept = nullptr);

// The line break of a "br", at least one font size high.
LayoutItem line_break_item(const style::ComputedStyle& style);

// append_text_node_items for a text among other items of an inline run:
// where its white-space mode keeps line breaks, each one becomes a line
// break item between the pieces, as a "br" is, so that the line after it
// starts at the start of the line, not where the text began.
void append_run_text_items(std::string_view raw, const style::ComputedStyle& style, const StoryOptions& options,
                           bool trim_start, bool trim_end, std::vector<LayoutItem>& out, TextRunRecords* kept);

// Items one after the other.
std::vector<LayoutItem> concat_items(std::vector<LayoutItem> a, std::vector<LayoutItem> b,
                                     std::vector<LayoutItem> c);

// The block builder's child-by-child path: the children (a "dl" grouped
// into "LI" boxes) between ::before and ::after, as one line run when all
// are inline, in a box with `box_role`.
std::vector<LayoutItem> block_child_path(ElementCompile& e, const style::StyleContext& styles, Ancestors& ancestors,
                                         CompileContext& ctx, const StoryOptions& options,
                                         std::optional<std::string_view> box_role);

// The entries of a list and its numbering text ("Ordered", "Unordered").
std::pair<std::vector<LayoutItem>, std::string> compile_list(ElementCompile& e, const style::StyleContext& styles,
                                                             Ancestors& ancestors, CompileContext& ctx,
                                                             const StoryOptions& options);

}  // namespace miraloten::html::walk
