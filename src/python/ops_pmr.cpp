// The paged-media-rank verification operations: the audit of an emitted HTML
// and CSS pair, given as texts (staged as private temporary files, because
// the report names and hashes files) or as the paths of artifact files.
#include <string>

#include "a11y/pmr_report.h"
#include "a11y/report.h"
#include "a11y/staging.h"
#include "assets/asset.h"
#include "engine/engine.h"
#include "python/audit_inputs.h"
#include "python/hash_files.h"
#include "python/op_bodies.h"
#include "python/report_time.h"

namespace miraloten::python {
namespace {

using Items11 = Items<reads::kVerifyPagedMediaRank>;

PyObject* object_or_null(const std::optional<PyRef>& item) { return item ? item->get() : nullptr; }

// Reads the summary and flags, audits the HTML and builds the report over
// the two files the report names.
PyResult<OpReturn> audit_and_report(OpCall& call, Items11& items, std::string_view html, uint64_t css_length,
                                    const std::string& html_path, const std::string& css_path) {
  MQ_TRY(std::optional<a11y::PaginationSummary> summary, parse_pagination_summary(object_or_null(items.at<9>())));
  MQ_TRY(std::optional<a11y::DetectionFlags> flags, pmr_detection_flags(object_or_null(items.at<10>())));
  a11y::PmrAuditOptions options;
  options.component_validation_overflow_count = items.at<4>();
  options.component_validation_known_loss_count = items.at<5>();
  options.source_page_count = items.at<6>();
  options.runtime_render_page_count = items.at<7>();
  options.review_queue_count = items.at<8>();
  options.html_length = html.size();
  options.css_length = css_length;
  options.pagination_trace_summary = summary;
  engine::PdfEngine& engine = call.object->value<engine::PdfEngine>();
  markup::DocumentMetadata metadata{engine.document_title(), engine.document_lang()};
  a11y::PmrAuditResult result = a11y::run_pmr_audit(metadata, html, items.at<2>(), items.at<3>(), options);
  MQ_TRY(std::string generated_at, report_generated_at());
  MQ_TRY(OpValue report, or_value_error(a11y::build_pmr_report(result, html_path, css_path, summary, flags,
                                                              std::move(generated_at), sha256_file_hex)));
  return report;
}

}  // namespace

PyResult<OpReturn> op_verify_paged_media_rank_html(OpCall& call, Items11& items) {
  const std::string& html = items.at<0>();
  const std::string& css = items.at<1>();
  auto staged = a11y::stage_verification_files("miraloten_pmr_", html, css);
  if (!staged.ok()) {
    const a11y::StagingError& e = staged.error();
    return err(PyErr::value_error(std::string(e.css ? "failed to write temp css for PMR verification: "
                                                    : "failed to write temp html for PMR verification: ") +
                                  e.os_text()));
  }
  // The staged files are removed when `staged` goes, errors included.
  std::string html_path = assets::utf8_lossy(staged->html_path());
  std::string css_path = assets::utf8_lossy(staged->css_path());
  return audit_and_report(call, items, html, css.size(), html_path, css_path);
}

PyResult<OpReturn> op_verify_paged_media_rank_artifacts(OpCall& call, Items11& items) {
  const std::string& html_path = items.at<0>();
  const std::string& css_path = items.at<1>();
  auto html = a11y::read_artifact_text(html_path);
  if (!html.ok())
    return err(PyErr::value_error("failed to read html artifact for PMR verification: " + html.error().message));
  uint64_t css_length = 0;
  {
    // The stylesheet is read only to prove it readable and to take its length.
    auto css = a11y::read_artifact_text(css_path);
    if (!css.ok())
      return err(PyErr::value_error("failed to read css artifact for PMR verification: " + css.error().message));
    css_length = css->size();
  }
  return audit_and_report(call, items, *html, css_length, html_path, css_path);
}

}  // namespace miraloten::python
