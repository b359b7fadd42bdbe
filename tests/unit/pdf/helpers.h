// Fixtures of the writer tests: pages, documents, options, ICC profiles and
// outputs that misbehave on purpose.
#pragma once

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "canvas/command.h"
#include "canvas/meta.h"
#include "path_compiler.h"
#include "pdf/document/document.h"
#include "pdf/writer/writer.h"

namespace miraloten::pdf::testing {

using Bytes = std::vector<uint8_t>;
namespace cmd = canvas::cmd;

inline std::string_view text_of(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The objects of a written file by number.
inline std::map<uint64_t, std::string> objects_of(std::string_view pdf) {
  std::map<uint64_t, std::string> out;
  for (size_t at = pdf.find(" 0 obj\n"); at != std::string_view::npos; at = pdf.find(" 0 obj\n", at + 1)) {
    const size_t line = pdf.rfind('\n', at) + 1;
    const uint64_t id = std::stoull(std::string(pdf.substr(line, at - line)));
    const size_t start = at + 7;
    out[id] = std::string(pdf.substr(start, pdf.find("\nendobj\n", start) - start));
  }
  return out;
}

inline const Pt kA4Width = Pt::from_milli(595276);
inline const Pt kA4Height = Pt::from_milli(841890);

// A page with one filled triangle and, optionally, more commands.
inline canvas::Page path_page(std::vector<canvas::Command> extra = {}) {
  canvas::Page p;
  p.commands.push_back(cmd::MoveTo{Pt::from_points(10), Pt::from_points(10)});
  p.commands.push_back(cmd::LineTo{Pt::from_points(100), Pt::from_points(10)});
  p.commands.push_back(cmd::LineTo{Pt::from_points(50), Pt::from_milli(80500)});
  p.commands.push_back(cmd::ClosePath{});
  p.commands.push_back(cmd::Fill{});
  for (auto& c : extra) p.commands.push_back(std::move(c));
  return p;
}

inline canvas::Document a4_document(size_t pages) {
  canvas::Document d;
  d.page_size = canvas::Size{kA4Width, kA4Height};
  for (size_t i = 0; i < pages; ++i) d.pages.push_back(path_page());
  return d;
}

inline void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

// A minimal valid v4 output profile of the given class and colour space
// ("RGB ", "CMYK", "GRAY").
inline Bytes icc_profile(const char* device_class, const char* space) {
  Bytes b(188, 0);
  put32(b, 0, 188);
  b[8] = 4;
  b[9] = 0x30;
  std::memcpy(b.data() + 12, device_class, 4);
  std::memcpy(b.data() + 16, space, 4);
  std::memcpy(b.data() + 20, "Lab ", 4);
  std::memcpy(b.data() + 36, "acsp", 4);
  put32(b, 128, 2);
  std::memcpy(b.data() + 132, "desc", 4);
  put32(b, 136, 156);
  put32(b, 140, 12);
  std::memcpy(b.data() + 144, "wtpt", 4);
  put32(b, 148, 168);
  put32(b, 152, 20);
  std::memcpy(b.data() + 156, "text", 4);
  std::memcpy(b.data() + 168, "XYZ ", 4);
  return b;
}

inline OutputIntentSettings rgb_intent() {
  return OutputIntentSettings{icc_profile("mntr", "RGB "), "sRGB IEC61966-2.1", std::string("sRGB"), 3};
}

inline PdfWriterOptions with_profile(PdfProfile profile) {
  PdfWriterOptions o;
  o.profile = profile;
  return o;
}

// Options that pass the checks of `profile`.
inline PdfWriterOptions options_for(PdfProfile profile) {
  PdfWriterOptions o;
  o.profile = profile;
  o.compress_streams = false;
  if (core::pdf_profile_info(profile).requires_output_intent) o.output_intent = rgb_intent();
  if (profile == PdfProfile::Pdfx4 || profile == PdfProfile::Pdfvt1) {
    o.title = "Report";
    o.document_timestamp = "2024-03-05T06:07:08Z";
  }
  return o;
}

// Every face is registered.
inline std::optional<FontFamilyLookup> all_fonts() {
  return FontFamilyLookup([](std::string_view) { return true; });
}

// Writes `document` under `options` into memory; fails the test on error.
inline Bytes write_pdf(const canvas::Document& document, const PdfWriterOptions& options) {
  Bytes out;
  PathCompiler compiler;
  auto r = write_pdf_buffer(document, all_fonts(), options, out, compiler);
  if (!r.ok()) throw std::runtime_error(r.error().message);
  return out;
}

inline PdfWriter fresh_writer(Bytes& out, const PdfWriterOptions& options, Pt w = kA4Width, Pt h = kA4Height) {
  auto r = begin_pdf_output(PdfSink::memory(out), w, h, all_fonts(), options);
  if (!r.ok()) throw std::runtime_error(r.error().message);
  return std::move(r).value();
}

// An output that takes at most `chunk` bytes per call, reports EINTR every
// other call, and after `limit` bytes takes nothing more.
class ScriptedOutput : public PdfOutput {
 public:
  ScriptedOutput(size_t limit, size_t chunk, bool interrupt) : limit_(limit), chunk_(chunk), interrupt_(interrupt) {}
  Outcome write_some(const uint8_t* data, size_t len) override {
    ++calls;
    if (refused) ++calls_after_refusal;
    if (interrupt_ && (calls % 2 == 1)) return Outcome{0, EINTR};
    size_t room = limit_ - taken.size();
    size_t n = std::min({len, chunk_, room});
    taken.insert(taken.end(), data, data + n);
    refused = refused || n == 0;
    return Outcome{n, 0};
  }
  Bytes taken;
  size_t calls = 0;
  bool refused = false;
  size_t calls_after_refusal = 0;

 private:
  size_t limit_, chunk_;
  bool interrupt_;
};

}  // namespace miraloten::pdf::testing
