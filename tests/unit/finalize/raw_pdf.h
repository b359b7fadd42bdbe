// Small PDF files written object by object, with a classic cross-reference
// table, for the inspection tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "finalize/inspect.h"

namespace miraloten::finalize::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Nothing here checks the PDF: bodies go out as given, so a test can refer to objects that do not
// exist or leave out a required key. The map keeps the numbers in rising order, which build()
// relies on when it takes the last key as the highest.
struct RawPdf {
  std::string version = "1.7";
  std::map<uint32_t, std::string> objects;  // number -> body between "obj" and "endobj"
  std::string trailer = "/Root 1 0 R";

  RawPdf& add(uint32_t number, std::string body) {
    objects[number] = std::move(body);
    return *this;
  }
  // Length comes from `data` itself, so `dict_body` must not carry its own. The line break before
  // endstream is outside that count.
  RawPdf& stream(uint32_t number, std::string dict_body, std::string_view data) {
    objects[number] = "<< " + dict_body + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                      std::string(data) + "\nendstream";
    return *this;
  }

  std::string build() const {
    std::string out = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
    std::map<uint32_t, size_t> offsets;
    for (const auto& [number, body] : objects) {
      offsets[number] = out.size();
      out += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    size_t start = out.size();
    // Size is one more than the highest number, not the count of objects: 1, 2, 3 and 9 give 10.
    // The numbers 0 and 4 to 8 then get free entries below, because entry n must stand at position
    // n.
    uint32_t size = objects.empty() ? 1 : objects.rbegin()->first + 1;
    out += "xref\n0 " + std::to_string(size) + "\n";
    char line[32];
    for (uint32_t n = 0; n < size; ++n) {
      auto it = offsets.find(n);
      if (it == offsets.end()) {
        out += "0000000000 65535 f \n";
      } else {
        // A cross-reference entry must be exactly 20 bytes: ten digits, a space, five digits, a
        // space, the letter, a space and a line break.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", it->second);
        out += line;
      }
    }
    out += "trailer\n<< /Size " + std::to_string(size) + " " + trailer + " >>\nstartxref\n" + std::to_string(start) +
           "\n%%EOF\n";
    return out;
  }
};

// A catalog (1), a page tree (2) and `pages` pages numbered from 3, each
// page body given by `page_body(index)` (without the Type and Parent).
template <class PageBody>
RawPdf pages_pdf(size_t pages, PageBody page_body, std::string catalog_extra = "") {
  RawPdf pdf;
  pdf.add(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  std::string kids;
  for (size_t i = 0; i < pages; ++i) {
    // Pages take 3, 4, 5 and so on, so a test that adds its own object 9 must stay below seven
    // pages, or it replaces a page body.
    uint32_t number = static_cast<uint32_t>(3 + i);
    kids += std::to_string(number) + " 0 R ";
    pdf.add(number, "<< /Type /Page /Parent 2 0 R " + page_body(i) + " >>");
  }
  pdf.add(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  return pdf;
}

inline RawPdf plain_pdf(size_t pages = 1, std::string catalog_extra = "") {
  return pages_pdf(pages, [](size_t) { return std::string("/MediaBox [0 0 612 792]"); }, std::move(catalog_extra));
}

inline PdfInspection inspect(const std::string& file) {
  auto r = inspect_pdf_file(pdfread::as_bytes(file));
  if (!r.ok()) throw std::runtime_error(r.error().to_string());
  return std::move(r).value();
}

}  // namespace miraloten::finalize::testing
