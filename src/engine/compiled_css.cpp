/*
 * Compiles a document's style sheets into a style context and page templates, or hands out an
 * earlier result for the same CSS. compile_html_document hashes the CSS and head styles and looks
 * them up under the cache lock; on a miss it runs compile_full without the lock and then stores
 * the result. compile_full settles the page size before the walk, because media queries are
 * evaluated against it. Results are shared through pointers to const data, so a hit copies no
 * styles. A poisoned cache mutex only turns caching off: the compile still goes ahead.
 */
#include "engine/compiled_css.h"

#include <chrono>
#include <cstring>

#include "core/stable_hash.h"
#include "css/rules/media_query.h"
#include "css/rules/page_rules.h"
#include "css/rules/stylesheet_source.h"
#include "css/rules/stylesheet_walk.h"
#include "diag/debug_log.h"
#include "diag/timing.h"
#include "diag/json_string.h"
#include "engine/engine.h"
#include "page/page_templates.h"
#include "style/cascade/compute.h"
#include "style/computed/computed_style.h"
#include "style/computed/page_styles.h"

namespace miraloten::engine {

namespace {

using Clock = std::chrono::steady_clock;


page::PageMargins to_page_margins(const Margins& m) { return {m.top, m.right, m.bottom, m.left}; }

std::string doc_id_json(std::optional<uint64_t> id) { return id ? std::to_string(*id) : std::string("null"); }

// "target-counter(" in any letter case, looked for at each "(" (found by
// memchr, many bytes a step): the fourteen bytes before it must fold to
// "target-counter".
bool mentions_target_counter(std::string_view text) {
  static constexpr std::string_view kName = "target-counter";
  const char* const data = text.data();
  // Starting at the name's length keeps the backward comparison inside the text: a "(" nearer the
  // start has too few characters before it to match. A text of fourteen bytes or fewer skips the
  // loop.
  for (size_t from = kName.size(); from < text.size();) {
    const void* hit = std::memchr(data + from, '(', text.size() - from);
    if (!hit) return false;
    const size_t open = size_t(static_cast<const char*>(hit) - data);
    size_t k = 0;
    for (const char* name = data + open - kName.size(); k < kName.size(); ++k) {
      char c = name[k];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (c != kName[k]) break;
    }
    if (k == kName.size()) return true;
    from = open + 1;
  }
  return false;
}

// The page size and margins of a render: the @page ones unless the engine
// was given its own (which then win, and @page margins apply nowhere: they
// are cleared from the rules).
struct PageSetup {
  Pt width, height;
  page::PageMargins margins;
  page::PerPageMargins per_page;
};

// Milli-points become points and pass through a 32-bit float before formatting, so 595280 is
// written from the float nearest to 595.28.
std::string points_json(Pt v) { return diag::format_milliseconds(double(float(double(v.to_milli()) / 1000.0))); }

// Besides returning the setup, this may edit `rules`, which compile_full later gives to
// select_page_rules, so it has to run before the templates are built.
PageSetup resolve_page_setup(const EngineState& state, css::PageRuleSet& rules, std::optional<uint64_t> doc_id) {
  diag::DebugLog* log = state.jit_log.get();
  const css::PageStyle& generic = rules.unnamed[0];
  PageSetup setup{state.page_width, state.page_height, to_page_margins(state.margins), {}};
  for (const auto& [page, m] : state.page_margins) setup.per_page.emplace(page, to_page_margins(m));
  if (generic.size) {
    if (state.page_size_set) {
      if (log) {
        log->write_line("{\"type\":\"jit.known_loss\",\"doc_id\":" + doc_id_json(doc_id) +
                        ",\"code\":\"PAGE_SIZE_OVERRIDDEN\",\"runtime\":{\"w\":" + points_json(state.page_width) +
                        ",\"h\":" + points_json(state.page_height) + "},\"css\":{\"w\":" +
                        points_json(generic.size->first) + ",\"h\":" + points_json(generic.size->second) + "}}");
        log->add_count("jit.known_loss.page_size_overridden", 1);
      }
    } else {
      setup.width = generic.size->first;
      setup.height = generic.size->second;
    }
  }
  const page::PageMargins& m = setup.margins;
  // Called only once the width and height are final, since both are inputs. The engine's margins
  // go in, and the results come out, in the order top, right, bottom, left.
  const auto resolved =
      style::resolve_page_margins(generic, {m.top, m.right, m.bottom, m.left}, setup.width, setup.height);
  if (resolved) {
    if (state.margins_set) {
      if (log) log->add_count("jit.page_margin.css_overridden", 1);
    } else {
      setup.margins = {(*resolved)[0], (*resolved)[1], (*resolved)[2], (*resolved)[3]};
      // These entries came from the engine's page_margins. With margins_set off, the @page margins
      // replace them along with the general margins.
      setup.per_page.clear();
    }
  }
  // `generic` refers to unnamed[0], which is emptied here, so this has to follow
  // resolve_page_margins; otherwise `resolved`, the override count and margin_present would be
  // worked out from cleared margins. The page sizes stay, and the log record below still reads
  // one.
  if (state.margins_set) {
    auto clear = [](css::PageStyle& style) {
      style.margin_top = style.margin_right = style.margin_bottom = style.margin_left = {};
    };
    for (css::PageStyle& style : rules.unnamed) clear(style);
    for (css::NamedPageRules& named : rules.named)
      for (css::PageStyle& style : named.styles) clear(style);
  }
  if (log) {
    const page::PageMargins& g = setup.margins;
    log->write_line("{\"type\":\"jit.page_setup\",\"doc_id\":" + doc_id_json(doc_id) +
                    ",\"page_size\":{\"w\":" + points_json(setup.width) + ",\"h\":" + points_json(setup.height) +
                    "},\"margins\":{\"top\":" + points_json(g.top) + ",\"right\":" + points_json(g.right) +
                    ",\"bottom\":" + points_json(g.bottom) + ",\"left\":" + points_json(g.left) +
                    "},\"css\":{\"size_present\":" + (generic.size ? "true" : "false") +
                    ",\"margin_present\":" + (resolved ? "true" : "false") + "}}");
  }
  return setup;
}

CompiledHtmlDocument compile_full(const EngineState& state, std::string_view css,
                                  const std::vector<HeadStyleItem>& head, std::optional<uint64_t> doc_id) {
  std::vector<css::StylesheetSource> sources;
  sources.reserve(head.size() + 2);
  // The order of this list is the order of the walk, after the user-agent sheet: bundle, head
  // styles, caller's CSS. Where two rules otherwise tie in the cascade, the later sheet wins, so
  // the caller's CSS has to stay last.
  if (!state.bundle_css.empty()) sources.push_back({state.bundle_css, std::nullopt});
  for (const HeadStyleItem& item : head) {
    std::optional<std::string> media;
    // A media attribute that is empty or only blanks counts as absent, so the sheet applies
    // unconditionally and no empty query is evaluated.
    if (item.media.find_first_not_of(" \t\n\r\f") != std::string::npos) media = item.media;
    sources.push_back({item.text, std::move(media)});
  }
  sources.push_back({std::string(css), std::nullopt});
  uint64_t css_bytes = 0;
  bool uses_target_counter = false;
  // Both results cover the sources as given, including a sheet whose media attribute later keeps
  // it out of the walk. The user-agent sheet is not counted.
  for (const css::StylesheetSource& s : sources) {
    css_bytes += s.text.size();
    if (!uses_target_counter && mentions_target_counter(s.text)) uses_target_counter = true;
  }

  // The viewport media queries see: the page size of the @page rules.
  std::optional<std::pair<Pt, Pt>> forced_size;
  if (state.page_size_set) forced_size = std::pair{state.page_width, state.page_height};
  // Each sheet is parsed once, for the page setup and the walk.
  std::vector<css::ParsedStylesheet> sheets;
  // A parsed sheet leads back to its source, whose media is read during the walk, so `sources`
  // must stay alive and unchanged until then.
  css::StylesheetCursor cursor{sources};
  while (auto parsed = css::next_parsed_stylesheet(cursor)) sheets.push_back(std::move(*parsed));
  css::PageRuleSet page_rules = css::page_setup_from_parsed(sheets, false, forced_size, state.jit_log.get());
  PageSetup setup = resolve_page_setup(state, page_rules, doc_id);
  const Pt vw = setup.width, vh = setup.height;
  // One answer serves the whole collection, and the user-agent walk already needs it, so the
  // sheets are searched before any is walked. The search stops at the first mention of print.
  bool prefer_print = css::stylesheet_mentions_print_media(css::user_agent_rules());
  for (const css::ParsedStylesheet& sheet : sheets) {
    if (prefer_print) break;
    prefer_print = css::stylesheet_mentions_print_media(sheet.rules);
  }
  diag::DebugLog* log = state.jit_log.get();
  css::StyleCollection collection;
  css::walk_user_agent_stylesheet(collection, log, vw, vh, prefer_print);
  for (const css::ParsedStylesheet& sheet : sheets) {
    if (sheet.source->media && !css::evaluate_media_query(*sheet.source->media, vw, vh, true, log)) continue;
    css::walk_stylesheet(sheet.rules, collection, css::WalkContext{}, log, vw, vh, prefer_print);
  }
  // The parsed sheets are released before the context is built, so nothing kept in `collection`
  // may point into them. The flags are logged on the next line because the collection is moved
  // away after that.
  sheets.clear();
  if (log) css::write_collection_flags(collection, prefer_print, *log);

  auto styles = std::make_shared<CompiledStyles>();
  styles->context = style::make_style_context(std::move(collection), vw, vh);
  // A borrowed pointer: CompiledStyles does not keep the fonts alive, so the engine's fonts must
  // outlive the use of this context. It is set before the root style and the templates are
  // computed, as both receive the context.
  styles->context.fonts = state.fonts.get();
  styles->uses_target_counter = uses_target_counter;

  // The templates inherit from a bare html element without attributes or inline style. The result
  // is cached by CSS alone, so it must not depend on the markup of the document that happened to
  // be compiled first.
  css::ElementInfo root_info;
  root_info.tag = "html";
  auto root = std::make_shared<const style::ComputedStyle>(style::compute_element_style(
      styles->context, root_info, style::initial_computed_style(styles->context), std::nullopt, {}));
  page::PageSetupContext context{state.fonts, std::move(root), &styles->context};
  auto templates = std::make_shared<const std::vector<layout::PageTemplate>>(
      page::select_page_rules(setup.width, setup.height, setup.margins, setup.per_page, page_rules, context));
  return CompiledHtmlDocument{std::move(styles), std::move(templates), css_bytes};
}

}  // namespace

// Lengths go in before texts so that the boundaries count: CSS "ab" with head text "c" and CSS "a"
// with head text "bc" feed the hasher different input. A collision costs only a comparison, since
// key equality compares the texts themselves.
size_t CompiledCssKeyHash::of(std::string_view css, const std::vector<HeadStyleItem>& head) {
  core::SipHasher13 h;
  h.write_u64(css.size());
  h.write(css);
  h.write_u64(head.size());
  for (const HeadStyleItem& item : head) {
    h.write_u64(item.text.size());
    h.write(item.text);
    h.write_u64(item.media.size());
    h.write(item.media);
  }
  return static_cast<size_t>(h.finish());
}

std::vector<HeadStyleItem> document_head_style_items(const markup::DomNode& document) {
  std::vector<HeadStyleItem> items;
  const markup::DomNode* head = nullptr;
  // An explicit stack replaces recursion, so deep nesting cannot exhaust the call stack.
  std::vector<const markup::DomNode*> stack{&document};
  while (!stack.empty() && !head) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    if (n->is_element() && n->local_name() == "head") {
      head = n;
      break;
    }
    // The body is not entered, so a head element nested in it is not found, and a document without
    // a head is not searched in full.
    if (n->is_element() && n->local_name() == "body") continue;
    const auto children = markup::DomNode::children(*n);
    // Pushed last to first, so the first child is popped first and the walk keeps document order.
    for (size_t i = children.size(); i-- > 0;) stack.push_back(children[i].get());
  }
  if (!head) return items;
  stack = {head};
  while (!stack.empty()) {
    const markup::DomNode* n = stack.back();
    stack.pop_back();
    const auto children = markup::DomNode::children(*n);
    if (n->is_element() && n->local_name() == "style") {
      HeadStyleItem item;
      // Only direct text children are joined, and the walk does not descend into the style
      // element. Without a media attribute `media` stays empty, which compile_full treats as no
      // condition.
      for (const auto& child : children)
        if (child->is_text()) item.text += child->text();
      if (auto media = markup::get_attribute(n->attributes(), "media")) item.media = std::string(*media);
      items.push_back(std::move(item));
      continue;
    }
    for (size_t i = children.size(); i-- > 0;) stack.push_back(children[i].get());
  }
  return items;
}

CompiledHtmlDocument compile_html_document(const PdfEngine& engine, std::string_view css,
                                           const std::vector<HeadStyleItem>& head, std::optional<uint64_t> doc_id) {
  const Clock::time_point start = Clock::now();
  const EngineState& state = engine.state();
  CompiledCssCache* cache = state.stylesheet_cache.get();
  const CompiledCssKeyView key{css, &head, CompiledCssKeyHash::of(css, head)};
  if (cache) {
    std::optional<CompiledHtmlDocument> hit;
    {
      // The hit is copied out under the lock, and logging waits until the lock is released. The
      // copy holds shared pointers, so a later eviction cannot free what this render uses.
      core::PoisonMutex::Guard guard(cache->mutex);
      if (!guard.poisoned()) {
        const auto it = cache->entries.find(key);
        if (it != cache->entries.end()) hit = it->second;
      }
    }
    if (hit) {
      const double ms = diag::ms_since(start);
      if (state.jit_log) {
        state.jit_log->write_line("{\"type\":\"jit.css\",\"doc_id\":" + doc_id_json(doc_id) +
                                  ",\"css_ms\":" + diag::format_milliseconds(ms) +
                                  ",\"bytes\":" + std::to_string(hit->css_bytes) + ",\"cache_hit\":true}");
      }
      if (state.perf_log) {
        state.perf_log->write_span("css.cache_lookup", doc_id, ms);
        const std::pair<std::string_view, uint64_t> counts[] = {{"hits", 1}, {"misses", 0}};
        state.perf_log->write_counts("css.cache", doc_id, counts);
      }
      return std::move(*hit);
    }
  }

  // Run without the lock, so a slow compile does not hold up other renders. Two threads that miss
  // on the same key both compile, and each returns its own result.
  CompiledHtmlDocument compiled = compile_full(state, css, head, doc_id);
  // Measured from the same start as a hit, so the time of a miss includes the hashing and the
  // failed lookup.
  const double ms = diag::ms_since(start);
  if (state.jit_log) {
    state.jit_log->write_line("{\"type\":\"jit.css\",\"doc_id\":" + doc_id_json(doc_id) +
                              ",\"css_ms\":" + diag::format_milliseconds(ms) +
                              ",\"bytes\":" + std::to_string(compiled.css_bytes) + "}");
  }
  if (state.perf_log) {
    state.perf_log->write_span("css.parse", doc_id, ms);
    const std::pair<std::string_view, uint64_t> bytes[] = {{"bytes", compiled.css_bytes}};
    state.perf_log->write_counts("css.parse", doc_id, bytes);
    const std::pair<std::string_view, uint64_t> counts[] = {{"hits", 0}, {"misses", 1}};
    state.perf_log->write_counts("css.cache", doc_id, counts);
  }
  if (cache) {
    core::PoisonMutex::Guard guard(cache->mutex);
    // Looked up again because another thread may have stored the key during the compile. Pushing
    // it a second time would leave `order` with more keys than `entries`, and eviction relies on
    // the two matching.
    if (!guard.poisoned() && cache->entries.find(key) == cache->entries.end()) {
      CompiledCssKey owned{std::string(css), head, key.hash};
      // The copy for `order` has to be made first, as the next line moves `owned` into the map.
      cache->order.push_back(owned);
      cache->entries.emplace(std::move(owned), compiled);
      // With 32 entries held, a new one makes 33, and erasing the key at the front of `order`
      // brings the count back to 32. A hit does not move its key, so frequent use does not delay
      // eviction.
      while (cache->entries.size() > CompiledCssCache::kCapacity && !cache->order.empty()) {
        cache->entries.erase(cache->order.front());
        cache->order.pop_front();
      }
    }
  }
  return compiled;
}

}  // namespace miraloten::engine
