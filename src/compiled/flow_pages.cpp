#include "compiled/flow_pages.h"

#include <algorithm>
#include <chrono>

#include "codec/flate.h"
#include "compiled/compiled_document.h"
#include "pdf/content/content.h"
#include "pdf/content/pages.h"
#include "pdf/fonts/text.h"
#include "pdf/writer/format.h"
#include "pdf/writer/profile_checks.h"

namespace miraloten::compiled {

namespace {

using core::EngineError;

EngineError flow_failure(std::string message) { return EngineError{EngineError::Kind::IoFailure, std::move(message)}; }

// The family and writer's key of a font name, as resolve_text_font
// registers it.
const FlowPageWriter::ResolvedFont& resolved_font(FlowPageWriter& state, std::string_view name) {
  auto it = state.resolved_fonts.find(name);
  if (it != state.resolved_fonts.end()) return it->second;
  const font::FontRegistry* registry = state.writer.registry.get();
  FlowPageWriter::ResolvedFont font;
  font.family = pdf::lookup_font_by_family(registry, pdf::lookup_font_by_family(registry, name));
  font.key = pdf::pdf_font_family_key(font.family);
  return state.resolved_fonts.emplace(std::string(name), std::move(font)).first->second;
}

const std::string& writer_font_key(FlowPageWriter& state, std::string_view name) {
  return resolved_font(state, name).key;
}

// resolve_text_font: a font the writer has already is only recorded on the
// page and document.
core::EngineResult<Unit> link_text_font(FlowPageWriter& state, std::string_view name) {
  const FlowPageWriter::ResolvedFont& font = resolved_font(state, name);
  if (state.writer.fonts_used.contains(font.key)) {
    pdf::record_page_font_use(state.writer, font.family);
    return Unit{};
  }
  auto resolved = pdf::resolve_text_font(state.writer, name);
  if (!resolved.ok()) return err(writer_failure(resolved.error()));
  return Unit{};
}

// Adds the glyphs of font link `i` (once) to the writer's font of its family.
void add_link_glyphs(FlowPageWriter& state, size_t i) {
  pdf::PdfWriter& w = state.writer;
  const std::vector<pdf::FontLink>& links = state.cache->font_links();
  state.link_glyphs_added.resize(links.size(), false);
  if (state.link_glyphs_added[i] || !links[i].glyph_texts) return;
  auto it = w.fonts_used.find(writer_font_key(state, links[i].family));
  if (it == w.fonts_used.end()) return;
  state.link_glyphs_added[i] = true;
  ++state.link_glyphs_count;
  for (const auto& [glyph, text] : *links[i].glyph_texts) it->second.used_glyphs.try_emplace(glyph, text);
}

// Registers the fonts of a snapshot's links due by page `ordinal`, with
// the glyphs the output that made the snapshot used.
core::EngineResult<Unit> register_font_links(FlowPageWriter& state, uint64_t ordinal) {
  const std::vector<pdf::FontLink>& links = state.cache->font_links();
  while (state.next_link < links.size() && links[state.next_link].first_page <= ordinal) {
    const size_t i = state.next_link++;
    auto resolved = pdf::resolve_text_font(state.writer, links[i].family);
    if (!resolved.ok()) return err(writer_failure(resolved.error()));
    add_link_glyphs(state, i);
  }
  return Unit{};
}

// A spliced page draws its static text without registering its glyphs:
// they come with the link of each font it uses, even one that page reaches
// before the link is due.
void add_program_link_glyphs(FlowPageWriter& state, const pdf::PaintProgram& program) {
  const std::vector<pdf::FontLink>& links = state.cache->font_links();
  if (state.link_glyphs_count == links.size()) return;
  auto add_family = [&](std::string_view name) {
    const std::string key = writer_font_key(state, name);
    for (size_t i = 0; i < links.size(); ++i)
      if (writer_font_key(state, links[i].family) == key) add_link_glyphs(state, i);
  };
  if (program.fonts)
    for (const std::string& name : *program.fonts) add_family(name);
  for (const pdf::PaintSlot& slot : program.slots) add_family(slot.family);
}

// Whether every slot names the font this writer has for its family under
// the same name and encoding; registers the page's fonts. Once a program
// has matched, its fonts are all registered and stay as they were checked:
// a later page of it only records each distinct font name on the page.
core::EngineResult<bool> slots_linked(FlowPageWriter& state, const std::shared_ptr<const pdf::PaintProgram>& shared) {
  const pdf::PaintProgram& program = *shared;
  if (auto seen = state.matched_programs.find(shared); seen != state.matched_programs.end()) {
    // Registered when the program matched, and fonts are never dropped
    // during a batch: only the use on this page is recorded.
    for (const FlowPageWriter::ResolvedFont* font : seen->second) pdf::record_page_font_use(state.writer, font->family);
    return true;
  }
  pdf::PdfWriter& w = state.writer;
  if (program.fonts)
    for (const std::string& name : *program.fonts) {
      auto linked = link_text_font(state, name);
      if (!linked.ok()) return err(std::move(linked).error());
    }
  for (const pdf::PaintSlot& slot : program.slots) {
    auto linked = link_text_font(state, slot.family);
    if (!linked.ok()) return err(std::move(linked).error());
    auto it = w.fonts_used.find(slot.family_key);
    if (it == w.fonts_used.end() || it->second.resource_name != slot.resource_name ||
        it->second.glyph_codes != slot.glyph_encoded)
      return false;
  }
  std::vector<std::string_view> names;
  std::vector<const FlowPageWriter::ResolvedFont*> fonts;
  auto add = [&](const std::string& name) {
    if (std::find(names.begin(), names.end(), name) != names.end()) return;
    names.push_back(name);
    fonts.push_back(&resolved_font(state, name));
  };
  if (program.fonts)
    for (const std::string& name : *program.fonts) add(name);
  for (const pdf::PaintSlot& slot : program.slots) add(slot.family);
  state.matched_programs.emplace(shared, std::move(fonts));
  return true;
}

// The text operator a splice writes for an override in a slot.
void append_text_operator(std::string& out, bool glyph_encoded, const pdf::CompiledTextOverride& ov) {
  if (glyph_encoded) {
    out += ov.shaped_run && ov.shaped_run->tj ? std::string_view(*ov.shaped_run->tj) : std::string_view("<> Tj\n");
  } else {
    out.push_back('(');
    out += pdf::encode_winansi_literal(ov.text).body;
    out += ") Tj\n";
  }
}

// Compiles the page with the overrides and cuts it into a program; the
// program is kept only when each slot's bytes are those a splice writes.
core::EngineResult<std::vector<uint8_t>> compile_and_cut(FlowPageWriter& state, uint64_t serial, uint64_t page,
                                                         std::span<const canvas::Command> commands,
                                                         std::span<const pdf::CompiledTextOverride> overrides,
                                                         const canvas::PageGeometry& geometry, uint64_t ordinal,
                                                         bool keep) {
  pdf::PdfWriter& w = state.writer;
  std::vector<pdf::TextPaintSlot> slots;
  slots.reserve(overrides.size());
  auto compiled = pdf::compile_page_content(w, commands, geometry.height, true, ordinal, overrides, &slots);
  if (!compiled.ok()) return err(writer_failure(compiled.error()));
  std::vector<uint8_t> content = std::move(compiled).value();
  if (keep) {
    if (slots.size() != overrides.size()) return err(flow_failure("compiled flow page did not render every bound text slot"));
    auto program = std::make_shared<pdf::PaintProgram>();
    program->slots.reserve(slots.size());
    const std::string_view bytes(reinterpret_cast<const char*>(content.data()), content.size());
    size_t end = 0;
    bool exact = true;
    std::string expected;
    for (size_t j = 0; j < slots.size(); ++j) {
      const pdf::TextPaintSlot& s = slots[j];
      if (s.content_start < end || s.content_end < s.content_start || s.content_end > content.size() ||
          s.command_index != overrides[j].command_index)
        return err(flow_failure("compiled flow page produced invalid text slot boundaries"));
      program->segments.push_back(std::make_shared<const std::string>(bytes.substr(end, s.content_start - end)));
      end = s.content_end;
      pdf::PaintSlot slot;
      slot.family = s.font_name;
      slot.family_key = writer_font_key(state, s.font_name);
      auto font = w.fonts_used.find(slot.family_key);
      if (font == w.fonts_used.end()) {
        auto resolved = pdf::resolve_text_font(w, s.font_name);
        if (!resolved.ok()) return err(writer_failure(resolved.error()));
        font = w.fonts_used.find(slot.family_key);
        if (font == w.fonts_used.end()) return err(flow_failure("compiled flow text slot font could not be linked"));
      }
      slot.resource_name = font->second.resource_name;
      slot.glyph_encoded = font->second.glyph_codes;
      slot.transformed = s.transformed;
      slot.command = s.command_index;
      slot.font_size = s.font_size;
      slot.prefix = std::make_shared<const std::string>(pdf::paint_slot_prefix(slot.resource_name, s.font_size, s));
      slot.middle = std::make_shared<const std::string>(pdf::paint_slot_middle(geometry.height, s));
      expected = *slot.prefix;
      pdf::append_pdf_length(expected, overrides[j].x);
      expected += *slot.middle;
      append_text_operator(expected, slot.glyph_encoded, overrides[j]);
      expected += "ET\n";
      exact = exact && bytes.substr(s.content_start, s.content_end - s.content_start) == expected;
      program->slots.push_back(std::move(slot));
    }
    program->segments.push_back(std::make_shared<const std::string>(bytes.substr(end)));
    program->fonts = pdf::collect_paint_program_fonts(commands);
    program->size_hint = content.size() + 256;
    if (exact) {
      program->frame = pdf::page_content_frame(geometry);
      state.cache->insert(serial, page, std::move(program));
    }
  }
  return pdf::wrap_page_content_edge_scale(pdf::wrap_page_content_transform(std::move(content), geometry),
                                           geometry.media_height);
}

Pt abs_pt(Pt v) { return v < Pt::ZERO ? -v : v; }

}  // namespace

core::EngineResult<Unit> write_compiled_flow_page(FlowPageWriter& state, uint64_t serial, uint64_t page,
                                                  std::span<const canvas::Command> commands,
                                                  std::vector<pdf::CompiledTextOverride>& overrides,
                                                  std::optional<pdf::PreparedPageContent> encoded,
                                                  const canvas::PageGeometry* given_geometry) {
  pdf::PdfWriter& w = state.writer;
  const auto start = std::chrono::steady_clock::now();
  const canvas::PageGeometry geometry =
      given_geometry ? *given_geometry : canvas::page_size_from_commands(commands, w.page_width, w.page_height);
  const uint64_t ordinal = w.page_ids.size() + w.pending_pages.size();
  w.current_page_index = ordinal;
  MQ_TRY(Unit linked, register_font_links(state, ordinal));
  (void)linked;
  pdf::PageEncodeJob job;
  const bool tagged = pdf::profile_tags_pages(w.options.profile);
  const bool cacheable = !tagged && serial != 0;
  // This thread alone inserts programs: it looks them up without the lock
  // the workers read under.
  const std::shared_ptr<const pdf::PaintProgram>* found =
      cacheable ? state.cache->find_as_inserter(serial, page) : nullptr;
  const std::shared_ptr<const pdf::PaintProgram> no_program;
  const std::shared_ptr<const pdf::PaintProgram>& program = found ? *found : no_program;
  bool done = false;
  // A program this writer cannot splice (its slots name other fonts) is
  // replaced by the page's own cut.
  bool keep_cut = !program;
  if (program) {
    MQ_TRY(bool names_match, slots_linked(state, program));
    keep_cut = !names_match;
    if (names_match) add_program_link_glyphs(state, *program);
    if (encoded && names_match) {
      pdf::add_saturating(w.stats.compiled_flow_parallel_pages, 1);
      pdf::add_saturating(w.stats.compiled_flow_worker_encoded_pages, 1);
      job = std::move(*encoded);
      done = true;
    } else if (names_match) {
      const pdf::PaintMismatch mismatch = pdf::match_paint_program(*program, overrides);
      if (mismatch == pdf::PaintMismatch::None) {
        pdf::add_saturating(w.stats.compiled_flow_parallel_pages, 1);
        job = pdf::BoundPageContent{
            std::make_shared<const pdf::PatchedPageProgram>(program, std::move(overrides), geometry)};
        done = true;
      } else {
        pdf::add_saturating(mismatch == pdf::PaintMismatch::Count     ? w.stats.compiled_flow_reject_count_pages
                       : mismatch == pdf::PaintMismatch::Shape   ? w.stats.compiled_flow_reject_shape_pages
                       : mismatch == pdf::PaintMismatch::Command ? w.stats.compiled_flow_reject_command_pages
                                                                 : w.stats.compiled_flow_reject_transform_pages,
                       1);
        pdf::add_saturating(w.stats.compiled_flow_fallback_pages, 1);
        if (mismatch == pdf::PaintMismatch::Count)
          return err(flow_failure("compiled flow page bindings do not match its PDF paint program"));
        if (mismatch != pdf::PaintMismatch::Shape)
          return err(flow_failure("compiled flow text binding targets a different PDF paint slot"));
      }
    }
  }
  if (!done) {
    // First sight of the page in this output (or a program this writer
    // cannot splice): compiled in full; cut into a program unless tagged.
    MQ_TRY(std::vector<uint8_t> content,
           compile_and_cut(state, serial, page, commands, overrides, geometry, ordinal, cacheable && keep_cut));
    job = pdf::RawPageContent{std::make_shared<const std::vector<uint8_t>>(std::move(content))};
  }
  if (auto* prepared = std::get_if<pdf::PreparedPageContent>(&job); prepared && w.pending_pages.empty()) {
    // A page a worker framed goes out now, while the workers lay out the
    // next records, rather than in the flush at the batch's end.
    auto written = pdf::write_prepared_page(w, *prepared, geometry, state.spent_buffers);
    if (!written.ok()) return err(writer_failure(written.error()));
  } else {
    pdf::queue_page_encode(w, std::move(job), geometry);
  }
  if (w.fonts_used.size() != state.fonts_seen) {
    for (const auto& [key, font] : w.fonts_used) state.first_pages.try_emplace(key, ordinal);
    state.fonts_seen = w.fonts_used.size();
  }
  pdf::add_saturating(w.stats.compile_flow_pdf_shader_ns,
                 uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                              .count()));
  if (w.pending_pages.size() >= pdf::kPendingPageBatch) {
    auto flushed = pdf::encode_pages_parallel(w, &state.spent_buffers);
    if (!flushed.ok()) return err(writer_failure(flushed.error()));
  }
  return Unit{};
}

core::EngineResult<Unit> write_compiled_flow_record(FlowPageWriter& state, uint64_t record, FlowInstance& instance) {
  pdf::PdfWriter& w = state.writer;
  const canvas::Document& prototype = *instance.program->prototype;
  const size_t pages = prototype.pages.size();
  if (instance.overrides.size() != pages)
    return err(flow_failure("compiled flow override page count does not match its display document"));
  if (instance.encoded_pages && instance.encoded_pages->size() != pages)
    return err(flow_failure("compiled flow encoded page count does not match its display document"));
  const Pt limit = Pt::from_milli(10);
  if (abs_pt(prototype.page_size.width - w.page_width) > limit ||
      abs_pt(prototype.page_size.height - w.page_height) > limit)
    return err(flow_failure("mixed page sizes are not supported in a single PDF stream"));
  // Only profiles that embed every font check the record's fonts.
  if (w.options.profile != pdf::PdfProfile::None && w.options.profile != pdf::PdfProfile::Tagged) {
    std::optional<pdf::FontFamilyLookup> lookup = w.font_registry;
    if (!lookup && w.registry) {
      std::shared_ptr<const font::FontRegistry> registry = w.registry;
      lookup =
          pdf::FontFamilyLookup([registry](std::string_view family) { return registry->find_face(family) != nullptr; });
    }
    auto fonts_ok = pdf::require_embedded_fonts(prototype.pages, lookup, w.options);
    if (!fonts_ok.ok()) return err(writer_failure(fonts_ok.error()));
  }
  auto job_ok = pdf::prepare_pdf_job(w, pages);
  if (!job_ok.ok()) return err(writer_failure(job_ok.error()));
  w.document_index = record;
  w.struct_elements_at_start = w.struct_elements.size();
  const bool geometries = instance.geometries.size() == pages;
  // Pages a worker spliced from programs looked up before one of them was
  // replaced (the writer replaces a program it cannot splice) are spliced
  // again here, from the programs as they are now.
  if (instance.encoded_pages && instance.paint_version < state.cache->replaced_version())
    instance.encoded_pages.reset();
  // A variant no other record can reuse is not cut into programs (0 is no
  // variant's serial).
  const uint64_t serial = instance.program->kept ? instance.program->serial : 0;
  for (size_t i = 0; i < pages; ++i) {
    std::optional<pdf::PreparedPageContent> encoded;
    if (instance.encoded_pages) encoded = std::move((*instance.encoded_pages)[i]);
    MQ_TRY(Unit written,
           write_compiled_flow_page(state, serial, i, prototype.pages[i].commands, instance.overrides[i],
                                    std::move(encoded), geometries ? &instance.geometries[i] : nullptr));
    (void)written;
  }
  for (const auto& [name, glyphs] : instance.font_use) {
    auto it = w.fonts_used.find(writer_font_key(state, name));
    if (it == w.fonts_used.end()) return err(flow_failure("compiled flow text slot font could not be linked"));
    if (!it->second.glyph_codes) continue;
    for (const auto& [glyph, text] : glyphs) it->second.used_glyphs.try_emplace(glyph, text);
  }
  return Unit{};
}

std::vector<pdf::FontLink> flow_font_links(const FlowPageWriter& state) {
  std::vector<const pdf::PdfFontResource*> fonts;
  std::vector<uint64_t> pages;
  for (const auto& [key, font] : state.writer.fonts_used) fonts.push_back(&font);
  std::sort(fonts.begin(), fonts.end(),
            [](const auto* a, const auto* b) { return a->first_object_id < b->first_object_id; });
  std::vector<pdf::FontLink> links;
  links.reserve(fonts.size());
  for (const pdf::PdfFontResource* font : fonts) {
    pdf::FontLink link;
    link.family = font->family_name;
    link.glyph_texts = std::make_shared<const std::map<uint16_t, std::string>>(font->used_glyphs);
    auto it = state.first_pages.find(pdf::pdf_font_family_key(font->family_name));
    link.first_page = it == state.first_pages.end() ? 0 : it->second;
    links.push_back(std::move(link));
  }
  return links;
}

core::EngineResult<std::optional<std::vector<pdf::PreparedPageContent>>> render_reflow_record_pages(
    pdf::PaintProgramView& view, const FlowInstance& instance, std::span<const canvas::PageGeometry> geometries,
    const pdf::PageEncodeSettings& settings, std::vector<std::vector<uint8_t>>& spare) {
  using Pages = std::optional<std::vector<pdf::PreparedPageContent>>;
  const canvas::Document& prototype = *instance.program->prototype;
  if (instance.overrides.size() != prototype.pages.size())
    return err(flow_failure("compiled flow override page count does not match its display document"));
  if (geometries.size() != prototype.pages.size())
    return err(flow_failure("compiled flow page geometry count does not match its display document"));
  const size_t count = prototype.pages.size();
  // Most records have a page or two: their programs are held on the stack.
  constexpr size_t kInline = 4;
  const pdf::PaintProgram* inline_programs[kInline];
  std::vector<const pdf::PaintProgram*> more;
  const pdf::PaintProgram** programs = inline_programs;
  if (count > kInline) {
    more.resize(count);
    programs = more.data();
  }
  for (size_t i = 0; i < count; ++i) {
    const pdf::PaintProgram* program = view.find(instance.program->serial, i);
    if (!program || pdf::match_paint_program(*program, instance.overrides[i]) != pdf::PaintMismatch::None)
      return Pages();
    programs[i] = program;
  }
  auto take_buffer = [&spare]() {
    std::vector<uint8_t> out;
    if (!spare.empty()) {
      out = std::move(spare.back());
      spare.pop_back();
      out.clear();
    }
    return out;
  };
  std::vector<pdf::PreparedPageContent> pages;
  pages.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    pdf::PreparedPageContent page;
    // The content and its stream are made in buffers this thread keeps,
    // then framed into the object.
    thread_local std::vector<uint8_t> bytes, stream;
    auto patched = pdf::patch_compiled_page_content_into(*programs[i], instance.overrides[i], geometries[i], bytes);
    if (!patched.ok()) return err(writer_failure(patched.error()));
    page.raw_length = bytes.size();
    const bool deflated =
        codec::deflate_with_mode_into(bytes, settings.compress, settings.threshold, settings.compact, stream);
    const std::vector<uint8_t>& data = deflated ? stream : bytes;
    page.object = take_buffer();
    pdf::frame_page_content_object(page.object, data, deflated);
    page.stream_length = data.size();
    page.deflated = deflated;
    pages.push_back(std::move(page));
  }
  return Pages(std::move(pages));
}

}  // namespace miraloten::compiled
