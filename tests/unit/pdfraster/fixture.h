// Small in-memory PDF documents for the page rasteriser's tests: objects are
// written in PDF syntax, pages get a content stream and resources.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "font/faces/base14.h"
#include "pdfraster/rasterize.h"
#include "pdfread/lexer.h"
#include "pdfread/writer.h"

namespace pdfraster_test {

using namespace miraloten;
using namespace miraloten::pdfraster;
using namespace miraloten::canvas;

inline PdfObject obj(std::string_view text) {
  pdfread::PdfLexer lx(pdfread::as_bytes(text));
  auto r = lx.parse_object(0);
  if (!r.ok()) ADD_FAILURE() << "bad fixture object: " << text;
  return r.ok() ? *r : PdfObject();
}

inline std::string ref(ObjectId id) { return std::to_string(id.number) + " 0 R"; }

struct Doc {
  PdfDocument doc;
  uint32_t next = 1;
  std::vector<ObjectId> pages;

  ObjectId add(PdfObject o) {
    ObjectId id{next++, 0};
    doc.objects[id] = std::move(o);
    return id;
  }
  ObjectId add(const char* text) { return add(obj(text)); }
  ObjectId add(const std::string& text) { return add(obj(text)); }
  ObjectId stream(std::string_view dict, std::string_view data) {
    PdfStream s;
    s.dict = *obj(dict).as_dict();
    s.data.assign(data.begin(), data.end());
    return add(PdfObject(std::move(s)));
  }
  // A page; `extra` holds further page entries such as "/Resources << ... >>".
  ObjectId page(std::string_view content, std::string_view extra = "/MediaBox [0 0 200 100]") {
    ObjectId c = stream("<< >>", content);
    ObjectId p = add("<< /Type /Page /Contents " + ref(c) + " " + std::string(extra) + " >>");
    pages.push_back(p);
    return p;
  }
  // Page tree and trailer over the pages added so far.
  PdfDocument& finish() {
    std::string kids;
    for (ObjectId p : pages) kids += ref(p) + " ";
    ObjectId tree = add("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    for (ObjectId p : pages) doc.objects[p].as_dict()->set("Parent", PdfObject(tree));
    ObjectId root = add("<< /Type /Catalog /Pages " + ref(tree) + " >>");
    doc.trailer.set("Root", PdfObject(root));
    doc.trailer.set("Size", PdfObject(int64_t(next)));
    doc.max_object_number = next - 1;
    if (doc.version.empty()) doc.version = "1.7";
    return doc;
  }
  std::string bytes() {
    finish();
    auto r = pdfread::build_pdf_file(doc);
    if (!r.ok()) ADD_FAILURE() << r.error().to_string();
    return r.ok() ? *r : std::string();
  }
};

template <class T>
std::string error_text(const RasterResult<T>& r) {
  return r.ok() ? std::string("<ok>") : r.error().to_string();
}

// The commands of page 1 of a document.
inline RasterResult<Commands> page_commands(Doc& d) {
  d.finish();
  MQ_TRY(auto pages, interpret_pdf_pages(d.doc));
  return std::move(pages[0].commands);
}

// page_commands, where an object left out of the page with a warning gives
// the error the warning names, so that the reason it was left out can be
// checked.
inline RasterResult<Commands> page_commands_or_skip(Doc& d) {
  ::testing::internal::CaptureStderr();
  auto drawn = page_commands(d);
  const std::string warning = ::testing::internal::GetCapturedStderr();
  MQ_TRY(Commands page, std::move(drawn));
  constexpr std::string_view kSkipped = " skipped: ";
  const size_t at = warning.find(kSkipped);
  if (!warning.starts_with("[miraloten][pdf-images] page 1: ") || at == std::string::npos) return page;
  const size_t from = at + kSkipped.size();
  return core::invalid_configuration(warning.substr(from, warning.find('\n', from) - from));
}

inline Pt pt(double v) { return Pt::from_f32(float(v)); }

// The bytes of the engine's preview face `index`.
inline std::string preview_bytes(size_t index) {
  auto p = miraloten::font::preview_font(index);
  return std::string(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size());
}

}  // namespace pdfraster_test
