// Fuzz target: HTML and CSS through the whole render, from parsing to PDF
// bytes. The input splits at the first NUL byte into a stylesheet and a
// document; every input ends in a PDF or an engine error, never a crash.
// One engine serves every input, so the compiled-CSS cache is exercised.
#include <cstdint>
#include <string_view>

#include "engine/builder.h"
#include "engine/engine.h"
#include "engine/render.h"
#include "fuzz_target.h"

namespace fuzz_render {

using namespace miraloten;

MIRALOTEN_FUZZ_TARGET(render, data, size) {
  static engine::PdfEngine* shared = [] {
    auto built = engine::PdfEngine::build(engine::EngineBuilder{});
    return built.ok() ? new engine::PdfEngine(std::move(built).value()) : nullptr;
  }();
  if (!shared) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string_view css = nul == std::string_view::npos ? std::string_view{} : input.substr(0, nul);
  const std::string_view html = nul == std::string_view::npos ? input : input.substr(nul + 1);
  auto pdf = engine::render_to_buffer(*shared, html, css);
  if (pdf.ok() && (pdf.value().size() < 5 || pdf.value()[0] != '%')) __builtin_trap();
  return 0;
}

}  // namespace fuzz_render
