#include "css/rules/stylesheet_walk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "css/properties/declaration_block.h"
#include "css/rules/known_losses.h"
#include "css/rules/media_query.h"
#include "css/rules/rule_traits.h"
#include "css/rules/supports_query.h"
#include "css/syntax/declarations.h"
#include "diag/debug_log.h"
#include "diag/json_string.h"

namespace miraloten::css {

namespace {

constexpr std::string_view kUserAgentStylesheet =
    R"css(script, style { display: none; }
h1 { font-size: 2em; }
h2 { font-size: 1.5em; }
h3 { font-size: 1.17em; }
h4 { font-size: 1em; }
h5 { font-size: 0.83em; }
h6 { font-size: 0.67em; }
h1, h2, h3, h4, h5, h6 { font-weight: bold; }
pre { white-space: pre; }
code, kbd, samp, tt { white-space: pre; }
span, a, em, strong, i, b, u, small, label, bdi, bdo { display: inline; }
[dir=ltr i] { direction: ltr; }
[dir=rtl i] { direction: rtl; }
bdi, [dir=ltr i], [dir=rtl i], [dir=auto i] { unicode-bidi: isolate; }
bdo, bdo[dir] { unicode-bidi: isolate-override; }
/* svg elements are treated like replaced inline elements: each of them takes part in inline layout as one atomic inline box, never split up. */
svg { display: inline-block; }
/* img elements are treated like replaced inline elements: each of them takes part in inline layout as one atomic inline box, never split up. */
img { display: inline-block; }
html, body, div, p, section, article, header, footer, aside, nav, main, blockquote, figure, figcaption,
h1, h2, h3, h4, h5, h6, ul, ol, dl, dt, dd, li, table, thead, tbody, tfoot, tr, td, th, pre, hr {
  display: block;
}
caption { display: table-caption; text-align: center; }
td, th { display: table-cell; padding: 1px; }
th { font-weight: bold; text-align: center; }
ul, ol { padding-inline-start: 40px; }
table { break-inside: avoid; }
thead { break-inside: avoid; }
)css";

// What the look at a selector list's text tells its bytes apart by, one bit
// a class, so that runs of other bytes are skipped four at a time.
enum : uint8_t { kComma = 1, kQuote = 2, kSlash = 4, kNests = 8, kAnyClass = 15 };

struct SelectorBytes {
  uint8_t of[256] = {};
  constexpr SelectorBytes() {
    for (unsigned c = 0; c < 256; ++c)
      if (!NestingScanner::is_plain_byte(char(c))) of[c] = kNests;  // brackets and "\\"
    of[(unsigned char)','] = kComma;
    of[(unsigned char)'"'] = of[(unsigned char)'\''] = kQuote;
    of[(unsigned char)'/'] = kSlash;
  }
};

constexpr SelectorBytes kSelectorBytes;

// Storage for the declaration blocks, their families and the selectors of
// one walk: they live as long as the entries that share them, so they are
// cut from larger chunks (one allocation for many blocks, none to free one by
// one), and the chunks go with the last block of the walk. A block dropped at once, while the walk
// still runs (an empty one), gives its room back when it was the last one
// cut; after the walk nothing is given back, so that blocks dropped later,
// on any thread, never touch the store.
class BlockStore {
 public:
  BlockStore() = default;
  BlockStore(const BlockStore&) = delete;
  BlockStore& operator=(const BlockStore&) = delete;

  void* take(size_t bytes, size_t align) {
    size_t at = (used_ + align - 1) & ~(align - 1);
    if (chunks_.empty() || at + bytes > size_) {
      size_ = std::max(next_size_, bytes);
      next_size_ = std::min(2 * next_size_, kMaxChunk);
      chunks_.emplace_back(new std::byte[size_]);
      at = 0;
    }
    used_ = at + bytes;
    return chunks_.back().get() + at;
  }
  void give_back(void* p, size_t bytes) {
    if (open_ && !chunks_.empty() && static_cast<std::byte*>(p) + bytes == chunks_.back().get() + used_)
      used_ = size_t(static_cast<std::byte*>(p) - chunks_.back().get());
  }
  void close() { open_ = false; }

  // Lends the chunks to the families compiled while it is installed.
  lazy_detail::FamilyArena* family_arena() { return &arena_; }

 private:
  static constexpr size_t kMaxChunk = 120 * 1024;
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  size_t used_ = 0, size_ = 0, next_size_ = 4096;
  bool open_ = true;
  lazy_detail::FamilyArena arena_{
      [](void* store, size_t bytes, size_t align) { return static_cast<BlockStore*>(store)->take(bytes, align); },
      this};
};

template <class T>
struct BlockAllocator {
  using value_type = T;
  std::shared_ptr<BlockStore> store;
  explicit BlockAllocator(std::shared_ptr<BlockStore> s) : store(std::move(s)) {}
  template <class U>
  BlockAllocator(const BlockAllocator<U>& other) : store(other.store) {}
  T* allocate(size_t n) { return static_cast<T*>(store->take(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, size_t n) noexcept { store->give_back(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const BlockAllocator<U>& other) const {
    return store == other.store;
  }
};

// An open-addressed table from 64-bit hashes to small indexes, at most
// half full. Equal hashes meet in one slot: the caller compares what the
// index names, and a hash that is taken stays with its first index.
class HashSlots {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The index stored for the hash, or kNone.
  uint32_t find(uint64_t hash) const { return slots_.empty() ? kNone : slots_[position(hash)].index; }

  // Stores the index unless the hash holds one already (then false).
  bool insert(uint64_t hash, uint32_t index) {
    if (slots_.empty()) slots_.resize(256);
    if (2 * (used_ + 1) > slots_.size()) {
      // Twice as many slots, every index placed again.
      std::vector<Slot> old(slots_.size() * 2);
      old.swap(slots_);
      for (const Slot& s : old)
        if (s.index != kNone) slots_[position(s.hash)] = s;
    }
    Slot& slot = slots_[position(hash)];
    if (slot.index != kNone) return false;
    slot = Slot{hash, index};
    ++used_;
    return true;
  }

  size_t size() const { return used_; }

  // Room for n indexes without growing.
  void reserve(size_t n) {
    size_t wanted = 256;
    while (wanted < 2 * n) wanted *= 2;
    if (wanted > slots_.size() && used_ == 0) slots_.assign(wanted, Slot{});
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint32_t index = kNone;
  };

  // The slot of a hash, or the empty slot where it would go.
  size_t position(uint64_t hash) const {
    const size_t mask = slots_.size() - 1;
    size_t i = size_t(hash >> 17) & mask;
    while (slots_[i].index != kNone && slots_[i].hash != hash) i = (i + 1) & mask;
    return i;
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

class Walker {
 public:
  Walker(StyleCollection& c, diag::DebugLog* log, Pt width, Pt height, bool prefer_print)
      : c_(c), log_(log), width_(width), height_(height), prefer_print_(prefer_print) {}
  ~Walker() {
    if (blocks_) blocks_->close();
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Room in the tables for the rules and selector items a walk expects.
  void expect(size_t rules, size_t items) {
    rules = std::min(rules, kMaxCompiledBlocks);
    compiled_slots_.reserve(rules);
    compiled_.reserve(rules);
    prefix_slots_.reserve(rules);
    prefix_records_.reserve(rules);
    selector_slots_.reserve(std::min(items, kMaxCompiledBlocks));
  }

  void walk(std::span<const CssRule> rules, const WalkContext& ctx) {
    for (const CssRule& rule : rules) {
      if (rule.is_style())
        style_rule(rule.style(), ctx);
      else
        at_rule(rule.at_rule(), ctx);
    }
  }

 private:
  void count(std::string_view name, uint64_t n = 1) {
    if (log_) log_->add_count(name, n);
  }

  void at_rule(const AtRule& at, const WalkContext& ctx) {
    const std::string_view name = at.name;
    if (name == "media") return media(at, ctx);
    if (name == "supports") return supports(at, ctx);
    if (name == "layer") return layer(at, ctx);
    if (name == "scope") return scope(at, ctx);
    if (name == "container") return container(at, ctx);
    if (name == "font-face") return font_face(at);
    if (name == "property") return property(at);
    if (name == "counter-style") return counter_style(at);
    if (name == "starting-style") {
      count("css.starting_style.rules");
      count("css.starting_style.rules_skipped");
      return;
    }
    if (name == "view-transition") {
      count("css.view_transition.rules");
      count("css.view_transition.rules_skipped");
      count("css.view_transition.descriptors_skipped",
            at.block.kind == AtRuleBlockKind::Declarations ? at.block.declarations.size() : 0);
      return;
    }
    if (name.size() >= 9 && name.ends_with("keyframes")) return keyframes(at);
  }

  void media(const AtRule& at, const WalkContext& ctx) {
    const bool matched = evaluate_media_query(at.prelude, width_, height_, prefer_print_, log_);
    count("css.media.rules");
    count(matched ? "css.media.rules_matched" : "css.media.rules_skipped");
    if (matched && at.block.kind == AtRuleBlockKind::Rules) walk(at.block.rules, ctx);
  }

  void supports(const AtRule& at, const WalkContext& ctx) {
    const bool matched = eval_supports_condition(trim_unicode_whitespace(at.prelude), 0) == QueryResult::Matched;
    count("css.supports.rules");
    count(matched ? "css.supports.rules_matched" : "css.supports.rules_skipped");
    if (matched && at.block.kind == AtRuleBlockKind::Rules) walk(at.block.rules, ctx);
  }

  static std::string full_layer_name(const WalkContext& ctx, std::string_view name) {
    if (!ctx.layer_name || ctx.layer_name->empty()) return std::string(name);
    std::string full = *ctx.layer_name;
    full.push_back('.');
    full += name;
    return full;
  }

  void layer(const AtRule& at, const WalkContext& ctx) {
    if (at.block.kind != AtRuleBlockKind::Rules) {
      (void)for_each_css_list_piece(at.prelude, ',', [&](std::string_view piece) {
        if (!piece.empty()) layer_index_for(full_layer_name(ctx, piece), c_);
        return true;
      });
      return;
    }
    WalkContext nested = ctx;
    std::string_view prelude = trim_unicode_whitespace(at.prelude);
    if (!prelude.empty()) {
      std::string full = full_layer_name(ctx, prelude);
      nested.layer = layer_index_for(full, c_);
      nested.layer_name = std::move(full);
    } else {
      nested.layer = c_.next_layer_index;
      c_.next_layer_index = saturating_inc(c_.next_layer_index);
    }
    walk(at.block.rules, nested);
  }

  // The selectors of a scope's root or limit list: nothing when the text is
  // not one parenthesised group, its split fails or it holds no selector.
  static std::optional<std::vector<CssSelector>> scope_selectors(std::string_view part, bool& any_piece) {
    std::optional<std::string_view> inner = strip_enclosing_parens(part);
    if (!inner) return std::nullopt;
    std::vector<CssSelector> out;
    any_piece = false;
    auto split = for_each_css_list_piece(*inner, ',', [&](std::string_view piece) {
      if (piece.empty()) return true;
      any_piece = true;
      if (std::optional<CssSelector> s = parse_complex_selector(piece)) out.push_back(std::move(*s));
      return true;
    });
    if (!split.ok() || !any_piece) return std::nullopt;
    return out;
  }

  void scope(const AtRule& at, const WalkContext& ctx) {
    count("css.scope.rules");
    std::optional<ScopeCondition> condition = build_scope(at);
    if (!condition) {
      count("css.scope.rules_skipped");
      return;
    }
    WalkContext nested = ctx;
    nested.scopes = ctx.scopes.with_appended(std::move(*condition));
    walk(at.block.rules, nested);
  }

  static std::optional<ScopeCondition> build_scope(const AtRule& at) {
    std::optional<std::vector<std::string_view>> parts = split_at_keyword(trim_unicode_whitespace(at.prelude), "to");
    if (!parts || parts->size() > 2) return std::nullopt;
    bool any = false;
    std::optional<std::vector<CssSelector>> roots = scope_selectors((*parts)[0], any);
    if (!roots || roots->empty()) return std::nullopt;
    ScopeCondition condition{std::move(*roots), {}};
    if (parts->size() == 2) {
      std::optional<std::vector<CssSelector>> limits = scope_selectors((*parts)[1], any);
      if (!limits) return std::nullopt;
      condition.end = std::move(*limits);
    }
    if (at.block.kind != AtRuleBlockKind::Rules) return std::nullopt;
    return condition;
  }

  void container(const AtRule& at, const WalkContext& ctx) {
    count("css.container.rules");
    if (at.block.kind != AtRuleBlockKind::Rules) return;
    WalkContext nested = ctx;
    nested.containers = ctx.containers.with_appended(parse_container_prelude(at.prelude));
    walk(at.block.rules, nested);
  }

  void font_face(const AtRule& at) {
    if (at.block.kind != AtRuleBlockKind::Declarations) return;
    auto compiled = compile_font_face(at.block.declarations);
    count("css.font_face.rules");
    if (!compiled) {
      count("css.font_face.aliases_skipped");
      return;
    }
    c_.font_face_aliases[std::move(compiled->first)].push_back(std::move(compiled->second));
    count("css.font_face.aliases_compiled");
  }

  void property(const AtRule& at) {
    if (at.block.kind != AtRuleBlockKind::Declarations) return;
    std::string name = ascii_lowercase(trim_unicode_whitespace(at.prelude));
    if (name.size() < 2 || !name.starts_with("--")) return;
    auto descriptor = [&](std::string_view d) -> std::optional<std::string_view> {
      const auto& list = at.block.declarations;
      for (size_t i = list.size(); i-- > 0;)
        if (ascii_eq_ignore_case(list[i].name, d)) return trim_unicode_whitespace(list[i].value);
      return std::nullopt;
    };
    PropertyRegistration reg;
    reg.syntax = std::string(descriptor("syntax").value_or(""));
    std::optional<std::string_view> inherits = descriptor("inherits");
    reg.inherits = inherits && ascii_eq_ignore_case(*inherits, "true");
    if (std::optional<std::string_view> initial = descriptor("initial-value"); initial && !initial->empty())
      reg.initial_value = std::string(*initial);
    const bool has_initial = reg.initial_value.has_value();
    c_.registered_properties.insert_or_assign(std::move(name), std::move(reg));
    count("css.property.rules");
    count("css.property.rules_registered");
    if (has_initial) count("css.property.initial_values");
  }

  void counter_style(const AtRule& at) {
    if (at.block.kind != AtRuleBlockKind::Declarations) return;
    if (auto compiled = compile_counter_style(at.prelude, at.block.declarations))
      c_.counter_styles.insert_or_assign(std::move(compiled->first), std::move(compiled->second));
  }

  // The "{" met at brace depth 0 of a raw block: one per keyframe block.
  static uint64_t keyframe_blocks(std::string_view raw) {
    uint64_t blocks = 0, depth = 0;
    char quote = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
      const char ch = raw[i];
      if (quote) {
        if (ch == '\\')
          ++i;
        else if (ch == quote)
          quote = 0;
      } else if (ch == '"' || ch == '\'') {
        quote = ch;
      } else if (ch == '{') {
        if (depth == 0) blocks = saturating_inc(blocks);
        depth = saturating_inc(depth);
      } else if (ch == '}' && depth > 0) {
        --depth;
      }
    }
    return blocks;
  }

  void keyframes(const AtRule& at) {
    if (!log_) return;
    count("css.keyframes.rules");
    count("css.keyframes.rules_skipped");
    count("css.keyframes.keyframes_skipped", at.block.kind == AtRuleBlockKind::Raw ? keyframe_blocks(at.block.raw) : 0);
  }

  void write_custom_lines(const StyleRule& rule) {
    for (const Declaration& d : rule.declarations) {
      if (d.name.size() < 2 || !d.name.starts_with("--")) continue;
      line_.assign("{\"type\":\"css.custom\",\"name\":\"");
      diag::append_json_escaped(line_, d.name);
      line_ += "\",\"value\":\"";
      diag::append_json_escaped(line_, d.value);
      line_ += "\",\"tokens\":\"";
      diag::append_json_escaped(line_, d.value);
      line_ += "\"}";
      log_->write_line(line_);
    }
  }

  void write_rule_line(std::string_view selector, bool parsed) {
    line_.assign("{\"type\":\"css.rule\",\"selector\":\"");
    diag::append_json_escaped(line_, selector);
    line_ += parsed ? "\",\"parsed\":true}" : "\",\"parsed\":false}";
    log_->write_line(line_);
  }

  static bool contains_root(std::string_view item) {
    for (size_t at = item.find(':'); at != std::string_view::npos; at = item.find(':', at + 1))
      if (ascii_starts_with_ignore_case(item.substr(at + 1), "root")) return true;
    return false;
  }

  void update_flags(const CssSelector& selector) {
    for (Combinator comb : selector.combinators)
      if (comb == Combinator::NextSibling || comb == Combinator::SubsequentSibling) c_.has_sibling_selectors = true;
    for (const CompoundSelector& compound : selector.compounds)
      for (const PseudoClass& pseudo : compound.pseudos) {
        if (!c_.has_positional_selectors && selector_component_is_positional(pseudo))
          c_.has_positional_selectors = true;
        if (!c_.has_sibling_selectors && selector_component_needs_siblings(pseudo)) c_.has_sibling_selectors = true;
      }
  }

  // Room for n more entries: grows geometrically, or exactly when one rule
  // brings more entries than the list holds, so that a single huge rule
  // leaves no spare half list behind.
  static void reserve_for(std::vector<StyleRuleEntry>& list, size_t n) {
    const size_t wanted = std::min(list.size() + n, kMaxStyleRuleEntries);
    if (wanted > list.capacity()) list.reserve(std::min(std::max(wanted, 2 * list.size()), kMaxStyleRuleEntries));
  }

  static void add_shared(std::vector<SharedSpecifiedValues>& list, const SharedSpecifiedValues& block) {
    if (list.size() < kMaxStyleRuleEntries) list.push_back(block);
  }

  void style_rule(const StyleRule& rule, const WalkContext& ctx) {
    // The two records of compile_declaration_block, each compiled in its
    // shared place (the important one only when the rule has such
    // declarations).
    SharedSpecifiedValues normal, important;
    // Each declaration's text is hashed once, for the block's key and for
    // the keys of its parts' prefixes.
    declaration_hashes_.clear();
    bool any_important = false;
    for (const Declaration& d : rule.declarations) {
      declaration_hashes_.push_back(mix_text(mix_text(0x2545F491u, d.name), d.value));
      any_important |= d.important;
    }
    const uint64_t block_key = block_hash(rule.declarations);
    if (const CompiledBlock* same = compiled_before(rule.declarations, block_key)) {
      normal = same->normal;
      important = same->important;
    } else {
      normal = compile_part(rule.declarations, false);
      if (any_important) important = compile_part(rule.declarations, true);
      remember_compiled(rule.declarations, block_key, normal, important);
    }

    const std::string_view text = rule.selector;
    if (log_) {
      report_known_losses(rule.declarations, text, *log_);
      write_custom_lines(rule);
    }
    const bool entries_possible = normal || important;
    // One look at the text: its commas, and whether a quote, a comment, a
    // byte that nests or an escape can make the list split other than at
    // every comma.
    size_t commas = 0;
    bool quoted = text.size() > kMaxCssInputBytes, nested = false;  // quoted: a quote or a comment
    for (size_t i = skip_byte_classes(kSelectorBytes.of, text, 0, kAnyClass); i < text.size();
         i = skip_byte_classes(kSelectorBytes.of, text, i + 1, kAnyClass)) {
      const uint8_t kind = kSelectorBytes.of[(unsigned char)text[i]];
      if (kind == kComma)
        ++commas;
      else if (kind == kQuote || (kind == kSlash && i + 1 < text.size() && text[i + 1] == '*'))
        quoted = true;
      else if (kind == kNests)
        nested = true;
    }
    if (entries_possible) {
      // At most one entry per comma and one more.
      const size_t items = 1 + commas;
      if (normal) reserve_for(c_.normal_rules, items);
      if (important) reserve_for(c_.important_rules, items);
    }
    uint32_t rule_begin = 0;
    bool rule_text_kept = false;
    auto item = [&](std::string_view selector_text) {
      // A selector text met before in this walk shares its entry's selector
      // and specificity; any other is parsed, in its final place.
      const uint64_t text_hash = mix_text(0x5E1EC7u, selector_text);
      const StyleRuleEntry* before = selector_before(selector_text, text_hash);
      Specificity parsed_specificity;
      std::shared_ptr<CssSelector> parsed;
      if (!before) {
        parsed = new_selector();
        if (!parse_complex_selector_into(selector_text, *parsed, parsed_specificity)) parsed.reset();
      }
      const bool ok = before || parsed;
      if (log_) {
        write_rule_line(selector_text, ok);
        if (!ok) count("css.selector_unparsed");
      }
      if (!ok) {
        if (ctx.containers.empty() && ctx.scopes.empty() && contains_root(selector_text)) {
          if (normal) add_shared(c_.root_normal, normal);
          if (important) add_shared(c_.root_important, important);
        }
        return true;
      }
      update_flags(before ? *before->selector : *parsed);
      if (!entries_possible) return true;
      const bool add_important = important && c_.important_rules.size() < kMaxStyleRuleEntries;
      const bool add_normal = normal && c_.normal_rules.size() < kMaxStyleRuleEntries;
      if (!add_important && !add_normal) return true;
      SharedTextSlice slice = slice_of(text, selector_text, rule_begin, rule_text_kept);
      const Specificity specificity = before ? before->specificity : parsed_specificity;
      std::shared_ptr<const CssSelector> selector = before ? before->selector : std::move(parsed);
      // The last entry of the item takes the selector and its text over.
      auto fill = [&](StyleRuleEntry& entry, const SharedSpecifiedValues& block, bool last) {
        entry.layer = ctx.layer;
        entry.declarations = block;
        if (last) {
          entry.selector = std::move(selector);
          entry.selector_text = std::move(slice);
        } else {
          entry.selector = selector;
          entry.selector_text = slice;
        }
        entry.containers = ctx.containers;
        entry.scopes = ctx.scopes;
        entry.source_order = c_.next_source_order;
        entry.specificity = specificity;
      };
      if (add_important) fill(c_.important_rules.emplace_back(), important, !add_normal);
      if (add_normal) fill(c_.normal_rules.emplace_back(), normal, true);
      if (!before) remember_selector(text_hash, !add_normal);
      return true;
    };
    // The selector items: the split's pieces, or the whole text when the
    // split fails. Without quotes and comments, a text without commas is one
    // piece, and one without nesting or escapes splits at every comma.
    if (!quoted && (commas == 0 || !nested)) {
      // The pieces: the trimmed slices between the commas.
      size_t start = 0;
      for (size_t i = 0; i < commas; ++i) {
        const size_t comma = text.find(',', start);
        item(trim_unicode_whitespace(text.substr(start, comma - start)));
        start = comma + 1;
      }
      item(trim_unicode_whitespace(text.substr(start)));
    } else if (!quoted) {
      // Only a quote or a comment can make the split fail: one pass, with no
      // check before it, cuts at the commas outside brackets and escapes.
      (void)detail::scan_css_list(text, ',', [&](size_t start, size_t end, bool) {
        return item(trim_unicode_whitespace(text.substr(start, end - start)));
      });
    } else if (!for_each_css_list_piece(text, ',', item).ok()) {
      item(trim_unicode_whitespace(text));
    }
    c_.next_source_order = saturating_inc(c_.next_source_order);
  }

  // The declarations of one importance compiled into a new record (null
  // when it stays empty); declaration_hashes_ holds the list's hashes.
  // Compiling is a fold over the declarations, so a record compiled before
  // from the same first declarations is copied (sharing its families until
  // they are written), and only the rest are dispatched: blocks of a sheet
  // often begin alike.
  SharedSpecifiedValues compile_part(const std::vector<Declaration>& list, bool important) {
    // The hashes of the part's first 1, 2, ... declarations.
    prefix_hashes_.clear();
    uint64_t h = important ? 0x51ED27u : 0x2545F491u;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].important == important) prefix_hashes_.push_back(h = mix_word(h, declaration_hashes_[i]) + 1);
    if (!blocks_) blocks_ = std::make_shared<BlockStore>();
    // The record's families are cut from the chunks that hold it.
    lazy_detail::FamilyArenaScope arena(blocks_->family_arena());
    // A copy of the longest part compiled before shares its families.
    const PrefixRecord* same = nullptr;
    for (size_t k = prefix_hashes_.size(); k > 0 && !same; --k)
      same = prefix_before(list, important, k, prefix_hashes_[k - 1]);
    const size_t done = same ? same->length : 0;
    auto record = same ? new_block(*same->record) : new_block();
    // The whole part compiled before (the same !important declarations
    // after other normal ones, say): a copy of a record that was not empty,
    // whose hash is taken already.
    if (done == prefix_hashes_.size() && same) return record;
    size_t seen = 0;
    for (const Declaration& d : list) {
      if (d.important != important) continue;
      if (seen++ < done) continue;
      rewrite_viewport_units(d, *record, width_, height_);
    }
    if (specified_values_is_empty(*record)) return nullptr;
    SharedSpecifiedValues compiled = std::move(record);
    if (!prefix_hashes_.empty()) remember_prefix(list, important, prefix_hashes_.back(), compiled);
    return compiled;
  }

  template <class... Args>
  std::shared_ptr<SpecifiedValues> new_block(Args&&... args) {
    if (!blocks_) blocks_ = std::make_shared<BlockStore>();
    return std::allocate_shared<SpecifiedValues>(BlockAllocator<SpecifiedValues>(blocks_), std::forward<Args>(args)...);
  }

  // An empty selector record to parse into, cut from the same chunks as the
  // blocks.
  std::shared_ptr<CssSelector> new_selector() {
    if (!blocks_) blocks_ = std::make_shared<BlockStore>();
    return std::allocate_shared<CssSelector>(BlockAllocator<CssSelector>(blocks_));
  }

  // The entry's selector text: a slice of the rule's selector text, kept
  // once for all of the rule's entries in the walk's current text chunk, or
  // a text of its own for an item that was stripped of comments.
  SharedTextSlice slice_of(std::string_view rule_text, std::string_view item, uint32_t& rule_begin, bool& kept) {
    const auto* first = rule_text.data();
    if (item.data() >= first && item.data() + item.size() <= first + rule_text.size()) {
      if (!kept) {
        rule_begin = keep_text(rule_text);
        kept = true;
      }
      return {text_chunk_, rule_begin + uint32_t(item.data() - first), uint32_t(item.size())};
    }
    return {std::make_shared<const std::string>(item), 0, uint32_t(item.size())};
  }

  // Selector texts go into chunks shared by the entries that slice them, so
  // that a rule costs no allocation of its own: a chunk takes texts until
  // its room is used up (it never grows, so its bytes never move), and a
  // text longer than a chunk gets one of its own size. Chunks start small
  // (a style attribute's or the user-agent sheet's walk) and double.
  static constexpr size_t kFirstTextChunk = 1024, kMaxTextChunk = 64 * 1024;

  uint32_t keep_text(std::string_view text) {
    if (!text_chunk_ || text_chunk_->capacity() - text_chunk_->size() < text.size()) {
      next_chunk_size_ = std::min(next_chunk_size_ ? 2 * next_chunk_size_ : kFirstTextChunk, kMaxTextChunk);
      auto chunk = std::make_shared<std::string>();
      chunk->reserve(std::max(next_chunk_size_, text.size()));
      text_chunk_ = std::move(chunk);
    }
    const uint32_t begin = uint32_t(text_chunk_->size());
    text_chunk_->append(text);
    return begin;
  }

  // Rules of one walk whose declaration lists are equal (names, values and
  // importance, in order) compile into equal records, so the later ones
  // share the first one's records: stylesheets repeat whole blocks often
  // ("display: none", "margin: 0"). Keyed by a hash of the list; a list
  // whose hash is taken by another list is compiled as usual.
  struct CompiledBlock {
    const std::vector<Declaration>* declarations;
    SharedSpecifiedValues normal, important;
  };
  static constexpr size_t kMaxCompiledBlocks = 1 << 16;

  // Eight bytes at a time: only equal lists must meet, and the slot check
  // compares the lists in full.
  static uint64_t mix_text(uint64_t h, std::string_view text) {
    const char* p = text.data();
    size_t n = text.size();
    h = (h ^ n) * 0x9E3779B97F4A7C15ull;
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      h = mix_word(h, word);
    }
    if (n) {
      // The last eight bytes of a longer text (overlapping the words before);
      // of a short one, two overlapping halves, or its first, middle and last
      // byte (with the length mixed in above, equal words mean equal texts).
      uint64_t word;
      if (text.size() >= 8) {
        std::memcpy(&word, text.data() + text.size() - 8, 8);
      } else if (n >= 4) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + n - 4, 4);
        word = uint64_t(hi) << 32 | lo;
      } else {
        word = uint64_t((unsigned char)p[0]) | uint64_t((unsigned char)p[n / 2]) << 8 |
               uint64_t((unsigned char)p[n - 1]) << 16;
      }
      h = mix_word(h, word);
    }
    return h;
  }

  static uint64_t mix_word(uint64_t h, uint64_t word) {
    h = (h ^ word) * 0xC2B2AE3D27D4EB4Full;
    return h ^ (h >> 29);
  }

  // After declaration_hashes_ holds the list's hashes.
  uint64_t block_hash(const std::vector<Declaration>& list) const {
    uint64_t h = list.size();
    for (size_t i = 0; i < list.size(); ++i) h = mix_word(h, declaration_hashes_[i] + uint64_t(list[i].important));
    return h * 0x9E3779B97F4A7C15ull;
  }

  const CompiledBlock* compiled_before(const std::vector<Declaration>& list, uint64_t hash) {
    if (list.empty()) return nullptr;
    const uint32_t at = compiled_slots_.find(hash);
    if (at == HashSlots::kNone || *compiled_[at].declarations != list) return nullptr;
    return &compiled_[at];
  }

  // After compiled_before gave nothing for the same list.
  void remember_compiled(const std::vector<Declaration>& list, uint64_t hash, const SharedSpecifiedValues& normal,
                         const SharedSpecifiedValues& important) {
    if (list.empty() || compiled_.size() >= kMaxCompiledBlocks) return;
    // Not stored when the hash is another list's.
    if (compiled_slots_.insert(hash, uint32_t(compiled_.size()))) compiled_.push_back(CompiledBlock{&list, normal, important});
  }

  // The entries of this walk that hold a selector parsed from its text, by
  // the hash of the text: equal texts parse into equal selectors, and sheets
  // repeat their simpler selectors often. A stored index is the entry's
  // place in its list, twice, plus one for the important list.
  const StyleRuleEntry* selector_before(std::string_view text, uint64_t hash) {
    const uint32_t at = selector_slots_.find(hash);
    if (at == HashSlots::kNone) return nullptr;
    const StyleRuleEntry& entry = ((at & 1) ? c_.important_rules : c_.normal_rules)[at >> 1];
    return entry.selector_text.view() == text ? &entry : nullptr;
  }

  // After selector_before gave nothing: the last entry of the list holds the
  // selector just parsed.
  void remember_selector(uint64_t hash, bool important) {
    const std::vector<StyleRuleEntry>& list = important ? c_.important_rules : c_.normal_rules;
    if (list.empty() || selector_slots_.size() >= kMaxCompiledBlocks) return;
    (void)selector_slots_.insert(hash, uint32_t(list.size() - 1) << 1 | uint32_t(important));
  }

  // The compiled parts of this walk's blocks by the hash of their
  // declarations, for compile_part.
  struct PrefixRecord {
    const std::vector<Declaration>* declarations;
    uint32_t length;  // declarations of the part
    bool important;
    SharedSpecifiedValues record;
  };

  // The first k declarations of one importance in both lists are equal.
  static bool same_prefix(const std::vector<Declaration>& a, const std::vector<Declaration>& b, bool important,
                          size_t k) {
    auto i = a.begin(), j = b.begin();
    for (; k > 0; --k, ++i, ++j) {
      while (i != a.end() && i->important != important) ++i;
      while (j != b.end() && j->important != important) ++j;
      if (i == a.end() || j == b.end() || i->name != j->name || i->value != j->value) return false;
    }
    return true;
  }

  const PrefixRecord* prefix_before(const std::vector<Declaration>& list, bool important, size_t k, uint64_t hash) {
    const uint32_t at = prefix_slots_.find(hash);
    if (at == HashSlots::kNone) return nullptr;
    const PrefixRecord& found = prefix_records_[at];
    if (found.length != k || found.important != important ||
        !same_prefix(*found.declarations, list, important, k))
      return nullptr;
    return &found;
  }

  void remember_prefix(const std::vector<Declaration>& list, bool important, uint64_t hash,
                       const SharedSpecifiedValues& record) {
    if (prefix_records_.size() >= kMaxCompiledBlocks) return;
    // Not stored when taken: the same part, or another with its hash.
    if (prefix_slots_.insert(hash, uint32_t(prefix_records_.size())))
      prefix_records_.push_back(PrefixRecord{&list, uint32_t(prefix_hashes_.size()), important, record});
  }

  StyleCollection& c_;
  diag::DebugLog* log_;
  Pt width_, height_;
  bool prefer_print_;
  std::string line_;
  std::vector<CompiledBlock> compiled_;
  HashSlots compiled_slots_;
  std::vector<PrefixRecord> prefix_records_;
  HashSlots prefix_slots_;
  std::vector<uint64_t> prefix_hashes_;
  std::vector<uint64_t> declaration_hashes_;  // of the rule's declarations, in order
  HashSlots selector_slots_;
  std::shared_ptr<std::string> text_chunk_;
  size_t next_chunk_size_ = 0;
  std::shared_ptr<BlockStore> blocks_;
};

}  // namespace

namespace {

// Room, asked for once, for the entries the style rules can add (one per
// selector item and block kind), those inside grouping at-rules included:
// the lists then do not grow and move step by step through a large sheet.
// A rule that a condition skips leaves its room untouched, which costs no
// memory that is ever written. Geometric as well, so that many small sheets
// walked into one collection stay linear.
// Also counts the style rules that can add entries.
void count_entries(std::span<const CssRule> rules, size_t& normal, size_t& important, size_t& style_rules) {
  for (const CssRule& rule : rules) {
    if (!rule.is_style()) {
      const AtRule& at = rule.at_rule();
      if (at.block.kind == AtRuleBlockKind::Rules && is_grouping_at_rule(at.name) && at.name != "starting-style")
        count_entries(at.block.rules, normal, important, style_rules);
      continue;
    }
    const StyleRule& style = rule.style();
    bool any_normal = false, any_important = false;
    for (const Declaration& d : style.declarations) (d.important ? any_important : any_normal) = true;
    if (!any_normal && !any_important) continue;
    ++style_rules;
    size_t items = 1;
    const char* p = style.selector.data();
    const char* const end = p + style.selector.size();
    while ((p = static_cast<const char*>(std::memchr(p, ',', size_t(end - p))))) ++items, ++p;
    if (any_normal) normal += items;
    if (any_important) important += items;
  }
}

// The style rules and selector items counted.
std::pair<size_t, size_t> reserve_entries(std::span<const CssRule> rules, StyleCollection& c) {
  size_t normal = 0, important = 0, style_rules = 0;
  count_entries(rules, normal, important, style_rules);
  auto reserve = [](std::vector<StyleRuleEntry>& list, size_t n) {
    const size_t wanted = std::min(list.size() + n, kMaxStyleRuleEntries);
    if (wanted > list.capacity()) list.reserve(std::min(std::max(wanted, 2 * list.size()), kMaxStyleRuleEntries));
  };
  reserve(c.normal_rules, normal);
  reserve(c.important_rules, important);
  return {style_rules, std::max(normal, important)};
}

}  // namespace

void walk_stylesheet(std::span<const CssRule> rules, StyleCollection& collection, const WalkContext& context,
                     diag::DebugLog* log, Pt page_width, Pt page_height, bool prefer_print) {
  const auto [style_rules, items] = reserve_entries(rules, collection);
  Walker walker(collection, log, page_width, page_height, prefer_print);
  walker.expect(style_rules, items);
  walker.walk(rules, context);
}

uint64_t layer_index_for(std::string_view full_name, StyleCollection& collection) {
  auto [it, inserted] = collection.layer_indices.try_emplace(std::string(full_name), collection.next_layer_index);
  if (inserted) collection.next_layer_index = saturating_inc(collection.next_layer_index);
  return it->second;
}

std::string_view user_agent_stylesheet() { return kUserAgentStylesheet; }

std::span<const CssRule> user_agent_rules() {
  static const std::vector<CssRule>* rules = [] {
    auto parsed = parse_stylesheet(kUserAgentStylesheet);
    return new std::vector<CssRule>(parsed.ok() ? std::move(*parsed) : std::vector<CssRule>{});
  }();
  return *rules;
}

void walk_user_agent_stylesheet(StyleCollection& collection, diag::DebugLog* log, Pt page_width, Pt page_height,
                                bool prefer_print) {
  walk_stylesheet(user_agent_rules(), collection, WalkContext{}, log, page_width, page_height, prefer_print);
  collection.user_agent_rule_count = collection.next_source_order;
}

void write_collection_flags(const StyleCollection& collection, bool prefer_print, diag::DebugLog& log) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  log.write_line(std::string("{\"type\":\"css.flags\",\"has_positional_selectors\":") +
                 b(collection.has_positional_selectors) +
                 ",\"has_sibling_selectors\":" + b(collection.has_sibling_selectors) + "}");
  log.write_line(std::string("{\"type\":\"css.media.prefer_print\",\"enabled\":") + b(prefer_print) + "}");
}

}  // namespace miraloten::css
