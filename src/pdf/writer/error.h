// The error of the PDF writer: a kind and a message shown unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace miraloten::pdf {

enum class PdfErrorKind : uint8_t {
  NotFound,      // a font the pages need is missing
  InvalidInput,  // profile, option, page-size and job checks
  InvalidData,   // unreadable font data
  Io,            // the stream sink's own error
};

struct PdfError {
  PdfErrorKind kind = PdfErrorKind::InvalidInput;
  std::string message;
  const std::string& to_string() const { return message; }
};

inline Err<PdfError> invalid_input(std::string message) {
  return err(PdfError{PdfErrorKind::InvalidInput, std::move(message)});
}

// "PDF_VT_JOB_INVALID: {message}", an invalid-input error.
inline Err<PdfError> pdf_vt_job_invalid(std::string_view message) {
  return invalid_input("PDF_VT_JOB_INVALID: " + std::string(message));
}

template <class T = Unit>
using PdfResult = Result<T, PdfError>;

}  // namespace miraloten::pdf
