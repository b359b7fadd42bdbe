// The paged-media-rank audit against the HTML parse it stands on, and the
// staging files of the verification operation: prints one JSON line with the
// best times of parse_html_document and run_pmr_audit over the file's HTML,
// and of staging, hashing and removing a 1 MB HTML and its CSS.
// Usage: bench_pmr_audit FILE   (bench/bench_pmr_verify.py drives it)
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "a11y/pmr_audit.h"
#include "a11y/staging.h"
#include "bench_timing.h"
#include "markup/html_parser.h"
#include "python/hash_files.h"

using namespace miraloten;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_pmr_audit FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string html((std::istreambuf_iterator<char>(in)), {});
  double parse_s = best_seconds([&] { (void)markup::parse_html_document(html); });
  a11y::PmrAuditOptions options;
  options.html_length = html.size();
  options.css_length = 1;
  markup::DocumentMetadata metadata{std::string("T"), std::string("en")};
  double audit_s = best_seconds([&] { (void)a11y::run_pmr_audit(metadata, html, "strict", "error", options); });

  std::string megabyte(1 << 20, 'x');
  const std::string css = "p{color:red}";
  bool failed = false;
  double staging_s = best_seconds(
      [&] {
        auto staged = a11y::stage_verification_files("miraloten_pmr_", megabyte, css);
        if (!staged.ok() || !python::sha256_file_hex(staged->html_path()).ok() ||
            !python::sha256_file_hex(staged->css_path()).ok())
          failed = true;
      },
      20);
  if (failed) {
    std::fprintf(stderr, "staging failed\n");
    return 1;
  }
  std::printf("{\"parse_s\": %.6f, \"audit_s\": %.6f, \"stage_hash_remove_1mb_ms\": %.3f}\n", parse_s, audit_s,
              staging_s * 1e3);
  return 0;
}
