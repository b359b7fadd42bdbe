// Spill codec throughput: a batch of text-heavy pages (strings, glyph runs,
// paths, tags) encoded and decoded in memory, in MB/s of wire bytes each
// way, and one spill file written and read back. Not a test.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "engine/spill.h"

using namespace miraloten;
namespace cmd = canvas::cmd;

// Builds a synthetic document in memory, then measures encoding, decoding and a trip through a
// spill file. The document has 200 pages of 50 lines with ten commands each, 100,000 commands in
// all. A first untimed encoding supplies both the byte count behind every rate and the input of
// the decoder, so it has to come before the timings.
int main() {
  canvas::Document doc;
  doc.page_size = {Pt::from_points(612), Pt::from_points(792)};
  for (int p = 0; p < 200; ++p) {
    canvas::Page page;
    for (int line = 0; line < 50; ++line) {
      const Pt y = Pt::from_milli(72000 + line * 14000);
      page.commands.push_back(cmd::BeginTag{"P", uint32_t(line), {}, {}, {}, {}, false, {}, {}, nullptr});
      page.commands.push_back(cmd::SetFontName{"DejaVu Sans"});
      page.commands.push_back(cmd::SetFontSize{Pt::from_points(10)});
      page.commands.push_back(cmd::SetFillColor{{0.1f, 0.1f, 0.1f}});
      page.commands.push_back(cmd::DrawString{Pt::from_points(72), y, "Line " + std::to_string(line) +
                                                                          " of a page of invoice text, item and total"});
      cmd::DrawGlyphRun run{Pt::from_points(72), y, {}, {}, 1, 0, 0, 1};
      for (int g = 0; g < 40; ++g) {
        run.glyph_ids.push_back(uint16_t(g + 3));
        run.advances.push_back({Pt::from_milli(5500), Pt()});
      }
      page.commands.push_back(std::move(run));
      page.commands.push_back(cmd::MoveTo{Pt::from_points(72), y});
      page.commands.push_back(cmd::LineTo{Pt::from_points(540), y});
      page.commands.push_back(cmd::Stroke{});
      page.commands.push_back(cmd::EndTag{});
    }
    doc.pages.push_back(std::move(page));
  }
  engine::SpillSink sink;
  (void)engine::encode_spill_document(sink, doc);
  const double mb = double(sink.bytes.size()) / 1e6;
  const double enc = best_seconds([&] {
    engine::SpillSink s;
    // Reserving the known size keeps buffer growth out of the encoding time.
    s.bytes.reserve(sink.bytes.size());
    (void)engine::encode_spill_document(s, doc);
  });
  const double dec = best_seconds([&] {
    // The source is a pair of pointers to the start and end of sink.bytes, so sink must stay alive
    // and unchanged while it is decoded.
    engine::SpillSource src{reinterpret_cast<const uint8_t*>(sink.bytes.data()),
                            reinterpret_cast<const uint8_t*>(sink.bytes.data()) + sink.bytes.size()};
    auto back = engine::decode_spill_document(src);
    if (!back.ok()) std::abort();
  });
  std::printf("spill codec: %.1f MB batch; encode %.0f MB/s, decode %.0f MB/s\n", mb, mb / enc, mb / dec);
  const std::string dir = (std::filesystem::temp_directory_path() / "mq_bench_spill").string();
  auto run = engine::SpillRunDirectory::create(dir);
  if (!run.ok()) return 1;
  engine::SpillStore store;
  store.dir = run.value().path();
  const double file = best_seconds([&] {
    auto path = engine::write_spill_file(store, doc);
    // The order of the tests matters: the result must be good and its value present before the
    // path is dereferenced for reading. Any failure aborts, so no rate is printed for a broken
    // round trip.
    if (!path.ok() || !path.value() || !engine::read_spill_file(store, *path.value()).ok()) std::abort();
  });
  // The batch size is counted once although it is written and read: 20 MB in 0.1 s for both prints
  // as 200 MB/s.
  std::printf("spill file write + read back: %.0f MB/s\n", mb / file);
  return 0;
}
