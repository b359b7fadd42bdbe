// Fuzz target: the input as a media query list on three pages, and as a
// supports and a container condition.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "css/rules/container_query.h"
#include "css/rules/media_query.h"
#include "css/rules/supports_query.h"
#include "fuzz_target.h"

namespace fuzz_media_query {

using namespace miraloten;
using namespace miraloten::css;

// The results are all discarded: an input fails only by crashing or hanging, whether or not its
// text is a valid query.
MIRALOTEN_FUZZ_TARGET(media_query, data, size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)evaluate_media_query(text, Pt::from_milli(595276), Pt::from_milli(841890), false);
  (void)evaluate_media_query(text, Pt::from_points(800), Pt::from_points(450), true);
  (void)evaluate_media_query(text, Pt::from_points(1), Pt(), false);
  (void)eval_media_condition(text, Pt::from_points(800), Pt::from_points(450), 0);
  (void)eval_supports_condition(text, 0);
  // A container condition is evaluated against an element, so this one carries facts for a
  // container of 300 by 200 points.
  ElementInfo container;
  container.container = std::make_shared<QueryContainerFacts>(QueryContainerFacts{
      {}, 2, Pt::from_points(300), Pt::from_points(200), Pt::from_points(300), Pt::from_points(200)});
  (void)parse_container_prelude(text);
  // Text that does not parse as a condition yields nothing to evaluate, which is an accepted
  // outcome.
  if (auto condition = parse_container_condition(text, 0)) (void)eval_container_condition(*condition, container);
  return 0;
}

}  // namespace fuzz_media_query
