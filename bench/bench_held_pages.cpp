// Benchmark (not a test): what the finished pages of a render hold, by
// command kind. Renders the HTML file given (with the CSS file given) and
// prints, per kind, the commands, their bytes in the list (the variant),
// the heap blocks they own (glibc's chunk sizes: 16-byte steps, 32 at least)
// and their bytes in the packed form that finished pages are held in; then
// the time to pack and to unpack every page.
//
//     bench_held_pages DOC.html STYLE.css [FONT.ttf ...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "canvas/packed.h"
#include "engine/engine.h"
#include "engine/render.h"

using namespace miraloten;
namespace cmd = canvas::cmd;

namespace {

// Renders one document and weighs its pages' command lists against their packed form. main reads
// both texts, builds the engine, moves the rendered document out and walks each page's commands,
// adding to one Kind per command name. owned_heap supplies the heap share of a command by applying
// chunk and heap to its strings and vectors, and goes into the commands of a form by recursion.
// Packing and unpacking whole pages is timed last, since the sums before it read the pages as
// plain lists.
std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Adds 8 bytes of header to a request and rounds up to a multiple of 16: 24 bytes give 32, 25 give
// 48, and 1 gives 16, which the floor lifts to 32. Zero stays zero, so an empty vector counts as
// no block.
size_t chunk(size_t n) { return n == 0 ? 0 : std::max<size_t>(32, (n + 8 + 15) & ~size_t(15)); }
// libstdc++ keeps up to 15 characters inside the string object, so only a greater capacity owns a
// block, with one byte more for the terminator: capacity 30 asks for 31 bytes and counts as 48.
size_t heap(const std::string& s) { return s.capacity() > 15 ? chunk(s.capacity() + 1) : 0; }
// Counts the vector's own block by capacity, so unused slots are included. What the elements own
// in turn is left to the caller.
template <class T>
size_t heap(const std::vector<T>& v) {
  return chunk(v.capacity() * sizeof(T));
}

// The heap a command owns (shared table semantics and the contents of boxed
// filters left out: both are rare).
size_t owned_heap(const canvas::Command& c) {
  // The branches must be if constexpr: each reads fields that the other command types need not
  // have. A type named in no branch counts as owning nothing, so a new command with strings or
  // vectors needs a branch here.
  return std::visit(
      [](const auto& v) -> size_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, cmd::Meta>) {
          // An interned key adds nothing to this command. Any other key counts as one block of its
          // exact size, without the inline allowance that the value gets as a std::string.
          return (v.key.interned() ? 0 : chunk(v.key.size())) + heap(v.value);
        } else if constexpr (std::is_same_v<T, cmd::DrawGlyphRun>) {
          return heap(v.glyph_ids) + heap(v.advances);
        } else if constexpr (std::is_same_v<T, cmd::DrawSyntheticBoldGlyphRun>) {
          return heap(v.glyph_ids) + heap(v.advances) + heap(v.offsets);
        } else if constexpr (std::is_same_v<T, cmd::DrawString> || std::is_same_v<T, cmd::DrawStringTransformed>) {
          return heap(v.text);
        } else if constexpr (std::is_same_v<T, cmd::SetFontName>) {
          return heap(v.name);
        } else if constexpr (std::is_same_v<T, cmd::BeginTag>) {
          // A set alt or scope costs two things: a block for the std::string object itself, then
          // the block for its characters if they are too long to sit inside it.
          return heap(v.role) + (v.alt ? chunk(sizeof(std::string)) + heap(*v.alt) : 0) +
                 (v.scope ? chunk(sizeof(std::string)) + heap(*v.scope) : 0);
        } else if constexpr (std::is_same_v<T, cmd::BeginTagActualText>) {
          return heap(v.role) + heap(v.actual_text);
        } else if constexpr (std::is_same_v<T, cmd::DrawImage> || std::is_same_v<T, cmd::DrawForm>) {
          return heap(v.resource_id);
        } else if constexpr (std::is_same_v<T, cmd::SetDash>) {
          return heap(v.pattern);
        } else if constexpr (std::is_same_v<T, cmd::DefineForm> || std::is_same_v<T, cmd::DefineIsolatedForm>) {
          // heap(v.commands) already covers the inner commands themselves, so the loop adds just
          // what they own. Nested forms are reached by recursion, and the whole sum is charged to
          // the outer form's kind.
          size_t n = heap(v.resource_id) + heap(v.commands);
          for (const canvas::Command& inner : v.commands) n += owned_heap(inner);
          return n;
        } else {
          return 0;
        }
      },
      c.variant());
}

// Running sums for one command name, with owned and packed in bytes. The list share is not stored,
// as it is count times sizeof(Command).
struct Kind {
  uint64_t count = 0, owned = 0, packed = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DOC.html STYLE.css [FONT.ttf ...]\n", argv[0]);
    return 2;
  }
  const std::string html = slurp(argv[1]), css = slurp(argv[2]);
  engine::EngineBuilder builder;
  // Fonts have to be added before the build, which takes the builder by move.
  for (int i = 3; i < argc; ++i) builder.add_font_file(argv[i]);
  auto built = engine::PdfEngine::build(std::move(builder));
  if (!built.ok()) return 1;
  const engine::PdfEngine& eng = built.value();
  canvas::Document document;
  {
    // The block ends the life of the prepared input and of the rest of the render result once the
    // document has been moved out.
    engine::PreparedRenderInput input = engine::prepare_render_input(eng, html, css, 0);
    auto rendered = engine::render_document(eng, input);
    if (!rendered.ok()) return 1;
    document = std::move(rendered.value().document);
  }
  std::map<std::string, Kind> kinds;
  uint64_t commands = 0, list_bytes = 0;
  for (const canvas::Page& page : document.pages) {
    // Uses capacity, so spare slots and block rounding are included. The "list MB" column counts
    // used slots only and can therefore add up to less than this total.
    list_bytes += chunk(page.commands.capacity() * sizeof(canvas::Command));
    for (const canvas::Command& c : page.commands) {
      // The first command of a kind creates its entry with all sums at zero.
      Kind& k = kinds[canvas::command_name(c)];
      ++k.count;
      k.owned += owned_heap(c);
      // Each command is packed on its own to get a size per kind. The packed total printed below
      // is the sum of these single packs, not the size of pages packed whole.
      k.packed += canvas::pack_commands({c}).bytes.size();
      ++commands;
    }
  }
  // At least 1, so that the averages per page do not divide by zero for a document without pages.
  const size_t pages = std::max<size_t>(document.pages.size(), 1);
  std::printf("%zu pages, %llu commands (%.0f a page), sizeof(Command) %zu, page lists %.1f MB\n",
              document.pages.size(), (unsigned long long)commands, double(commands) / pages,
              sizeof(canvas::Command), list_bytes / 1e6);
  std::printf("%-26s %10s %12s %12s %12s %10s\n", "kind", "count", "list MB", "owned MB", "packed MB", "B/packed");
  uint64_t owned = 0, packed = 0;
  std::vector<std::pair<std::string, Kind>> sorted(kinds.begin(), kinds.end());
  // Largest first, by list bytes plus owned bytes; packed size has no part in the order.
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.second.count * sizeof(canvas::Command) + a.second.owned > b.second.count * sizeof(canvas::Command) + b.second.owned;
  });
  for (const auto& [name, k] : sorted) {
    // The count is at least 1 here, because an entry exists only once a command has been counted,
    // so the division is sound.
    std::printf("%-26s %10llu %12.2f %12.2f %12.2f %10.1f\n", name.c_str(), (unsigned long long)k.count,
                k.count * sizeof(canvas::Command) / 1e6, k.owned / 1e6, k.packed / 1e6, double(k.packed) / k.count);
    owned += k.owned;
    packed += k.packed;
  }
  std::printf("held as lists: %.1f MB (%.0f KB a page); packed: %.1f MB (%.0f KB a page)\n",
              (list_bytes + owned) / 1e6, (list_bytes + owned) / 1e3 / pages, packed / 1e6, packed / 1e3 / pages);

  const auto t0 = std::chrono::steady_clock::now();
  // All pages are packed before the first is unpacked, so t1 both ends one measurement and starts
  // the other.
  for (canvas::Page& page : document.pages) canvas::pack_page(page);
  const auto t1 = std::chrono::steady_clock::now();
  for (canvas::Page& page : document.pages) canvas::unpack_page(page);
  const auto t2 = std::chrono::steady_clock::now();
  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  std::printf("pack %.3f ms a page, unpack %.3f ms a page\n", ms(t0, t1) / pages, ms(t1, t2) / pages);
  return 0;
}
