/*
 * Reads Meta markers out of command lists and turns their text values into page geometry, owner
 * fields, an id-to-page map and scrollable extents. Two walkers carry the work: one goes forward
 * and descends into form definitions, the other goes backward over the top level and stops at the
 * first value that parses. Values that do not parse are passed over rather than reported, so a bad
 * marker leaves the earlier result or the default standing. A separate recursive copy drops the
 * markers and tags again.
 */
#include "canvas/meta.h"

#include "core/text_tools.h"

namespace miraloten::canvas {

namespace {

const cmd::Meta* as_meta(const Command& c) { return c.get_if<cmd::Meta>(); }

// Any other command gives an empty span. The span points into the command, which must outlive it.
std::span<const Command> form_commands(const Command& c) {
  if (auto* f = c.get_if<cmd::DefineForm>()) return f->commands;
  if (auto* f = c.get_if<cmd::DefineIsolatedForm>()) return f->commands;
  return {};
}

// Visits every Meta with the given key, in order, through form definitions.
template <class F>
void for_each_meta(std::span<const Command> commands, std::string_view key, F&& f) {
  // Depth first: the markers of a form are visited where its definition stands in the list, before
  // the commands that follow it.
  for (const Command& c : commands) {
    if (const cmd::Meta* m = as_meta(c)) {
      if (m->key == key) f(m->value);
    } else if (c.is<cmd::DefineForm>() || c.is<cmd::DefineIsolatedForm>()) {
      for_each_meta(form_commands(c), key, f);
    }
  }
}

// The value of the last marker with the key (top level only) for which
// `parse` succeeds.
template <class R, class Parse>
std::optional<R> last_valid(std::span<const Command> commands, std::string_view key, Parse parse) {
  // Going backward lets a malformed later marker fall back to an earlier valid one.
  for (size_t i = commands.size(); i-- > 0;) {
    const cmd::Meta* m = as_meta(commands[i]);
    if (!m || m->key != key) continue;
    if (auto r = parse(std::string_view(m->value))) return r;
  }
  return std::nullopt;
}

struct Presentation {
  int64_t bleed_milli;
  bool crop, cross;
  uint8_t orientation;
};

// Four comma-separated fields: bleed, crop, cross, orientation. "3000,1,0,2" gives a bleed of 3000
// milli-points, crop marks, no cross marks and orientation 2. A flag other than "1" reads as
// false, while a bad bleed or orientation rejects the whole marker.
std::optional<Presentation> parse_presentation(std::string_view v) {
  std::string_view fields[4];
  for (int i = 0; i < 4; ++i) {
    size_t comma = v.find(',');
    if (i < 3) {
      if (comma == std::string_view::npos) return std::nullopt;
      fields[i] = v.substr(0, comma);
      v.remove_prefix(comma + 1);
    } else {
      if (comma != std::string_view::npos) return std::nullopt;
      fields[i] = v;
    }
  }
  auto bleed = parse_marker_int(fields[0]);
  if (!bleed) return std::nullopt;
  if (fields[3].size() != 1 || fields[3][0] < '0' || fields[3][0] > '2') return std::nullopt;
  return Presentation{*bleed, fields[1] == "1", fields[2] == "1", uint8_t(fields[3][0] - '0')};
}

}  // namespace

std::optional<int64_t> parse_marker_int(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN is reachable.
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    int d = c - '0';
    // Division truncates toward zero, so this finds the overflow before it happens. With value =
    // -922337203685477580, the digit 8 passes and reaches INT64_MIN exactly; the digit 9 makes the
    // bound ...579 and is refused.
    if (value < (INT64_MIN + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (negative) return value;
  // Its positive counterpart does not fit in int64_t, and negating it would overflow.
  if (value == INT64_MIN) return std::nullopt;
  return -value;
}

PageGeometry page_size_from_commands(std::span<const Command> commands, Pt default_width, Pt default_height) {
  PageGeometry g;
  g.width = default_width;
  g.height = default_height;
  auto size = last_valid<std::pair<int64_t, int64_t>>(
      commands, markers::PAGE_SIZE, [](std::string_view v) -> std::optional<std::pair<int64_t, int64_t>> {
        size_t comma = v.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        auto w = parse_marker_int(v.substr(0, comma));
        // A third field is refused here, since the integer parser takes no comma.
        auto h = parse_marker_int(v.substr(comma + 1));
        if (!w || !h) return std::nullopt;
        return std::pair{*w, *h};
      });
  if (size) {
    g.width = Pt::from_milli(size->first);
    g.height = Pt::from_milli(size->second);
  }
  if (auto p = last_valid<Presentation>(commands, markers::PAGE_PRESENTATION, parse_presentation)) {
    g.bleed = Pt::from_milli(p->bleed_milli);
    if (g.bleed < Pt::ZERO) g.bleed = Pt::ZERO;
    g.crop_marks = p->crop;
    g.cross_marks = p->cross;
    g.orientation = p->orientation;
  }
  Pt b = g.bleed;
  // Marks need at least 6 points of margin. Only the media size grows: a 600 point page with a 3
  // point bleed and crop marks gets a media width of 612, while g.bleed stays 3.
  if ((g.crop_marks || g.cross_marks) && b < Pt::from_points(6)) b = Pt::from_points(6);
  g.media_width = Pt::add(Pt::add(g.width, b), b);
  g.media_height = Pt::add(Pt::add(g.height, b), b);
  // Orientations 1 and 2 both swap the media box; the trim width and height stay unswapped.
  if (g.orientation != 0) std::swap(g.media_width, g.media_height);
  return g;
}

void OwnerMeta::set_from_meta_key(std::string_view key, std::string_view value) {
  std::optional<std::string>* field = nullptr;
  if (key == markers::OWNER_SELECTOR) field = &selector;
  else if (key == markers::OWNER_DOM_PATH) field = &dom_path;
  else if (key == markers::OWNER_ROLE) field = &role;
  else if (key == markers::OWNER_COMPONENT) field = &component;
  else if (key == markers::OWNER_TAG) field = &tag;
  else if (key == markers::OWNER_ID) field = &id;
  else if (key == markers::OWNER_CLASSES) field = &classes;
  if (!field) return;
  // A blank value clears a field set earlier instead of being ignored.
  std::string_view trimmed = core::trim_unicode_whitespace(value);
  if (trimmed.empty())
    field->reset();
  else
    *field = std::string(trimmed);
}

std::optional<std::string> OwnerMeta::primary_label() const {
  for (const auto* f : {&selector, &dom_path, &component, &role, &id, &tag})
    if (*f) return *f;
  return std::nullopt;
}

std::optional<std::string> OwnerMeta::display_label() const {
  for (const auto* f : {&component, &selector, &dom_path, &role, &tag})
    if (*f) return *f;
  return std::nullopt;
}

void index_owner_ids(std::span<const Command> commands, size_t page_index,
                     std::unordered_map<std::string, size_t>& pages_by_id) {
  for_each_meta(commands, markers::OWNER_ID, [&](const std::string& value) {
    // try_emplace keeps an existing entry, so pages must be indexed in ascending order for the map
    // to name the first page of an id.
    if (!value.empty()) pages_by_id.try_emplace(value, page_index);
  });
}

std::vector<Command> strip_tags_and_meta(std::span<const Command> commands) {
  std::vector<Command> out;
  out.reserve(commands.size());
  for (const Command& c : commands) {
    if (c.is<cmd::Meta>() || c.is<cmd::BeginTag>() || c.is<cmd::BeginTagActualText>() || c.is<cmd::EndTag>()) continue;
    if (auto* f = c.get_if<cmd::DefineForm>()) {
      // Rebuilt from its members, so a field added to DefineForm must be added here too or it is
      // lost in the copy.
      out.push_back(cmd::DefineForm{f->resource_id, f->width, f->height, strip_tags_and_meta(f->commands)});
    } else if (auto* f = c.get_if<cmd::DefineIsolatedForm>()) {
      out.push_back(cmd::DefineIsolatedForm{f->resource_id, f->width, f->height, strip_tags_and_meta(f->commands)});
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void min_scrollable_top(std::span<const Command> commands, std::optional<int64_t>& top) {
  for_each_meta(commands, markers::HTML_SCROLLABLE_TOP, [&](const std::string& value) {
    // An absent top takes the first valid value; after that the smaller one wins, also across
    // several calls with the same variable.
    if (auto v = parse_marker_int(value)) top = top ? std::min(*top, *v) : *v;
  });
}

void max_scrollable_right(std::span<const Command> commands, int64_t& right) {
  for_each_meta(commands, markers::HTML_SCROLLABLE_RIGHT, [&](const std::string& value) {
    // There is no absent state here, so the caller's starting value acts as a lower bound.
    if (auto v = parse_marker_int(value)) right = std::max(right, *v);
  });
}

void max_scrollable_bottom(std::span<const Command> commands, std::optional<int64_t>& bottom) {
  for_each_meta(commands, markers::HTML_SCROLLABLE_BOTTOM, [&](const std::string& value) {
    if (auto v = parse_marker_int(value)) bottom = bottom ? std::max(*bottom, *v) : *v;
  });
}

}  // namespace miraloten::canvas
