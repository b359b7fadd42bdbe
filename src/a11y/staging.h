// Staging files of the HTML verification operations: the HTML and CSS texts
// under test are written to "{prefix}{pid}_{ns}.html" and ".css" in the
// temporary directory so the report can name and hash them, and are removed
// again whatever way the operation ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace miraloten::a11y {

struct StagingError {
  bool css = false;  // which file failed: false the HTML file, true the CSS file
  int code = 0;      // errno
  // The operating system's description, e.g. "Permission denied".
  std::string os_text() const;
};

struct StagingOptions {
  std::string directory;                 // empty: TMPDIR when set, else "/tmp"
  std::function<uint64_t()> clock_ns;    // empty: the wall clock, ns since the epoch
};

// Both files of one call share the process id and the time stamp. Each is
// created exclusively (O_EXCL, O_NOFOLLOW: an existing name or a symbolic
// link is never opened) with mode 0600; a taken name gets a new time stamp.
// The destructor removes whichever files were created, ignoring failures.
class StagedVerificationFiles {
 public:
  StagedVerificationFiles() = default;
  StagedVerificationFiles(StagedVerificationFiles&& other) noexcept;
  StagedVerificationFiles& operator=(StagedVerificationFiles&& other) noexcept;
  StagedVerificationFiles(const StagedVerificationFiles&) = delete;
  StagedVerificationFiles& operator=(const StagedVerificationFiles&) = delete;
  ~StagedVerificationFiles();

  const std::string& html_path() const { return html_path_; }
  const std::string& css_path() const { return css_path_; }

 private:
  friend Result<StagedVerificationFiles, StagingError> stage_verification_files(std::string_view,
                                                                                std::string_view,
                                                                                std::string_view,
                                                                                const StagingOptions&);
  void remove_all();
  std::string html_path_, css_path_;
  bool html_created_ = false, css_created_ = false;
};

// `prefix` is "miraloten_a11y_verify_" or "miraloten_pmr_". Writes the HTML
// file, then the CSS file; on a failure the files made so far are removed.
Result<StagedVerificationFiles, StagingError> stage_verification_files(std::string_view prefix,
                                                                       std::string_view html_text,
                                                                       std::string_view css_text,
                                                                       const StagingOptions& options = {});

}  // namespace miraloten::a11y
