// Marker readers over arbitrary values: each input line is "key=value"; the
// lines become Meta commands (a line starting with '{' opens a form
// definition, '}' closes it) and every reader runs over the list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "canvas/meta.h"
#include "fuzz_target.h"

namespace fuzz_canvas_markers {

using namespace miraloten;
using namespace miraloten::canvas;

MIRALOTEN_FUZZ_TARGET(canvas_markers, data, size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first list is the page and each further one is an open form. A closing brace needs more
  // than one list, so the page is never popped.
  std::vector<std::vector<Command>> stack(1);
  OwnerMeta owner;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // At 64 lists another "{" falls through to the last branch and becomes a Meta with key "{" and
    // an empty value, as does a "}" with nothing open.
    if (line == "{" && stack.size() < 64) {
      stack.emplace_back();
    } else if (line == "}" && stack.size() > 1) {
      auto inner = std::move(stack.back());
      stack.pop_back();
      stack.back().push_back(cmd::DefineForm{"F", Pt(), Pt(), std::move(inner)});
    } else {
      size_t eq = line.find('=');
      // Only the first '=' splits: "a=b=c" gives key "a" and value "b=c". Without one, the whole
      // line is the key.
      std::string key(line.substr(0, eq));
      std::string value(eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1));
      // Must come before the push below, which moves key and value away.
      owner.set_from_meta_key(key, value);
      (void)parse_marker_int(value);
      stack.back().push_back(cmd::Meta{std::move(key), std::move(value)});
    }
  }
  // Forms left open at the end are closed from the innermost outwards, as isolated forms, so the
  // readers meet both kinds.
  while (stack.size() > 1) {
    auto inner = std::move(stack.back());
    stack.pop_back();
    stack.back().push_back(cmd::DefineIsolatedForm{"G", Pt(), Pt(), std::move(inner)});
  }
  const auto& page = stack[0];
  auto g = page_size_from_commands(page, Pt::from_points(612), Pt::from_points(792));
  (void)g;
  (void)owner.primary_label();
  (void)owner.display_label();
  std::unordered_map<std::string, size_t> ids;
  index_owner_ids(page, 0, ids);
  std::optional<int64_t> top, bottom;
  int64_t right = 0;
  min_scrollable_top(page, top);
  max_scrollable_right(page, right);
  max_scrollable_bottom(page, bottom);
  auto stripped = strip_tags_and_meta(page);
  return 0;
}

}  // namespace fuzz_canvas_markers
