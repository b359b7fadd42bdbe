// A temporary folder of small PDF files for the stamping, composition and
// catalog tests, and readers of what those tools wrote.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/engine_error.h"
#include "pdfread/pages.h"
#include "pdfread/reader.h"
#include "raw_pdf.h"

namespace miraloten::finalize::testing {

struct TempFolder {
  std::filesystem::path dir;

  explicit TempFolder(const std::string& name)
      : dir(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~TempFolder() { std::filesystem::remove_all(dir); }

  std::string path(const std::string& name) const { return (dir / name).string(); }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return path(name);
  }
  std::string write(const std::string& name, const RawPdf& pdf) const { return write(name, pdf.build()); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir / name); }
};

inline pdfread::PdfDocument open_written(const std::string& path) {
  auto r = pdfread::open_pdf_file(path);
  if (!r.ok()) throw std::runtime_error(r.error().to_string());
  return std::move(r).value();
}

inline const pdfread::Dictionary& page_dict(const pdfread::PdfDocument& doc, uint32_t page_number) {
  return *doc.objects.at(pdfread::collect_pdf_pages(doc).at(page_number)).as_dict();
}

// The decoded data of the content stream(s) a value names, each ending on a
// line break.
inline std::string decoded_text(const pdfread::PdfDocument& doc, const pdfread::PdfObject& ref) {
  pdfread::Bytes out;
  auto r = pdfread::guard_content_nesting(doc, ref, out, 0);
  if (!r.ok()) throw std::runtime_error(r.error().to_string());
  return std::string(out.begin(), out.end());
}

// "ok", or the error's display text.
template <class T>
std::string error_text(const core::EngineResult<T>& r) {
  return r.ok() ? "ok" : r.error().to_string();
}

}  // namespace miraloten::finalize::testing
