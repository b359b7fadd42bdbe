// Fuzz target: the paged-media-rank audit over arbitrary HTML, with the
// profile, gate mode, metadata and caller counts drawn from the input's
// first bytes. Every input must give thirteen findings and a consistent
// gate, never a crash or a hang.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string_view>

#include "a11y/pmr_audit.h"
#include "fuzz_target.h"

namespace fuzz_pmr_audit {

using namespace miraloten::a11y;

namespace {

// Besides plain names, the lists hold other letter case, stray spaces, an empty string and unknown
// words, so name matching is tested as well.
constexpr std::string_view kProfiles[] = {"strict", "transactional", "cav", "CAV", " cav", "", "x"};
constexpr std::string_view kModes[] = {"off", "warn", "error", " WARN ", "", "strict"};
constexpr int64_t kCounts[] = {0, 1, -1, 3, 10, std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max()};

// Hands out the input byte by byte and yields zeros once it is used up, so even an empty input
// gives a full set of options.
struct Reader {
  const uint8_t* data;
  size_t size;
  uint8_t next() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
  std::optional<int64_t> count() {
    uint8_t b = next();
    // One byte value in eight leaves the count unset. Otherwise the remainder by 7 selects the
    // value: 15 gives no count, while 13 gives the largest integer.
    if (b % 8 == 7) return std::nullopt;
    return kCounts[b % 7];
  }
};

}  // namespace

MIRALOTEN_FUZZ_TARGET(pmr_audit, data, size) {
  Reader in{data, size};
  std::string_view profile = kProfiles[in.next() % std::size(kProfiles)];
  std::string_view mode = kModes[in.next() % std::size(kModes)];
  uint8_t bits = in.next();
  miraloten::markup::DocumentMetadata metadata;
  if (bits & 1) metadata.lang = "en";
  if (bits & 2) metadata.title = "T";
  PmrAuditOptions options;
  options.component_validation_overflow_count = in.count();
  options.component_validation_known_loss_count = in.count();
  options.source_page_count = in.count();
  options.runtime_render_page_count = in.count();
  options.review_queue_count = in.count();
  // The summary is present only when this bit is set, and its two counts are read only then. That
  // moves the start of the HTML from byte 8 to byte 10.
  if (bits & 4) {
    options.pagination_trace_summary.emplace();
    options.pagination_trace_summary->page_count = in.count();
    options.pagination_trace_summary->overflow_event_count = in.count();
  }
  // Must follow every read from the header, because the HTML is whatever the reader has not
  // consumed.
  std::string_view html(reinterpret_cast<const char*>(in.data), in.size);
  options.html_length = html.size();
  // Evaluates to 0 or 8, so the audit sees either no CSS or a short length.
  options.css_length = bits & 8;

  PmrAuditResult r = run_pmr_audit(metadata, html, profile, mode, options);
  if (r.findings.size() != 13 || r.categories.size() != 5) std::abort();
  // The gate passes exactly when it has no errors, and the list of failed audits has one entry per
  // error.
  if (r.gate.ok != (r.gate.error_count == 0) || r.gate.failed_audit_ids.size() != r.gate.error_count) std::abort();
  // Written as a negated range test so that a score that is not a number would fail as well.
  if (!(r.score >= 0 && r.score <= 100 && r.confidence >= 0 && r.confidence <= 100)) std::abort();
  for (const PmrCategoryScore& c : r.categories)
    if (!(c.score >= 0 && c.score <= 100 && c.confidence >= 0 && c.confidence <= 100)) std::abort();
  return 0;
}

}  // namespace fuzz_pmr_audit
