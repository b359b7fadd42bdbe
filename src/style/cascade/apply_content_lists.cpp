// Application steps of generated content and lists: quotes, content, counters
// and named strings, then the line-breaking fields and list styles.
#include "style/cascade/apply_steps.h"

namespace miraloten::style::apply_steps {

// Quotes are applied before content because the item list reads the quotes just stored. The
// content then ends up in two forms: a flat text and a list of items, which the cases below set or
// clear together.
void step_content(Ctx& c) {
  const css::ContentSlots* cs = c.sp.content.get();
  if (!cs) return;
  ComputedStyle& s = c.s;
  if (cs->quotes) {
    switch (cs->quotes->kind) {
      case css::QuotesValueKind::Inherit: s.inherited.edit().quotes = c.parent.inherited->quotes; break;
      case css::QuotesValueKind::Auto: s.inherited.edit().quotes.assign(1, QuotePair{"\"", "\""}); break;
      case css::QuotesValueKind::Pairs: s.inherited.edit().quotes = cs->quotes->pairs; break;
    }
  }
  if (cs->content) {
    ContentGroup& g = s.content.edit();
    const css::ContentValue& v = *cs->content;
    switch (v.kind) {
      case css::ContentValueKind::Normal:
      case css::ContentValueKind::None:
      case css::ContentValueKind::Initial:
        // Clearing the optional is different from storing an empty string: content given as empty
        // text still holds a value, while these kinds hold none.
        g.content_text.reset();
        g.content_items.reset();
        break;
      case css::ContentValueKind::Text: {
        g.content_text = v.text;
        css::ContentItem item;
        item.text = v.text;
        g.content_items = std::vector<css::ContentItem>{item};
        break;
      }
      case css::ContentValueKind::Inherit: {
        const ContentGroup& pg = *c.parent.content;
        // The test is whether a text is present, not whether it has characters. A parent whose
        // content is only a counter has an empty but present text, so its items are still
        // inherited.
        if (pg.content_text) {
          g.content_text = pg.content_text;
          if (pg.content_items) {
            g.content_items = pg.content_items;
          } else {
            // A parent with text but no items gets a single item built from that text, so this
            // element holds both forms.
            css::ContentItem item;
            item.text = *pg.content_text;
            g.content_items = std::vector<css::ContentItem>{item};
          }
        } else {
          g.content_text.reset();
          g.content_items.reset();
        }
        break;
      }
      case css::ContentValueKind::Items: {
        std::string buffer;
        std::vector<css::ContentItem> items;
        // Adds to the flat text and merges neighbouring literals. A literal "Fig " followed by an
        // attribute holding "7" gives the text "Fig 7" and one item, not two. Empty pieces add no
        // item, and an item of another kind ends the run.
        auto add_text = [&](std::string_view piece) {
          if (piece.empty()) return;
          buffer.append(piece);
          if (items.empty() || items.back().kind != css::ContentItemKind::LiteralText) {
            css::ContentItem t;
            t.text = std::string(piece);
            items.push_back(std::move(t));
          } else {
            items.back().text.append(piece);
          }
        };
        // Returns null both without an element and for a missing attribute. The result points into
        // the element's own map, so it is used at once and not kept.
        auto attribute = [&](const std::string& name) -> const std::string* {
          if (!c.in.element) return nullptr;
          auto it = c.in.element->attributes.find(name);
          return it == c.in.element->attributes.end() ? nullptr : &it->second;
        };
        // This refers to the list inside the inherited group, so nothing may edit that group while
        // the loop runs.
        const std::vector<QuotePair>& quotes = s.inherited->quotes;
        for (const css::ContentItem& item : v.items) {
          switch (item.kind) {
            case css::ContentItemKind::LiteralText: add_text(item.text); break;
            case css::ContentItemKind::Attr:
              if (const std::string* a = attribute(item.attribute)) add_text(*a);
              break;
            case css::ContentItemKind::TargetText:
            case css::ContentItemKind::TargetCounter:
              // The copy carries the attribute's value in its text, and the flat text gets
              // nothing. If the attribute is missing, the whole item is dropped.
              if (const std::string* a = attribute(item.attribute)) {
                css::ContentItem copy = item;
                copy.text = *a;
                items.push_back(std::move(copy));
              }
              break;
            case css::ContentItemKind::OpenQuote:
              // The flat text takes the outermost pair at any nesting depth, while the item itself
              // is kept in the list. With the auto quotes, open-quote, Hi, close-quote gives the
              // text "Hi" in double quotes and three items.
              if (!quotes.empty()) buffer += quotes.front().first;
              items.push_back(item);
              break;
            case css::ContentItemKind::CloseQuote:
              if (!quotes.empty()) buffer += quotes.front().second;
              items.push_back(item);
              break;
            // Remaining kinds keep their place among the items but add nothing to the flat text.
            default: items.push_back(item); break;
          }
        }
        g.content_text = std::move(buffer);
        g.content_items = std::move(items);
        break;
      }
    }
  }
  auto counters = [&](const std::optional<css::SharedList<css::CounterEntry>>& src,
                      css::SharedList<ComputedCounter> ContentGroup::*field) {
    // An absent list leaves the counters from earlier blocks alone, whereas a present but empty
    // list replaces them.
    if (!src) return;
    s.content.edit().*field = *src;  // the declaration's entries, shared
  };
  counters(cs->counter_reset, &ContentGroup::counter_reset);
  counters(cs->counter_increment, &ContentGroup::counter_increment);
  counters(cs->counter_set, &ContentGroup::counter_set);
}

void step_breaking_lists(Ctx& c) {
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  if (const css::TextSlots* t = c.sp.text.get()) {
    apply_code<uint8_t>(s.word_break, t->word_break, css::kWordBreakInherit, p.word_break, 0);
    apply_code<uint8_t>(s.overflow_wrap, t->overflow_wrap, 3, p.overflow_wrap, 0);
    if (t->line_break != css::kAbsentCode) {
      if (s.pending->line_break) s.pending.edit().line_break.reset();
      const uint8_t code = t->line_break;
      // Codes 0 to 4 are stored unchanged, 6 stores 0, and any other code, such as 5, takes the
      // parent's value. The absent code never gets here because of the test above.
      s.line_break = code <= 4 ? code : code == 6 ? 0 : p.line_break;
    } else if (t->line_break_pending) {
      s.pending.edit().line_break = t->line_break_pending;
    }
  }
  const css::ContentSlots* cs = c.sp.content.get();
  if (!cs) return;
  if (cs->list_style_type) {
    s.list_style_type = cs->list_style_type->kind;
    InheritedGroup& g = s.inherited.edit();
    g.list_style_marker = cs->list_style_type->text;
    // Cleared first, so symbols from an earlier list style do not stay attached to a type that
    // brings none.
    g.list_style_symbols.reset();
    if (cs->list_style_type->symbols) {
      const css::AnonymousListStyleSymbols& a = *cs->list_style_type->symbols;
      css::CounterStyleSpec spec;
      // The cast goes through the number, so the two enumerations must keep equal values for the
      // same system.
      spec.system = css::CounterSystem(uint8_t(a.system));
      spec.symbols = a.symbols;
      spec.prefix = a.prefix;
      spec.suffix = a.suffix;
      spec.negative_prefix = a.negative_prefix;
      spec.negative_suffix = a.negative_suffix;
      spec.pad_width = a.pad_width;
      spec.pad_symbol = a.pad_symbol;
      spec.fixed_start = a.fixed_start;
      g.list_style_symbols = std::move(spec);
    }
  }
  if (cs->list_style_image) {
    // Each case below writes both the image text and its paint, so a paint from an earlier image
    // never remains beside a new text.
    const css::ListStyleImageValue& v = *cs->list_style_image;
    InheritedGroup& g = s.inherited.edit();
    switch (v.kind) {
      case css::ListStyleImageKind::None: g.list_style_image.reset(), g.list_style_image_paint.reset(); break;
      case css::ListStyleImageKind::Inherit:
        g.list_style_image = p.inherited->list_style_image;
        g.list_style_image_paint = p.inherited->list_style_image_paint;
        break;
      case css::ListStyleImageKind::Url:
        g.list_style_image = v.text;
        g.list_style_image_paint.reset();
        break;
      case css::ListStyleImageKind::Image:
      case css::ListStyleImageKind::GradientText:
        g.list_style_image = v.text;
        // An image that is already parsed is used directly. Otherwise the text is parsed and only
        // its first layer is kept; if parsing yields no layers, the paint stays empty because it
        // was reset beforehand.
        if (v.image && !std::holds_alternative<css::image::None>(*v.image)) {
          g.list_style_image_paint = v.image;
        } else {
          g.list_style_image_paint.reset();
          std::vector<css::CssImage> layers = css::parse_image_layer_list(v.text);
          if (!layers.empty()) g.list_style_image_paint = layers.front();
        }
        break;
    }
  }
  if (cs->list_style_position) {
    switch (*cs->list_style_position) {
      case css::ListStylePosition::Inherit: s.list_style_position = p.list_style_position; break;
      case css::ListStylePosition::Inside: s.list_style_position = css::ListStylePosition::Inside; break;
      default: s.list_style_position = css::ListStylePosition::Outside; break;
    }
  }
}

}  // namespace miraloten::style::apply_steps
