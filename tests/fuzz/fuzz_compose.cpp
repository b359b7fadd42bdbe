// Fuzz target: a file stamped onto itself and composed with itself (two
// items over its first pages, widgets carried), the output thrown away.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "finalize/compose.h"
#include "finalize/stamp.h"
#include "fuzz_target.h"

namespace fuzz_compose {

using namespace miraloten;

MIRALOTEN_FUZZ_TARGET(compose, data, size) {
  static const std::string path = "/tmp/mq_fuzz_compose_" + std::to_string(::getpid()) + ".pdf";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  (void)finalize::stamp_overlay_pages(path, path, "/dev/null", 1.5f, -2, std::nullopt);
  (void)finalize::stamp_overlay_pages(path, path, "/dev/null", 0, 0, std::vector<finalize::PagePair>{{0, 0}, {0, 1}});
  finalize::ComposeCatalog catalog{{"t", {"t", path}}};
  std::vector<finalize::ComposePlanItem> plan{{"t", 0, 0, 0, 0}, {"t", 1, 0, 3, 4}};
  (void)finalize::compose_template_overlay(catalog, path, "/dev/null", plan, finalize::AnnotationMode::CarryWidgets);
  return 0;
}

}  // namespace fuzz_compose
