// Benchmark (not a test): the page content compiler over a page of 5,000
// mixed commands (paths, rectangles, colours, text, states, forms), a cached
// shaped run, and digit patching against shaping the same text.
//
//   bench_pdf_content            prints "page <seconds> <bytes>", "cached_run_ns <ns>",
//                                "patch_ns <ns>", "shape_ns <ns>"
#include <cstdio>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "font/faces/preview_font_files.h"
#include "pdf/fonts/compiled_text.h"
#include "pdf/content/content.h"
#include "pdf/fonts/text.h"

using namespace miraloten;
using namespace miraloten::pdf;
namespace cmd = canvas::cmd;

namespace {

Pt milli(int64_t m) { return Pt::from_milli(m); }

// Builds a page of exactly 5,000 commands. The form definition goes in first because the DrawForm
// commands below refer to it by the name "f", and it counts towards the 5,000, so i runs from 0 to
// 4998. The remainder i % 10 picks the command kind, and the coordinates are computed from i, so
// each run of the benchmark gets the same page.
std::vector<canvas::Command> mixed_page() {
  std::vector<canvas::Command> c;
  c.push_back(cmd::DefineForm{"f", milli(20000), milli(20000), {cmd::DrawRect{milli(0), milli(0), milli(20000), milli(20000)}}});
  for (int i = 0; c.size() < 5000; ++i) {
    switch (i % 10) {
      // The cast comes before the division, since i % 7 / 7 in integers would be 0 each time. With
      // i = 10 the red component is 3/7, about 0.43.
      case 0: c.push_back(cmd::SetFillColor{{float(i % 7) / 7, 0.5f, 0.25f}}); break;
      case 1: c.push_back(cmd::MoveTo{milli(i * 13 % 500000), milli(i * 17 % 700000)}); break;
      case 2: c.push_back(cmd::LineTo{milli(i * 19 % 500000), milli(i * 23 % 700000)}); break;
      case 3: c.push_back(cmd::CurveTo{milli(i), milli(2 * i), milli(3 * i), milli(4 * i), milli(5 * i), milli(6 * i)}); break;
      case 4: c.push_back(cmd::Fill{}); break;
      case 5: c.push_back(cmd::DrawRect{milli(i * 11 % 500000), milli(i * 7 % 700000), milli(12345), milli(6789)}); break;
      case 6: c.push_back(cmd::SaveState{}); break;
      case 7: c.push_back(cmd::DrawString{milli(i * 5 % 500000), milli(i * 3 % 700000), "Item " + std::to_string(i)}); break;
      case 8: c.push_back(cmd::DrawForm{milli(i % 400000), milli(i % 600000), milli(20000), milli(20000), "f"}); break;
      case 9: c.push_back(cmd::RestoreState{}); break;
    }
  }
  return c;
}

}  // namespace

int main() {
  const std::vector<canvas::Command> page = mixed_page();
  size_t bytes = 0;
  // Each run starts a new writer on an empty buffer, so nothing held in the writer carries over
  // from the run before. Starting the output is therefore part of the measured time. The buffer is
  // declared before the writer that sinks into it, so it outlives the writer.
  const double page_s = best_seconds([&] {
    std::vector<uint8_t> out;
    auto w = begin_pdf_output(PdfSink::memory(out), milli(612000), milli(792000), std::nullopt, PdfWriterOptions{});
    auto r = compile_page_content(*w, page, milli(792000), true, 0);
    bytes = r->size();
  }, 20);
  std::printf("page %.6f %zu\n", page_s, bytes);

  auto registry = std::make_shared<font::FontRegistry>();
  std::string family;
  for (const font::EmbeddedFontFile& f : font::embedded_preview_font_files())
    if (f.file_name == "MiralotenPreviewSans-Regular.ttf")
      family = *font::load_font_collection(*registry, std::vector<uint8_t>(f.bytes.begin(), f.bytes.end()), "bench",
                                           font::FontSourceKind::Bundle);
  PdfWriterOptions o;
  o.glyph_fonts = true;
  std::vector<uint8_t> out;
  auto w = begin_pdf_output(PdfSink::memory(out), milli(612000), milli(792000), std::nullopt, o);
  w->registry = registry;
  std::string content;
  // Emitting the text once is what should fill the run cache that the next measurement reads.
  TextPlacement plain;
  (void)emit_text_operators(*w, content, family, milli(12000), milli(792000), plain, milli(0), "Total: 12,50");
  // The key has to be built from the same family, size and text as the emit call above, or the
  // lookup misses.
  const std::string key = shaped_run_cache_key(pdf_font_family_key(family), milli(12000), "Total: 12,50");
  if (!w->shaped_runs.find(key)) {
    std::printf("run not cached\n");
    return 1;
  }
  // Measures a cache hit as a page would use it: the lookup plus appending the stored text.
  // Clearing first keeps the string from growing over 200,000 calls.
  const double cached = ns_per_call([&](size_t) {
    const std::string* tj = w->shaped_runs.find(key);
    content.clear();
    content += *tj;
  }, 200000);
  std::printf("cached_run_ns %.1f\n", cached);

  CompiledTextCache cache;
  // The starting run has no earlier text to patch from, hence the empty string and null pointers.
  // Its result is passed as the base of each timed call.
  auto base = write_compiled_text_tj(cache, *registry, family, "", nullptr, nullptr, "Total: 12,50");
  auto font = resolve_compiled_text_font(cache, *registry, family);
  // All four have the length of "Total: 12,50" and differ from it only in digits, which is the
  // case patching is meant for.
  const char* values[] = {"Total: 13,75", "Total: 19,01", "Total: 14,67", "Total: 10,09"};
  const double patch = ns_per_call([&](size_t i) {
    auto r = write_compiled_text_tj(cache, *registry, family, "Total: 12,50", &*base, font, values[i % 4]);
    // A run that was shaped afresh would distort the patch time, so the benchmark stops instead of
    // averaging it in.
    if (!r || r->origin != ShapedRunOrigin::Patched) {
      std::printf("not patched: %s\n", values[i % 4]);
      std::exit(1);
    }
  }, 20000);
  const auto& face = *registry->find_face(family)->data;
  // Shapes the same four strings, so that the two printed figures can be compared directly.
  const double shape = ns_per_call([&](size_t i) { (void)shape_text_run_glyphs(face, values[i % 4]); }, 2000);
  std::printf("patch_ns %.1f\nshape_ns %.1f\n", patch, shape);
  return 0;
}
