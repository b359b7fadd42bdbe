// Paint programs of compiled documents: a page's content stream cut open at
// its bound text objects, so that another record's texts are spliced in
// without compiling the page again. A cache keeps them per (variant serial,
// page index) for one PDF being written; its snapshot carries the programs
// that name no resource but fonts to a later output of the same document,
// with the fonts (and their glyphs) the output that made them had.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "canvas/command.h"
#include "canvas/meta.h"
#include "pdf/content/content.h"
#include "pdf/writer/error.h"

namespace miraloten::pdf {

// One bound text object of a program: the bytes around its x operand and
// what an override must agree with to be spliced in.
struct PaintSlot {
  std::string family;      // the font name of the text command
  std::string family_key;  // the writer's key of that font
  std::string resource_name;  // the writer's name of the font when the program was cut ("F2")
  bool transformed = false;
  uint64_t command = 0;
  Pt font_size;
  std::shared_ptr<const std::string> prefix;  // "BT" up to the x operand
  std::shared_ptr<const std::string> middle;  // after x up to the text operator
  bool glyph_encoded = false;
};

// What the page wrappers (transform, then edge scale) put around a content
// that is not empty and ends with a line feed, for one page geometry.
struct PageContentFrame {
  canvas::PageGeometry geometry;
  std::string head, tail;
};
PageContentFrame page_content_frame(const canvas::PageGeometry& geometry);

struct PaintProgram {
  std::vector<std::shared_ptr<const std::string>> segments;  // one more than the slots
  std::vector<PaintSlot> slots;
  // The fonts the page's text uses; none when the page names any other
  // resource (images, forms, graphics states...), which ties it to its writer.
  std::optional<std::vector<std::string>> fonts;
  size_t size_hint = 0;
  // The wrappers of the page the program was cut from: a splice for the same
  // geometry writes them around the content as it goes.
  std::optional<PageContentFrame> frame;
};

// A font of the output a snapshot came from: registered again by a later
// output before the page at which it was first registered (`first_page`),
// with the glyphs that output used.
struct FontLink {
  std::string family;
  std::shared_ptr<const std::map<uint16_t, std::string>> glyph_texts;
  uint64_t first_page = 0;
};

class PaintProgramCache {
 public:
  PaintProgramCache() = default;
  explicit PaintProgramCache(std::vector<FontLink> links) : font_links_(std::move(links)) {}

  std::shared_ptr<const PaintProgram> find(uint64_t serial, uint64_t page) const;
  // For the one thread that inserts: others only read, so it needs no lock.
  const std::shared_ptr<const PaintProgram>* find_as_inserter(uint64_t serial, uint64_t page) const;
  void insert(uint64_t serial, uint64_t page, std::shared_ptr<const PaintProgram> program);
  bool empty() const { return size_.load(std::memory_order_acquire) == 0; }
  const std::vector<FontLink>& font_links() const { return font_links_; }

  // A new cache holding the same programs (shared) and `links`: only those
  // with a font list unless `all`.
  std::shared_ptr<PaintProgramCache> copy(std::vector<FontLink> links, bool all) const;

  // Read access for a record that matches every page under one lock.
  std::shared_lock<std::shared_mutex> read_lock() const { return std::shared_lock(mutex_); }
  std::shared_ptr<const PaintProgram> find_locked(uint64_t serial, uint64_t page) const;

  // Counts the inserts (acquire: a lookup after reading it sees them all).
  uint64_t version() const { return version_.load(std::memory_order_acquire); }
  // The version of the last insert that replaced a program: a page spliced
  // from what was looked up at an earlier version may hold the old one.
  uint64_t replaced_version() const { return replaced_version_.load(std::memory_order_acquire); }

 private:
  struct KeyHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& k) const {
      return std::hash<uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
    }
  };
  std::vector<FontLink> font_links_;
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::pair<uint64_t, uint64_t>, std::shared_ptr<const PaintProgram>, KeyHash> programs_;
  std::atomic<size_t> size_{0};  // of programs_, read without the lock
  std::atomic<uint64_t> version_{0}, replaced_version_{0};
};

// One reading thread's view of a cache: the programs it has looked up, kept
// while the cache has had no insert since, so that a lookup takes no lock
// and changes no count that other readers touch.
class PaintProgramView {
 public:
  explicit PaintProgramView(const PaintProgramCache& cache) : cache_(cache) {}
  // Forgets what was looked up when the cache has changed; gives the
  // version the next lookups answer for.
  uint64_t refresh();
  // The program of a page, or null.
  const PaintProgram* find(uint64_t serial, uint64_t page);

 private:
  struct KeyHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& k) const {
      return std::hash<uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
    }
  };
  const PaintProgramCache& cache_;
  uint64_t version_ = UINT64_MAX;
  std::unordered_map<std::pair<uint64_t, uint64_t>, std::shared_ptr<const PaintProgram>, KeyHash> found_;
};

// The programs with a font list, under fresh keys, and the given links.
std::shared_ptr<PaintProgramCache> snapshot_paint_program_cache(const PaintProgramCache& cache,
                                                                std::vector<FontLink> links);

// Why a program cannot take a page's overrides (first failed check), or none.
enum class PaintMismatch : uint8_t { None, Count, Shape, Command, Transform };
PaintMismatch match_paint_program(const PaintProgram& program, std::span<const CompiledTextOverride> overrides);

// The page content: the program closed with the overrides' texts and
// framed by the page transform and edge scale; "compiled flow page bindings
// do not match its parallel PDF paint program" when they do not match.
PdfResult<std::vector<uint8_t>> patch_compiled_page_content(const PaintProgram& program,
                                                            std::span<const CompiledTextOverride> overrides,
                                                            const canvas::PageGeometry& geometry);
// The same into `out` (emptied first, its storage kept where it suffices).
PdfResult<> patch_compiled_page_content_into(const PaintProgram& program, std::span<const CompiledTextOverride> overrides,
                                             const canvas::PageGeometry& geometry, std::vector<uint8_t>& out);

// The fonts in force at the page's text commands ("Helvetica" until one is
// set), or none when a command registers a resource other than a font.
std::optional<std::vector<std::string>> collect_paint_program_fonts(std::span<const canvas::Command> commands);

// The bytes of one bound text object as the content compiler writes it:
// prefix (BT, Tf and, transformed, the matrix's a b c d) and middle (the
// y and Td, or f and Tm).
std::string paint_slot_prefix(std::string_view resource_name, Pt font_size, const TextPaintSlot& slot);
std::string paint_slot_middle(Pt content_height, const TextPaintSlot& slot);

// A page spliced on an encoder worker.
class PatchedPageProgram final : public BoundPageProgram {
 public:
  PatchedPageProgram(std::shared_ptr<const PaintProgram> program, std::vector<CompiledTextOverride> overrides,
                     const canvas::PageGeometry& geometry)
      : program_(std::move(program)), overrides_(std::move(overrides)), geometry_(geometry) {}
  PdfResult<std::vector<uint8_t>> patch_bound_text() const override {
    return patch_compiled_page_content(*program_, overrides_, geometry_);
  }

 private:
  std::shared_ptr<const PaintProgram> program_;
  std::vector<CompiledTextOverride> overrides_;
  canvas::PageGeometry geometry_;
};

}  // namespace miraloten::pdf
