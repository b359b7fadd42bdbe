/*
 * Rebuilds a page's content for another record by copying stored byte pieces around freshly
 * written x operands and texts. A program is looked up in the cache, straight or through a
 * thread's view, then matched against the overrides, and only after that match are the pieces
 * joined, because the joining code indexes slots and segments without checking counts. The cache
 * guards its map with a shared mutex and publishes its size and version as atomics, so that
 * readers can tell without the lock whether their earlier lookups still hold. The slot text
 * functions at the end produce the pieces that surround each x operand.
 */
#include "pdf/content/paint_program.h"

#include <cstring>
#include <mutex>

#include "pdf/fonts/text.h"
#include "pdf/writer/format.h"

namespace miraloten::pdf {

std::shared_ptr<const PaintProgram> PaintProgramCache::find(uint64_t serial, uint64_t page) const {
  std::shared_lock lock(mutex_);
  return find_locked(serial, page);
}

// The caller must already hold the lock, for instance from read_lock. Taking it here again would
// lock the same shared mutex twice on one thread, which the standard does not allow.
std::shared_ptr<const PaintProgram> PaintProgramCache::find_locked(uint64_t serial, uint64_t page) const {
  auto it = programs_.find({serial, page});
  return it == programs_.end() ? nullptr : it->second;
}

// Gives the address of the stored pointer, so no reference count is touched. Map nodes stay in
// place when the table grows, but a later insert under the same key changes what the address
// shows.
const std::shared_ptr<const PaintProgram>* PaintProgramCache::find_as_inserter(uint64_t serial, uint64_t page) const {
  auto it = programs_.find({serial, page});
  return it == programs_.end() ? nullptr : &it->second;
}

void PaintProgramCache::insert(uint64_t serial, uint64_t page, std::shared_ptr<const PaintProgram> program) {
  std::unique_lock lock(mutex_);
  // A new key first gets a null program, then the assignment fills it. Both happen under the
  // exclusive lock, so no reader that takes the lock sees the null.
  auto [at, fresh] = programs_.try_emplace({serial, page});
  at->second = std::move(program);
  size_.store(programs_.size(), std::memory_order_release);
  // A relaxed read is enough, since the version is changed only here, under the exclusive lock.
  // The release store follows the map change, so that a reader who sees the new number also finds
  // the program.
  const uint64_t version = version_.load(std::memory_order_relaxed) + 1;
  version_.store(version, std::memory_order_release);
  // Inserting pages A, B, A leaves both versions at 3. A further insert of C moves the version to
  // 4 and leaves the replaced version at 3.
  if (!fresh) replaced_version_.store(version, std::memory_order_release);
}

// The view's version starts at UINT64_MAX, so the first call clears as well. Pointers that find
// gave out must not be used after a refresh that clears, since the view's share in those programs
// is gone.
uint64_t PaintProgramView::refresh() {
  const uint64_t now = cache_.version();
  if (now != version_) {
    found_.clear();
    version_ = now;
  }
  // The version is read before the lookups it stands for. An insert arriving in between makes a
  // lookup newer than this number, not older, and the next refresh notices it.
  return now;
}

const PaintProgram* PaintProgramView::find(uint64_t serial, uint64_t page) {
  // A miss is kept too, as a null entry. A page inserted later stays unseen here until refresh has
  // noticed the new version.
  auto [at, fresh] = found_.try_emplace({serial, page});
  if (fresh) at->second = cache_.find(serial, page);
  return at->second.get();
}

std::shared_ptr<PaintProgramCache> PaintProgramCache::copy(std::vector<FontLink> links, bool all) const {
  auto out = std::make_shared<PaintProgramCache>(std::move(links));
  std::shared_lock lock(mutex_);
  for (const auto& [key, program] : programs_)
    if (all || program->fonts) out->programs_.emplace(key, program);
  // No other thread can reach the new cache yet, so it needs neither its lock nor a release store.
  // Its versions start again from 0.
  out->size_.store(out->programs_.size(), std::memory_order_relaxed);
  return out;
}

std::shared_ptr<PaintProgramCache> snapshot_paint_program_cache(const PaintProgramCache& cache,
                                                                std::vector<FontLink> links) {
  return cache.copy(std::move(links), false);
}

// Three slots need three overrides and four segments. The count check comes first because the loop
// indexes slots by the override's position.
PaintMismatch match_paint_program(const PaintProgram& program, std::span<const CompiledTextOverride> overrides) {
  if (program.slots.size() != overrides.size() || program.segments.size() != overrides.size() + 1)
    return PaintMismatch::Count;
  for (size_t j = 0; j < overrides.size(); ++j) {
    const PaintSlot& slot = program.slots[j];
    const CompiledTextOverride& ov = overrides[j];
    const bool has_run = ov.shaped_run && ov.shaped_run->tj;
    // An empty text passes without a shaped run, because the splice writes an empty glyph string
    // for it.
    if (slot.glyph_encoded && !has_run && !ov.text.empty()) return PaintMismatch::Shape;
    if (slot.command != ov.command_index) return PaintMismatch::Command;
    if (slot.transformed != ov.transformed) return PaintMismatch::Transform;
  }
  return PaintMismatch::None;
}

PageContentFrame page_content_frame(const canvas::PageGeometry& geometry) {
  // The wrappers of a one-line marker content, split around it: the
  // wrappers look only at whether the content is empty or ends with a line
  // feed, so any such content gets the same head and tail.
  static constexpr std::string_view kMarker = "\x01\n";
  std::vector<uint8_t> marker(kMarker.begin(), kMarker.end());
  const std::vector<uint8_t> framed = wrap_page_content_edge_scale(wrap_page_content_transform(std::move(marker), geometry),
                                                                   geometry.media_height);
  const std::string_view bytes(reinterpret_cast<const char*>(framed.data()), framed.size());
  // The head ends where the marker starts and the tail starts after the marker's line feed. That
  // line feed belongs to neither, since the real content brings its own.
  const size_t at = bytes.rfind(kMarker);
  if (at == std::string_view::npos) internal_failure("page content wrappers lost their content");
  return PageContentFrame{geometry, std::string(bytes.substr(0, at)), std::string(bytes.substr(at + kMarker.size()))};
}

namespace {

template <class Out>
void append_bytes(Out& out, std::string_view bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Whether a WinAnsi text goes into its literal as it is: printable ASCII
// other than the escaped characters (anything else is written as
// encode_winansi_literal writes it).
bool plain_winansi(std::string_view text) {
  bool plain = true;
  // Bytes from 0x80 up fail whether char is signed or not: they are either negative, so below
  // 0x20, or above 0x7E.
  for (char c : text) plain = plain && c >= 0x20 && c <= 0x7E && c != '(' && c != ')' && c != '\\';
  return plain;
}

// The program closed with the overrides' texts, appended to `out`. The
// pieces are measured first (the x operands and the literals that need
// escaping made in buffers this thread keeps), then copied in at once.
void append_patched_content(std::vector<uint8_t>& out, const PaintProgram& program,
                            std::span<const CompiledTextOverride> overrides) {
  static constexpr std::string_view kEmptyRun = "<> Tj\n", kShow = ") Tj\n", kEnd = "ET\n";
  static constexpr uint32_t kPlain = UINT32_MAX;
  thread_local std::string xs, literals;
  thread_local std::vector<uint32_t> x_ends, literal_ends;
  // The buffers still hold the bytes of this thread's previous call. Clearing them resets the
  // offsets while their storage can be reused.
  xs.clear();
  literals.clear();
  x_ends.clear();
  literal_ends.clear();
  size_t total = program.segments.back()->size();
  for (size_t j = 0; j < overrides.size(); ++j) {
    const PaintSlot& slot = program.slots[j];
    const CompiledTextOverride& ov = overrides[j];
    // The operands lie end to end without separators, and x_ends marks the cuts. Operands 72 and
    // 100.5 give the bytes 72100.5 with ends 2 and 7.
    append_pdf_length(xs, ov.x);
    x_ends.push_back(uint32_t(xs.size()));
    total += program.segments[j]->size() + slot.prefix->size() + slot.middle->size() + kEnd.size();
    if (slot.glyph_encoded) {
      total += ov.shaped_run && ov.shaped_run->tj ? ov.shaped_run->tj->size() : kEmptyRun.size();
    } else {
      // A plain text is copied as it is (kPlain), else its literal's end.
      if (plain_winansi(ov.text)) {
        // Only slots that are not glyph encoded add an entry here, so the copy loop walks this
        // list with its own index, literal_k, and not with j.
        literal_ends.push_back(kPlain);
        total += ov.text.size();
      } else {
        literals += encode_winansi_literal(ov.text).body;
        literal_ends.push_back(uint32_t(literals.size()));
      }
      total += 1 + kShow.size();
    }
  }
  total += xs.size() + literals.size();
  const size_t at = out.size();
  out.resize(at + total);
  // Taken after the resize, which may move the storage. Bytes already in the output, such as the
  // frame's head, stay in front.
  uint8_t* p = out.data() + at;
  auto put = [&p](std::string_view bytes) {
    // The copy has no bounds check, so a piece added to the second loop must also be counted in
    // the first.
    std::memcpy(p, bytes.data(), bytes.size());
    p += bytes.size();
  };
  size_t x_at = 0, literal_at = 0, literal_k = 0;
  for (size_t j = 0; j < overrides.size(); ++j) {
    const PaintSlot& slot = program.slots[j];
    const CompiledTextOverride& ov = overrides[j];
    // One text object comes out as prefix, x, middle, text and end, for example BT, /F2 12 Tf,
    // then 72 700 Td, (Hi) Tj and ET, where only 72 and Hi come from the override.
    put(*program.segments[j]);
    put(*slot.prefix);
    put(std::string_view(xs).substr(x_at, x_ends[j] - x_at));
    x_at = x_ends[j];
    put(*slot.middle);
    if (slot.glyph_encoded) {
      put(ov.shaped_run && ov.shaped_run->tj ? std::string_view(*ov.shaped_run->tj) : kEmptyRun);
    } else {
      put("(");
      const uint32_t end = literal_ends[literal_k++];
      if (end == kPlain) {
        put(ov.text);
      } else {
        put(std::string_view(literals).substr(literal_at, end - literal_at));
        literal_at = end;
      }
      put(kShow);
    }
    put(kEnd);
  }
  put(*program.segments.back());
  if (p != out.data() + out.size()) internal_failure("spliced page content was measured wrong");
}

}  // namespace

PdfResult<std::vector<uint8_t>> patch_compiled_page_content(const PaintProgram& program,
                                                            std::span<const CompiledTextOverride> overrides,
                                                            const canvas::PageGeometry& geometry) {
  std::vector<uint8_t> out;
  MQ_TRY(Unit patched, patch_compiled_page_content_into(program, overrides, geometry, out));
  (void)patched;
  return out;
}

PdfResult<> patch_compiled_page_content_into(const PaintProgram& program, std::span<const CompiledTextOverride> overrides,
                                             const canvas::PageGeometry& geometry, std::vector<uint8_t>& out) {
  // Matching comes before the clear, so on a mismatch the caller's buffer keeps what it held.
  if (match_paint_program(program, overrides) != PaintMismatch::None)
    return invalid_input("compiled flow page bindings do not match its parallel PDF paint program");
  out.clear();
  const std::string_view last = *program.segments.back();
  // A content that ends with its last segment's line feed takes the frame
  // of the program's page as it is (the usual case); else the wrappers run.
  if (program.frame && program.frame->geometry == geometry && !last.empty() && last.back() == '\n') {
    out.reserve(program.size_hint + program.frame->head.size() + program.frame->tail.size());
    append_bytes(out, program.frame->head);
    append_patched_content(out, program, overrides);
    append_bytes(out, program.frame->tail);
    return Unit{};
  }
  out.reserve(program.size_hint);
  append_patched_content(out, program, overrides);
  // The wrappers need the finished content, because they look at whether it is empty and how it
  // ends.
  out = wrap_page_content_edge_scale(wrap_page_content_transform(std::move(out), geometry), geometry.media_height);
  return Unit{};
}

std::optional<std::vector<std::string>> collect_paint_program_fonts(std::span<const canvas::Command> commands) {
  namespace cmd = canvas::cmd;
  std::string current = "Helvetica";
  std::vector<std::string> stack, fonts;
  for (const canvas::Command& c : commands) {
    if (c.is<cmd::SaveState>()) {
      stack.push_back(current);
    } else if (c.is<cmd::RestoreState>()) {
      // A restore without a matching save leaves the current font as it is.
      if (!stack.empty()) {
        current = std::move(stack.back());
        stack.pop_back();
      }
    } else if (auto* f = c.get_if<cmd::SetFontName>()) {
      current = f->name;
    } else if (c.is<cmd::DrawString>() || c.is<cmd::DrawStringTransformed>()) {
      bool seen = false;
      // Fonts are listed once, in order of first use by a text command. Set A, save, set B, draw,
      // restore, draw gives B, A. A font that is set but not drawn with is left out.
      for (const std::string& name : fonts) seen = seen || name == current;
      if (!seen) fonts.push_back(current);
    } else if (c.is<cmd::SetOpacity>() || c.is<cmd::SetBlendMode>() || c.is<cmd::ApplyBackdropFilter>() ||
               c.is<cmd::ShadingFill>() || c.is<cmd::DrawGlyphRun>() || c.is<cmd::DrawSyntheticBoldGlyphRun>() ||
               c.is<cmd::DrawImage>() || c.is<cmd::DefineForm>() || c.is<cmd::DefineIsolatedForm>() ||
               c.is<cmd::DrawForm>() || c.is<cmd::DrawFilteredForm>() || c.is<cmd::DrawMaskedForm>() ||
               c.is<cmd::BeginOptionalContent>()) {
      return std::nullopt;
    }
  }
  return fonts;
}

std::string paint_slot_prefix(std::string_view resource_name, Pt font_size, const TextPaintSlot& slot) {
  std::string out = "BT\n/";
  out += resource_name;
  out.push_back(' ');
  append_pdf_length(out, font_size);
  out += " Tf\n";
  // The four matrix numbers each end with a space, so that x can follow directly as the fifth
  // operand of Tm.
  if (slot.transformed)
    for (float m : {slot.m00, slot.m01, slot.m10, slot.m11}) {
      append_pdf_real6(out, m);
      out.push_back(' ');
    }
  return out;
}

std::string paint_slot_middle(Pt content_height, const TextPaintSlot& slot) {
  std::string out = " ";
  if (slot.transformed) {
    append_pdf_length(out, slot.y);
    out += " Tm\n";
  } else {
    // Turns a distance from the top into a baseline height from the bottom, in whole thousandths.
    // Height 792, y 100 and size 12 give 792000 - 100000 - 12000 = 680000, so 680.
    append_pdf_milli(out, content_height.to_milli() - slot.y.to_milli() - slot.font_size.to_milli());
    out += " Td\n";
  }
  return out;
}

}  // namespace miraloten::pdf
