// The render-time pagination trace: the pagination events layout left in
// the pages, which element caused each page break, and per page how much is
// covered, what overlaps and which element dominates.
#include <algorithm>
#include <array>

#include "canvas/packed.h"
#include "core/text_tools.h"
#include "trace/pdf_text.h"
#include "trace/render_traces.h"
#include "trace/text_blocks.h"

namespace miraloten::trace {

namespace {

namespace cmd = canvas::cmd;
using core::OpValue;
using canvas::OwnerMeta;

// Caps the overlap samples kept per page; overlaps beyond the fourth are still counted.
constexpr size_t kPageSamples = 4;
// Caps the samples for the whole document, which fill in page order, so early pages can use up all
// eight.
constexpr size_t kDocumentSamples = 8;
// Share of the page area below which the flowable boxes count as collapsed. On a 600 by 800 point
// page (480000 square points) the limit is 240 square points.
constexpr double kLowCoverageRatio = 0.0005;

// ---- field reads ----

std::string_view text_field(const MarkerFields& f, std::string_view name, std::string_view fallback) {
  // The fallback stands in for a missing field only; a field present with an empty value gives the
  // empty text.
  return f.get(name).value_or(fallback);
}
std::optional<int64_t> integer_field(const MarkerFields& f, std::string_view name) {
  auto text = f.get(name);
  return text ? canvas::parse_marker_int(*text) : std::nullopt;
}
// A negative number is treated as a missing field, so the cast to unsigned cannot wrap into a huge
// count.
std::optional<uint64_t> count_field(const MarkerFields& f, std::string_view name) {
  auto v = integer_field(f, name);
  if (!v || *v < 0) return std::nullopt;
  return uint64_t(*v);
}
// Only the exact text "1" is true; a missing field, "true" and "01" all read as false.
bool flag_field(const MarkerFields& f, std::string_view name) { return f.get(name) == std::optional<std::string_view>("1"); }
// Divides in double and narrows once at the end: 12500 gives 12.5.
float milli_to_f32(int64_t milli) { return float(double(milli) / 1000.0); }
std::optional<float> length_field(const MarkerFields& f, std::string_view name) {
  auto v = integer_field(f, name);
  if (!v) return std::nullopt;
  return milli_to_f32(*v);
}

// Each part is decoded on its own, so one that is missing or does not decode stays unset without
// losing the others.
OwnerMeta owner_from_marker_fields(const MarkerFields& f) {
  OwnerMeta o;
  o.selector = marker_field_b64_text(f, "owner_selector_b64");
  o.dom_path = marker_field_b64_text(f, "owner_dom_path_b64");
  o.role = marker_field_b64_text(f, "owner_role_b64");
  o.component = marker_field_b64_text(f, "owner_component_b64");
  o.tag = marker_field_b64_text(f, "owner_tag_b64");
  o.id = marker_field_b64_text(f, "owner_id_b64");
  o.classes = marker_field_b64_text(f, "owner_classes_b64");
  return o;
}

// Position and size in points, unlike the text block boxes below, which hold two corners.
struct Box {
  float x, y, w, h;
};

// x, y, w, h in milli-points; none unless the first four pieces all read.
std::optional<Box> parse_bbox_marker(std::string_view value) {
  // "12000,24000,100000,50000" gives the box 12, 24, 100, 50. Whatever follows the fourth piece is
  // ignored.
  std::array<float, 4> v{};
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    // When a piece ends the text, start lands one past its end. "1,2,3" therefore fails here on
    // the fourth round instead of calling substr out of range.
    if (start > value.size()) return std::nullopt;
    size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) comma = value.size();
    auto n = canvas::parse_marker_int(value.substr(start, comma - start));
    if (!n) return std::nullopt;
    v[i] = milli_to_f32(*n);
    start = comma + 1;
  }
  return Box{v[0], v[1], v[2], v[3]};
}

// ---- owners ----

template <class V>
using OwnerTally = std::map<std::string, std::pair<OwnerMeta, V>>;

// Adds weight to an owner, keyed by its primary label. An owner without a label is dropped, so
// scores can stay empty on a page that has boxes. Negative weights add nothing.
void credit_owner(OwnerTally<double>& scores, const OwnerMeta& owner, double weight) {
  auto key = owner.primary_label();
  if (!key) return;
  // try_emplace keeps the metadata of the first owner seen under a label; later owners with the
  // same label add only their weight.
  auto it = scores.try_emplace(std::move(*key), owner, 0.0).first;
  it->second.second += std::max(weight, 0.0);
}

// The counting twin of credit_owner: each call is worth one, whatever the size of the content.
void credit_hint(OwnerTally<uint64_t>& hints, const OwnerMeta& owner) {
  auto key = owner.primary_label();
  if (!key) return;
  auto it = hints.try_emplace(std::move(*key), owner, uint64_t(0)).first;
  bump(it->second.second);
}

// The entries by value, highest first, equal values in key order.
template <class V>
std::vector<const typename OwnerTally<V>::value_type*> ranked(const OwnerTally<V>& tally) {
  std::vector<const typename OwnerTally<V>::value_type*> out;
  out.reserve(tally.size());
  for (const auto& entry : tally) out.push_back(&entry);
  // The input comes from the map in key order and the sort is stable, which is what keeps equal
  // values in key order.
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->second.second > b->second.second; });
  return out;
}

// The highest value, the last key among equals.
template <class V>
const typename OwnerTally<V>::value_type* dominant(const OwnerTally<V>& tally) {
  // Stays null for an empty tally, so callers test for entries before they dereference it. Ties go
  // the other way from ranked(): with "a" and "b" both at 5, this gives "b" while ranked() lists
  // "a" first. The dominant owner need not be the first candidate.
  const typename OwnerTally<V>::value_type* best = nullptr;
  for (const auto& entry : tally)
    if (!best || entry.second.second >= best->second.second) best = &entry;
  return best;
}

OpValue counts_list(const std::map<std::string, uint64_t>& counts, const char* name_key, size_t limit) {
  OpValue::List out;
  for (const auto& [name, count] : counts) {
    // The map is walked in name order, so the limit keeps the first names in that order whatever
    // their counts. SIZE_MAX keeps them all.
    if (out.size() == limit) break;
    out.push_back(OpValue::Dict{{core::DictKey(std::string(name_key)), name}, {"count", count}});
  }
  return out;
}

// ---- overlaps ----

uint64_t count_overlapping_boxes(const std::vector<Box>& boxes) {
  // Compares every pair once, so the cost grows with the square of the box count, and three boxes
  // lying on each other count as three overlaps.
  uint64_t count = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    const Box& a = boxes[i];
    // Written as a negated test so that a NaN size is skipped along with zero and negative ones.
    if (!(a.w > 0) || !(a.h > 0)) continue;
    for (size_t j = i + 1; j < boxes.size(); ++j) {
      const Box& b = boxes[j];
      if (!(b.w > 0) || !(b.h > 0)) continue;
      const float ox = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
      const float oy = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
      // The shared area must be at least 1 point each way and 4 square points in all, so boxes
      // that merely touch are not counted. Two 100 by 20 boxes at y 0 and y 18 share 100 by 2 and
      // count; at y 0 and y 19.5 they share only half a point of height and do not.
      if (ox >= 1 && oy >= 1 && ox * oy >= 4) bump(count);
    }
  }
  return count;
}

// One overlapping pair: a and b are positions in the page's block vector, not the blocks' own
// index values, and the rest is the shared rectangle. It is only meaningful beside the vector it
// was found in.
struct TextOverlapSample {
  size_t a, b;
  float x, y, w, h;
};

uint64_t find_text_block_overlaps(const std::vector<TextBlock>& blocks, std::vector<TextOverlapSample>& samples) {
  uint64_t count = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Text boxes hold edges: left, low y, right, high y in slots 0 to 3. Widths and heights are
    // therefore differences, with no size to add as in the flowable boxes.
    const auto& p = blocks[i].bbox;
    for (size_t j = i + 1; j < blocks.size(); ++j) {
      const auto& q = blocks[j].bbox;
      const float ox = std::min(p[2], q[2]) - std::max(p[0], q[0]);
      const float oy = std::min(p[3], q[3]) - std::max(p[1], q[1]);
      // Same thresholds as for flowable boxes, so the two overlap counts can be compared.
      if (!(ox > 0 && oy > 0 && ox >= 1 && oy >= 1 && ox * oy >= 4)) continue;
      bump(count);
      // Keeps the first pairs found; the loop goes on after the samples are full because the count
      // must cover every pair.
      if (samples.size() < kPageSamples) samples.push_back({i, j, std::max(p[0], q[0]), std::max(p[1], q[1]), ox, oy});
    }
  }
  return count;
}

// Turns the positions in a sample back into block details, so it has to be given the same blocks
// the sample was found in. The page is the one-based number.
OpValue sample_value(uint64_t page, const TextOverlapSample& s, const std::vector<TextBlock>& blocks) {
  auto side = [&](size_t k) {
    const TextBlock& b = blocks[k];
    return OpValue::Dict{{"index", b.index},
                         {"command_index", b.command_index},
                         {"top_role", b.top_role},
                         {"text", text_preview(b.text)}};
  };
  return OpValue::Dict{{"page", page},
                       {"overlap_bbox", OpValue::Dict{{"x", s.x}, {"y", s.y}, {"w", s.w}, {"h", s.h}}},
                       {"a", side(s.a)},
                       {"b", side(s.b)}};
}

bool is_visible(const canvas::Command& c) {
  // The commands that put something on the page. Metadata and commands outside this list do not
  // count, so a page holding only markers has a visible count of 0 and is reported as low
  // coverage. A drawn form counts as one, whatever it contains.
  return c.is<cmd::ApplyBackdropFilter>() || c.is<cmd::ShadingFill>() || c.is<cmd::Fill>() ||
         c.is<cmd::FillEvenOdd>() || c.is<cmd::Stroke>() || c.is<cmd::FillStroke>() ||
         c.is<cmd::FillStrokeEvenOdd>() || c.is<cmd::DrawString>() || c.is<cmd::DrawStringTransformed>() ||
         c.is<cmd::DrawGlyphRun>() || c.is<cmd::DrawSyntheticBoldGlyphRun>() || c.is<cmd::DrawImage>() ||
         c.is<cmd::DrawForm>() || c.is<cmd::DrawFilteredForm>();
}

// ---- the walk ----

struct Trace {
  // The trace keeps references only, so the document and the fonts must outlive it. The order of
  // these first fields matters too, as the trace is built by aggregate initialisation.
  const canvas::Document& document;
  const font::FontRegistry& fonts;
  float width, height;
  // The divisor of the occupied ratio; when it is zero the ratio is set to 0 rather than divided.
  double page_area;

  // Document-wide results, appended page by page and moved into the export at the end. Anything
  // that needs their sizes must read them before that.
  OpValue::List events, attribution, pages, warnings, collapse, samples;
  // Totals over the document. Transitions split into page and frame transitions, and overflows
  // into recoverable and fatal ones.
  uint64_t event_index = 0, transitions = 0, page_transitions = 0, frame_transitions = 0, placements = 0, splits = 0,
           overflows = 0, recoverable = 0, fatal = 0, low_coverage_pages = 0, flowable_overlaps = 0, text_overlaps = 0;
  std::map<std::string, uint64_t> break_reasons, flowables;
  // Owners of page transitions, keyed by the one-based page they lead to. This map outlives the
  // page state: a transition recorded on page 1 leaves a hint that finish_page reads for page 2,
  // so pages have to be traced in order.
  std::map<uint64_t, OwnerTally<uint64_t>> hints;

  // Page state.
  uint64_t page_events = 0, page_layout_events = 0, visible = 0;
  // Counted on the page that carries the marker, which for a page break need not be the page the
  // break leads to.
  std::map<std::string, uint64_t> page_reasons, page_flowables;
  std::vector<Box> boxes;
  // Owner weights for this page. Flowable boxes and text blocks both add to it, so an owner with
  // both is credited twice over.
  OwnerTally<double> scores;
  std::optional<std::string> template_name;

  // Reads one pagination marker, files it in the event list and updates the totals. The owner
  // comes from the marker's own fields, not from the scope owner that page() tracks.
  void event(const canvas::cmd::Meta& marker, uint64_t page_index) {
    const uint64_t p = page_index + 1;
    const MarkerFields f(marker.value);
    const OwnerMeta owner = owner_from_marker_fields(f);
    const std::string_view type = text_field(f, "event", "unknown");
    OpValue::Dict e{{"event_index", event_index},
                    {"event_type", type},
                    {"page_index", page_index},
                    {"page", p},
                    {"owner", owner_metadata_dict(owner)},
                    {"owner_label", owner.display_label()}};
    if (type == "transition") {
      bump(transitions);
      auto page_of = [&](std::string_view name) {
        // A missing or negative page number falls back to the page holding the marker. On page 3,
        // to_page 4 without from_page reads as a break from 3 to 4, while a marker with neither
        // reads as a move within page 3.
        auto v = integer_field(f, name);
        return v && *v >= 0 ? uint64_t(*v) : p;
      };
      const uint64_t from = page_of("from_page"), to = page_of("to_page");
      const std::string_view flowable = text_field(f, "flowable", "unknown");
      const std::string_view reason = text_field(f, "reason", "unknown");
      OpValue::Dict keys{{"from_page", from},
                         {"to_page", to},
                         {"from_frame_index", count_field(f, "from_frame_index")},
                         {"to_frame_index", count_field(f, "to_frame_index")},
                         {"flowable_name", flowable},
                         {"source_order", count_field(f, "source_order")},
                         {"segment_index", count_field(f, "segment_index")},
                         {"reason", reason}};
      e.insert(e.end(), keys.begin(), keys.end());
      // Only the page numbers decide: a transition that stays on its page is a move between frames
      // and adds no break reason, hint or attribution.
      if (to == from) {
        bump(frame_transitions);
      } else {
        bump(page_transitions);
        bump(break_reasons[std::string(reason)]);
        bump(page_reasons[std::string(reason)]);
        bump(page_flowables[std::string(flowable)]);
        bump(flowables[std::string(flowable)]);
        // The hint goes to the destination page, which may turn out to have no measurable content
        // to name an owner from.
        credit_hint(hints[to], owner);
        attribution.push_back(OpValue::Dict{{"page", p},
                                            {"from_page", from},
                                            {"to_page", to},
                                            {"reason", reason},
                                            {"flowable_name", flowable},
                                            {"owner", owner_metadata_dict(owner)},
                                            {"owner_label", owner.display_label()},
                                            {"source_order", count_field(f, "source_order")},
                                            {"segment_index", count_field(f, "segment_index")},
                                            {"from_frame_index", count_field(f, "from_frame_index")},
                                            {"to_frame_index", count_field(f, "to_frame_index")}});
      }
    } else if (type == "layout") {
      bump(page_layout_events);
      const std::string_view flowable = text_field(f, "flowable", "unknown");
      const std::string_view result = text_field(f, "result", "unknown");
      const std::string_view severity = text_field(f, "overflow_severity", "none");
      OpValue placed;
      const auto pw = integer_field(f, "placed_w"), ph = integer_field(f, "placed_h");
      // A placed rectangle is reported only with a width and height above zero; otherwise the
      // value keeps its default. A missing x or y does not suppress it.
      if (pw && ph && *pw > 0 && *ph > 0)
        placed = OpValue::Dict{{"x", length_field(f, "placed_x")},
                               {"y", length_field(f, "placed_y")},
                               {"w", milli_to_f32(*pw)},
                               {"h", milli_to_f32(*ph)}};
      OpValue::Dict keys{
          {"source_order", count_field(f, "source_order")},
          {"segment_index", count_field(f, "segment_index")},
          {"flowable_name", flowable},
          {"frame_index", count_field(f, "frame_index")},
          {"is_last_frame", flag_field(f, "is_last_frame")},
          {"placed_on_page_before", flag_field(f, "placed_on_page_before")},
          {"result", result},
          {"reason", text_field(f, "reason", "unknown")},
          {"overflow_severity", severity},
          {"available_before", OpValue::Dict{{"width", length_field(f, "avail_w")},
                                             {"height", length_field(f, "avail_h")},
                                             {"cursor_y", length_field(f, "cursor_y_before")}}},
          {"frame_rect", OpValue::Dict{{"x", length_field(f, "frame_x")},
                                       {"y", length_field(f, "frame_y")},
                                       {"w", length_field(f, "frame_w")},
                                       {"h", length_field(f, "frame_h")}}},
          {"wrapped_size", OpValue::Dict{{"width", length_field(f, "wrapped_w")}, {"height", length_field(f, "wrapped_h")}}},
          {"placed_rect", std::move(placed)}};
      e.insert(e.end(), std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
      // Splits and overflows also name the flowable as a suspect, while a plain placement is only
      // counted. Other results change no total, but the event is still listed.
      if (result == "split") {
        bump(splits);
        bump(page_flowables[std::string(flowable)]);
        bump(flowables[std::string(flowable)]);
      } else if (result == "placed") {
        bump(placements);
      } else if (result == "overflow") {
        bump(overflows);
        bump(page_flowables[std::string(flowable)]);
        bump(flowables[std::string(flowable)]);
        // The conditional yields the counter itself, so exactly one of the two goes up. Any
        // severity other than "fatal_unplaceable", including a missing one, counts as recoverable.
        bump(severity == "fatal_unplaceable" ? fatal : recoverable);
      }
    }
    // Events of an unknown type are kept as well, with just the common keys.
    events.push_back(std::move(e));
    // Raised after the event is stored, so indexes start at 0 and run on across pages in the order
    // of the event list.
    bump(event_index);
    bump(page_events);
  }

  // Traces one page: clears the page state, walks the commands once, then hands over to
  // finish_page. The commands must already be unpacked, and the index is zero-based.
  void page(size_t index) {
    const std::vector<canvas::Command>& commands = document.pages[index].commands;
    page_events = page_layout_events = visible = 0;
    page_reasons.clear();
    page_flowables.clear();
    boxes.clear();
    scores.clear();
    template_name.reset();
    OwnerMeta owner;
    // The owners saved at each scope begin, innermost last.
    std::vector<OwnerMeta> scopes;
    for (const canvas::Command& command : commands) {
      if (is_visible(command)) bump(visible);
      const auto* meta = command.get_if<cmd::Meta>();
      if (!meta) continue;
      if (meta->key == canvas::markers::PAGINATION_EVENT) {
        event(*meta, index);
      } else if (meta->key == canvas::markers::BBOX) {
        // A box marker that does not parse is passed over: it adds neither a box nor any credit.
        if (auto box = parse_bbox_marker(meta->value)) {
          boxes.push_back(*box);
          const double area = double(std::max(box->w, 0.0f)) * double(std::max(box->h, 0.0f));
          // The floor of 1 lets an owner score even when its box has no area, so it can still be
          // named on an otherwise empty page.
          credit_owner(scores, owner, std::max(area, 1.0));
        }
      } else if (meta->key == canvas::markers::PAGE_TEMPLATE) {
        template_name = meta->value;
      } else if (meta->key == canvas::markers::DIAG_SCOPE_BEGIN) {
        // Saves the owner but does not clear it, so an inner scope starts with the outer owner
        // until metadata in it says otherwise.
        scopes.push_back(owner);
      } else if (meta->key == canvas::markers::DIAG_SCOPE_END) {
        // An end without a matching begin resets the owner, so that no stale owner is credited
        // with the content that follows.
        if (scopes.empty()) {
          owner = OwnerMeta{};
        } else {
          // Restores the owner that was current before the scope; changes made inside it are
          // discarded.
          owner = std::move(scopes.back());
          scopes.pop_back();
        }
      } else {
        // Every key not handled above is offered to the owner, so a new structural marker needs
        // its own branch before this one.
        owner.set_from_meta_key(meta->key, meta->value);
      }
    }
    finish_page(index, commands);
  }

  // Turns the state gathered by page() into warnings, a collapse entry and the page record. It
  // must run after the whole walk, since the overlap counts and the ratio need all the boxes.
  void finish_page(size_t index, const std::vector<canvas::Command>& commands) {
    const uint64_t p = index + 1;
    const uint64_t box_overlaps = count_overlapping_boxes(boxes);
    bump(flowable_overlaps, box_overlaps);
    // The text blocks come from a separate scan over the same commands, so these must not be
    // released yet.
    const TextBlockScan scan =
        collect_diag_scope_events(commands, page_height_of(commands, document.page_size), fonts);
    std::vector<TextOverlapSample> page_samples;
    const uint64_t text_overlap = find_text_block_overlaps(scan.blocks, page_samples);
    bump(text_overlaps, text_overlap);
    for (const TextBlock& b : scan.blocks) {
      double weight = double(std::max(b.bbox[2] - b.bbox[0], 0.0f)) * double(std::max(b.bbox[3] - b.bbox[1], 0.0f));
      // A block without area is weighed by its trimmed length instead, at least 1: " Total " with
      // an empty box weighs 5.
      if (!(weight > 0)) weight = double(std::max<uint64_t>(char_count_of(core::trim_unicode_whitespace(b.text)), 1));
      credit_owner(scores, b.owner, std::max(weight, 1.0));
    }
    OpValue::List sample_values;
    for (const TextOverlapSample& s : page_samples) {
      OpValue v = sample_value(p, s, scan.blocks);
      // The document list takes a copy first, because the page list then moves the value away.
      if (samples.size() < kDocumentSamples) samples.push_back(v);
      sample_values.push_back(std::move(v));
    }
    double occupied = 0;
    // Areas are summed box by box, so overlapping boxes count more than once. The clamp below
    // keeps the ratio from passing 1.
    for (const Box& b : boxes) occupied += double(std::max(b.w, 0.0f)) * double(std::max(b.h, 0.0f));
    const double ratio = page_area > 0 ? std::clamp(occupied / page_area, 0.0, 1.0) : 0.0;
    // Low means nothing visible, or boxes covering almost nothing: a single 10 by 20 box on a 600
    // by 800 page gives about 0.00042 and is low. A page that draws but has no boxes is not low,
    // though its ratio is 0, because there was nothing to measure.
    const bool low = visible == 0 || (!boxes.empty() && ratio < kLowCoverageRatio);
    if (low) {
      bump(low_coverage_pages);
      warnings.push_back(OpValue::Dict{{"code", "LOW_COVERAGE_PAGE"},
                                       {"page", p},
                                       {"visible_command_count", visible},
                                       {"flowable_bbox_count", boxes.size()},
                                       {"occupied_area_ratio", ratio}});
    }
    if (box_overlaps > 0)
      warnings.push_back(OpValue::Dict{{"code", "FLOWABLE_OVERPRINT"}, {"page", p}, {"overlap_count", box_overlaps}});
    if (text_overlap > 0)
      warnings.push_back(OpValue::Dict{{"code", "TEXT_OVERLAP"}, {"page", p}, {"overlap_count", text_overlap}});

    // The dominant owner and the candidates.
    OwnerMeta top;
    double top_score = 0;
    // Tells what the score below measures; it stays "none" when neither content nor a transition
    // names an owner.
    std::string_view source = "none";
    OpValue::List candidates;
    const OwnerTally<uint64_t>* page_hints = nullptr;
    // Uses find rather than the index operator, which would add an empty tally for each page
    // looked up.
    if (auto it = hints.find(p); it != hints.end() && !it->second.empty()) page_hints = &it->second;
    // Measured content takes precedence; transition hints are used only when no labelled owner was
    // credited on this page.
    if (!scores.empty()) {
      const auto* best = dominant(scores);
      top = best->second.first;
      top_score = best->second.second;
      source = "content_bbox";
      for (const auto* entry : ranked(scores)) {
        if (candidates.size() == 4) break;
        candidates.push_back(OpValue::Dict{{"owner", owner_metadata_dict(entry->second.first)},
                                           {"label", entry->second.first.display_label()},
                                           {"score", entry->second.second}});
      }
    } else if (page_hints) {
      const auto* best = dominant(*page_hints);
      top = best->second.first;
      // Here the score is a number of transitions, not an area, so scores from different sources
      // cannot be compared.
      top_score = double(best->second.second);
      source = "page_transition_hint";
      for (const auto* entry : ranked(*page_hints)) {
        if (candidates.size() == 4) break;
        candidates.push_back(OpValue::Dict{{"owner", owner_metadata_dict(entry->second.first)},
                                           {"label", entry->second.first.display_label()},
                                           {"score", double(entry->second.second)},
                                           {"source", "page_transition_hint"}});
      }
    }
    std::vector<std::string> causes;
    // Tests the ratio again because a page can be low just for drawing nothing: with no visible
    // commands but boxes over half the page, the ratio is 0.5 and this cause is left out.
    if (low && ratio < kLowCoverageRatio) causes.emplace_back("content_collapsed_into_small_region");
    // With visible commands present, a low page must have had boxes with too small an area.
    if (low && visible > 0) causes.emplace_back("root_or_wrapper_sizing_mismatch");
    if (page_reasons.count("frame_overflow")) causes.emplace_back("overflow_clipping_or_unbreakable_flowable");
    if (box_overlaps > 0) causes.emplace_back("absolute_or_out_of_flow_overlap");
    if (text_overlap > 0) causes.emplace_back("text_collision");

    // These three values go into two records: the collapse entry copies them and the page record,
    // built last, moves them.
    OpValue reasons = counts_list(page_reasons, "reason", SIZE_MAX);
    OpValue suspects = counts_list(page_flowables, "flowable_name", 5);
    OpValue cause_list = OpValue::str_list(std::move(causes));
    // Wider than low coverage: a page with any recorded break reason gets an entry too, even if
    // nothing on it overlaps.
    if (low || box_overlaps > 0 || text_overlap > 0 || !page_reasons.empty())
      collapse.push_back(OpValue::Dict{{"page", p},
                                       {"occupied_area_ratio", ratio},
                                       {"visible_command_count", visible},
                                       {"flowable_bbox_count", boxes.size()},
                                       {"transition_reasons", reasons},
                                       {"suspect_flowables", suspects},
                                       {"dominant_owner", owner_metadata_dict(top)},
                                       {"dominant_owner_label", top.display_label()},
                                       {"dominant_owner_source", source},
                                       {"owner_candidates", OpValue(candidates)},
                                       {"suspect_cause_codes", cause_list}});
    pages.push_back(OpValue::Dict{{"page_index", index},
                                  {"page", p},
                                  {"width", width},
                                  {"height", height},
                                  {"template_name", template_name},
                                  {"layout_event_count", page_layout_events},
                                  {"event_count", page_events},
                                  {"visible_command_count", visible},
                                  {"flowable_bbox_count", boxes.size()},
                                  {"flowable_overlap_count", box_overlaps},
                                  {"text_block_count", scan.blocks.size()},
                                  {"text_overlap_count", text_overlap},
                                  {"text_overlap_samples", std::move(sample_values)},
                                  {"occupied_area_ratio", ratio},
                                  {"low_coverage", low},
                                  {"dominant_owner", owner_metadata_dict(top)},
                                  {"dominant_owner_label", top.display_label()},
                                  {"dominant_owner_score", top_score},
                                  {"dominant_owner_source", source},
                                  {"transition_reasons", std::move(reasons)},
                                  {"suspect_flowables", std::move(suspects)},
                                  {"owner_candidates", std::move(candidates)},
                                  {"suspect_cause_codes", std::move(cause_list)}});
  }
};

// Maps a character of the URL-safe base64 alphabet to its 6 bits. Everything else gives -1,
// including '+', '/' and the padding '=', so padded text is refused by the decoder.
int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

// Splits at each '|' and then at the first '=' of a piece, so "event=layout|k=a=b" gives event
// "layout" and k "a=b". Pieces without '=' are dropped. There is no escaping, so a value cannot
// contain '|'.
MarkerFields::MarkerFields(std::string_view value) {
  size_t start = 0;
  // The test includes the end position so that the last piece is handled; start then moves one
  // past the end and stops the loop, even for an empty value.
  while (start <= value.size()) {
    size_t bar = value.find('|', start);
    if (bar == std::string_view::npos) bar = value.size();
    const std::string_view piece = value.substr(start, bar - start);
    if (const size_t eq = piece.find('='); eq != std::string_view::npos)
      fields_.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
    start = bar + 1;
  }
}

std::optional<std::string_view> MarkerFields::get(std::string_view name) const {
  // Searches from the back, so the last of several fields with the same name wins.
  for (auto it = fields_.rbegin(); it != fields_.rend(); ++it)
    if (it->first == name) return it->second;
  return std::nullopt;
}

MarkerFields parse_marker_fields(std::string_view value) { return MarkerFields(value); }

// Decodes all or nothing: a missing field, a bad character, an impossible length or invalid UTF-8
// all give no value. "SGk" decodes to "Hi".
std::optional<std::string> marker_field_b64_text(const MarkerFields& fields, std::string_view name) {
  const auto text = fields.get(name);
  // One leftover character carries only 6 bits, too few for a byte, so such a length cannot be
  // valid.
  if (!text || text->size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text->size() / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  int last = 0;
  for (char c : *text) {
    last = b64_value(c);
    if (last < 0) return std::nullopt;
    // Old bits shift out of the top of the unsigned accumulator harmlessly, as only the lowest
    // pending bits are read. For "SGk" the values 18 and 6 make 1158, whose top 8 of 12 bits give
    // 72, 'H'.
    acc = (acc << 6) | uint32_t(last);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(char((acc >> bits) & 0xFF));
    }
  }
  // A final group of two or three characters must leave its spare bits zero.
  const size_t rest = text->size() % 4;
  // Two characters carry 12 bits for one byte and leave 4 over; three carry 18 for two bytes and
  // leave 2. "SGk" ends in 36, whose low two bits are zero, while "SGl" ends in 37 and is refused.
  if ((rest == 2 && (last & 0x0F) != 0) || (rest == 3 && (last & 0x03) != 0)) return std::nullopt;
  if (!core::is_valid_utf8(out)) return std::nullopt;
  return out;
}

// Takes the document by rvalue because the loop changes its pages as it goes. The results gathered
// in the trace are then assembled into one dictionary.
OpValue export_pagination_trace(canvas::Document&& document, const font::FontRegistry& fonts) {
  const float w = document.page_size.width.to_f32(), h = document.page_size.height.to_f32();
  Trace t{document, fonts, w, h, double(std::max(w, 0.0f)) * double(std::max(h, 0.0f))};
  for (size_t i = 0; i < document.pages.size(); ++i) {
    // Each page is unpacked, traced and released in turn; the trace reads the commands in between,
    // so neither call may move.
    canvas::unpack_page(document.pages[i]);
    t.page(i);
    release_page_commands(document.pages[i]);
  }
  // Only low coverage sets this flag. The collapse list has wider entry rules, so it can hold
  // pages while the flag is false.
  const bool collapsed = t.low_coverage_pages != 0;
  // Built before the lists are moved into the result, since the event count is read from the list
  // itself.
  OpValue summary = OpValue::Dict{{"page_count", document.pages.size()},
                                  {"event_count", t.events.size()},
                                  {"transition_count", t.transitions},
                                  {"page_transition_count", t.page_transitions},
                                  {"frame_transition_count", t.frame_transitions},
                                  {"placement_count", t.placements},
                                  {"split_count", t.splits},
                                  {"overflow_event_count", t.overflows},
                                  {"recoverable_overflow_count", t.recoverable},
                                  {"fatal_overflow_count", t.fatal},
                                  {"low_coverage_page_count", t.low_coverage_pages},
                                  {"flowable_overlap_count", t.flowable_overlaps},
                                  {"text_overlap_count", t.text_overlaps},
                                  {"layout_collapse_detected", collapsed}};
  const size_t collapse_pages = t.collapse.size();
  return OpValue::Dict{
      {"schema", "miraloten.pagination_trace.v1"},
      {"schema_version", 1},
      {"extractor", "render_time_layout"},
      {"source", "engine_doc_template"},
      {"ok", true},
      {"page_size", OpValue::Dict{{"width", w}, {"height", h}}},
      {"pages", std::move(t.pages)},
      {"events", std::move(t.events)},
      {"page_break_attribution", std::move(t.attribution)},
      {"text_overlap_samples", std::move(t.samples)},
      {"summary", std::move(summary)},
      {"layout_collapse_diagnostics",
       OpValue::Dict{{"detected", collapsed}, {"page_count", collapse_pages}, {"pages", std::move(t.collapse)}}},
      {"dominant_break_triggers", counts_list(t.break_reasons, "reason", SIZE_MAX)},
      {"suspect_flowables", counts_list(t.flowables, "flowable_name", 8)},
      {"warnings", std::move(t.warnings)},
      {"generated_at_unix_ms", unix_time_ms()}};
}

}  // namespace miraloten::trace
