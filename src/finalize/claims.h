// Which conformance profiles an existing file claims, and which of their
// requirements it visibly misses. Claims and presence flags come from plain
// byte searches over the undecoded file: a claim written only inside a
// compressed metadata stream is not seen.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "finalize/inspection.h"
#include "pdfread/object.h"
#include "pdfread/pages.h"

namespace miraloten::finalize {

// The declaration URIs of WTPDF 1.0.
inline constexpr std::string_view kWtpdfReuseDeclaration = "http://pdfa.org/declarations/wtpdf#reuse1.0";
inline constexpr std::string_view kWtpdfAccessibilityDeclaration =
    "http://pdfa.org/declarations/wtpdf#accessibility1.0";
inline constexpr std::string_view kWtpdfDeclarationStem = "http://pdfa.org/declarations/wtpdf#";

// Never fails.
PdfProfileIdentification identify_pdfa_pdfvt(pdfread::ByteView raw, const pdfread::PdfDocument& document);
// The same with the page list already collected.
PdfProfileIdentification identify_pdfa_pdfvt(pdfread::ByteView raw, const pdfread::PdfDocument& document,
                                             const pdfread::PageMap& pages);

// The value after the first occurrence of `key` (which ends in "="), quoted
// with " or ' and valid UTF-8; later occurrences are never tried.
std::optional<std::string> extract_quoted_attribute(pdfread::ByteView bytes, std::string_view key);

}  // namespace miraloten::finalize
