/*
 * Renders one PDF from a compiled document whose text holds {{slot}} placeholders, writing its
 * program pages once per data row. Each page's static commands are compiled to one stream that all
 * rows refer to, so only the slot text is produced again. Where possible the slot text is compiled
 * once too and split into literal and slot pieces, which a row fills in directly as bytes;
 * otherwise the values are put into the commands and those are compiled afresh for each row. A
 * preparation pass picks the mode of each page and must finish before the first row is written.
 */
#include "compiled/binding_batch.h"

#include <optional>
#include <utility>

#include "canvas/meta.h"
#include "compiled/compiled_document.h"
#include "core/pdf_profiles.h"
#include "core/slots.h"
#include "core/text_tools.h"
#include "pdf/content/content.h"
#include "pdf/content/pages.h"
#include "pdf/document/document.h"
#include "pdf/fonts/text.h"
#include "pdf/writer/profile_checks.h"

namespace miraloten::compiled {

using namespace canvas;

namespace {

using Columns = std::span<const BindingColumn* const>;

// Compares with the room left before adding, so the sum cannot wrap: at UINT64_MAX - 3, adding 5
// gives UINT64_MAX and not 1.
void saturating_add(uint64_t& total, uint64_t n) { total = total > UINT64_MAX - n ? UINT64_MAX : total + n; }

// Pure ASCII escaped byte by byte, as the body of a literal string.
void append_ascii_literal(std::vector<uint8_t>& out, std::string_view value) {
  static const char digits[] = "01234567";
  for (const char ch : value) {
    const auto b = static_cast<uint8_t>(ch);
    switch (b) {
      case '\n': out.push_back('\\'), out.push_back('n'); break;
      case '\r': out.push_back('\\'), out.push_back('r'); break;
      case '(':
      case ')':
      case '\\':
        // A bare parenthesis could close the string early and a bare backslash would begin an
        // escape, so a(b) is written as a\(b\).
        out.push_back('\\');
        out.push_back(b);
        break;
      default:
        // The octal form has three digits in each case, so that a digit following it is not read
        // as part of the escape: 0x1B gives \033.
        if (b < 0x20 || b == 0x7F) {
          out.push_back('\\');
          out.push_back(digits[(b >> 6) & 7]);
          out.push_back(digits[(b >> 3) & 7]);
          out.push_back(digits[b & 7]);
        } else {
          out.push_back(b);
        }
    }
  }
}

bool is_ascii(std::string_view text) {
  for (const char ch : text)
    if (static_cast<uint8_t>(ch) >= 0x80) return false;
  return true;
}

void append_bytes(std::vector<uint8_t>& out, std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// What a page of the batch keeps between rows.
struct PreparedPage {
  // Object id of the stream compiled from the static commands, shared by this page's copies in all
  // rows.
  uint64_t static_id = 0;
  PageGeometry geometry;
  std::optional<SlotContentTemplate> slot_template;  // none: command mode
  // Literal bytes plus some room for the values; a starting capacity for the row buffer, not a
  // limit.
  size_t size_hint = 0;
};

}  // namespace

// The pieces, taken in order, cover the whole content. Only braces around a name found in
// slot_index become slot pieces; other braces stay in the literal text.
SlotContentTemplate build_slot_content_template(std::string_view content, const SlotIndex& slot_index) {
  SlotContentTemplate out;
  if (content.empty()) return out;
  auto literal = [&out](std::string_view bytes) {
    if (bytes.empty()) return;
    saturating_add(out.literal_bytes, bytes.size());
    out.pieces.push_back(SlotContentPiece{false, 0, std::string(bytes)});
  };
  // The shortest brace pair, {{}}, takes four bytes, so shorter content is literal as a whole.
  if (content.size() < 4) {
    literal(content);
    return out;
  }
  size_t literal_start = 0, pos = 0;
  while (content.size() - pos >= 2) {
    const size_t open = content.find("{{", pos);
    if (open == std::string_view::npos) break;
    const size_t close = content.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    const std::string_view raw = content.substr(open + 2, close - open - 2);
    std::optional<size_t> slot;
    // The bytes between two brace pairs may be anything the compiler wrote, so they are checked
    // before being trimmed as text.
    if (core::is_valid_utf8(raw)) {
      auto it = slot_index.find(std::string(core::trim_unicode_whitespace(raw)));
      if (it != slot_index.end()) slot = it->second;
    }
    if (!slot) {
      // Steps past the opening braces only, so that a placeholder inside the rejected span is
      // still found: in {{a {{b}} the first try reads "a {{b", the second finds b.
      pos = open + 2;
      continue;
    }
    literal(content.substr(literal_start, open - literal_start));
    out.pieces.push_back(SlotContentPiece{true, *slot, {}});
    saturating_add(out.slot_references, 1);
    literal_start = pos = close + 2;
  }
  literal(content.substr(literal_start));
  return out;
}

// Fills one row into the pieces. columns is indexed by slot number and then by row without a
// check, so a column must exist for each slot used and reach this row.
void write_bound_text_literal(std::span<const SlotContentPiece> pieces, Columns columns, size_t row,
                              std::vector<uint8_t>& out) {
  // Clearing keeps the capacity, so one buffer can serve row after row.
  out.clear();
  for (const SlotContentPiece& piece : pieces) {
    if (!piece.is_slot) {
      append_bytes(out, piece.literal);
      continue;
    }
    const std::string_view value = (*columns[piece.slot])[row];
    // Both branches append a string body without enclosing parentheses, as the literal pieces
    // around the slot already hold them.
    if (is_ascii(value))
      append_ascii_literal(out, value);
    else
      append_bytes(out, pdf::encode_winansi_literal(value).body);
  }
}

// Placeholders are located in the original text only, so a value that itself contains {{x}} is
// inserted as it stands and not expanded again. Names missing from slot_index keep their braces.
std::string substitute_command_text(std::string_view text, const SlotIndex& slot_index, Columns columns, size_t row) {
  const std::vector<core::SlotPlaceholder> found = core::scan_slot_placeholders(text);
  if (found.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + 32);
  size_t cursor = 0;
  for (const core::SlotPlaceholder& p : found) {
    out.append(text.substr(cursor, p.start - cursor));
    auto it = slot_index.find(std::string(p.name));
    if (it != slot_index.end())
      out += (*columns[it->second])[row];
    else
      out.append(text.substr(p.start, p.end - p.start));
    cursor = p.end;
  }
  out.append(text.substr(cursor));
  return out;
}

// Works on copies, so the program's commands keep their placeholders for the next row.
std::vector<Command> apply_bindings_to_commands(std::span<const Command> commands, const SlotIndex& slot_index,
                                                Columns columns, size_t row) {
  std::vector<Command> out;
  out.reserve(commands.size());
  for (const Command& c : commands) {
    out.push_back(c);
    if (auto* s = out.back().get_if<cmd::DrawString>())
      s->text = substitute_command_text(s->text, slot_index, columns, row);
    else if (auto* t = out.back().get_if<cmd::DrawStringTransformed>())
      t->text = substitute_command_text(t->text, slot_index, columns, row);
  }
  return out;
}

// Follows the current font through the commands as drawing would, Helvetica until one is set, with
// save and restore as a stack. A restore without a save leaves the font as it is.
bool slot_text_uses_registered_font(std::span<const Command> commands, const font::FontRegistry* registry) {
  if (!registry) return false;
  std::string font = "Helvetica";
  std::vector<std::string> saved;
  for (const Command& c : commands) {
    if (c.is<cmd::SaveState>()) {
      saved.push_back(font);
    } else if (c.is<cmd::RestoreState>()) {
      if (!saved.empty()) {
        font = std::move(saved.back());
        saved.pop_back();
      }
    } else if (const auto* f = c.get_if<cmd::SetFontName>()) {
      font = f->name;
    } else if (const std::string* text = drawn_text(c)) {
      if (!core::scan_slot_placeholders(*text).empty() && registry->find_face(font)) return true;
    }
  }
  return false;
}

core::EngineResult<uint64_t> render_compiled_binding_batch(const CompiledDocument& document, size_t rows,
                                                           Columns columns, pdf::PdfSink sink) {
  // binding_program holds either an error message, a shared program, or neither; the first and
  // last end the call before any output is begun.
  if (const auto* error = std::get_if<std::string>(&document.binding_program))
    return err(EngineError::invalid_configuration(*error));
  const auto* shared = std::get_if<std::shared_ptr<const BindingProgram>>(&document.binding_program);
  if (!shared) return err(EngineError::invalid_configuration("compiled document has no page-local {{slot}} text bindings"));
  const BindingProgram& program = **shared;
  MQ_TRY(pdf::PdfWriter writer, begin_compiled_output(document, std::move(sink)));
  auto fail = [](const pdf::PdfError& e) { return err(writer_failure(e)); };
  if (core::pdf_profile_info(writer.options.profile).emits_tagged_structure)
    return fail(pdf::PdfError{pdf::PdfErrorKind::InvalidInput,
                              "compiled fixed-geometry bindings do not yet support tagged page structure"});
  {
    auto fonts_ok = pdf::require_embedded_fonts(document.document->pages, writer.font_registry, writer.options);
    if (!fonts_ok.ok()) return fail(fonts_ok.error());
  }
  writer.document_index = 0;
  pdf::page_tree_leaf(writer);

  std::vector<PreparedPage> prepared(program.pages.size());
  for (size_t k = 0; k < program.pages.size(); ++k) {
    const BindingProgramPage& page = program.pages[k];
    PreparedPage& out = prepared[k];
    // The geometry is taken from the static commands and reused for the slot content, so both
    // streams of a page are laid out on the same page size.
    out.geometry = page_size_from_commands(page.static_commands, writer.page_width, writer.page_height);
    writer.current_page_index = k;
    auto content = pdf::compile_page_stream(writer, page.static_commands, k);
    if (!content.ok()) return fail(content.error());
    out.static_id = pdf::reserve_object_ids(writer, 1);
    auto written = pdf::write_stream_object(writer, out.static_id, "", content.value());
    if (!written.ok()) return fail(written.error());
    // Leaving the loop body here or at the count check below keeps slot_template empty, which puts
    // the page in command mode.
    if (slot_text_uses_registered_font(page.slot_commands, document.fonts.get())) continue;
    auto slot_content = pdf::compile_page_stream_with_geometry(writer, page.slot_commands, k, out.geometry);
    if (!slot_content.ok()) return fail(slot_content.error());
    const std::vector<uint8_t>& bytes = slot_content.value();
    SlotContentTemplate split = build_slot_content_template(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), program.slot_index);
    // Compiling may have altered a placeholder so that it can no longer be found in the bytes. If
    // 3 are recorded and only 2 were split out, a template would leave one unfilled, so the page
    // falls back to commands.
    if (split.slot_references != page.slot_occurrences) continue;
    out.size_hint = split.literal_bytes > UINT64_MAX - 128 ? SIZE_MAX : size_t(split.literal_bytes + 128);
    out.slot_template = std::move(split);
  }

  std::vector<uint8_t> row_content;
  // Pages come out row by row: with 2 program pages, row 2 writes its pages after the 4 of rows 0
  // and 1. Zero rows skip the loop, but the document is still finished.
  for (size_t r = 0; r < rows; ++r) {
    auto job = pdf::prepare_pdf_job(writer, program.pages.size());
    if (!job.ok()) return fail(job.error());
    for (size_t k = 0; k < program.pages.size(); ++k) {
      const PreparedPage& page = prepared[k];
      if (page.slot_template) {
        row_content.reserve(page.size_hint);
        write_bound_text_literal(page.slot_template->pieces, columns, r, row_content);
      } else {
        const std::vector<Command> bound =
            apply_bindings_to_commands(program.pages[k].slot_commands, program.slot_index, columns, r);
        // Here the index counts the pages in the output so far, not k, which repeats with each
        // row.
        writer.current_page_index = writer.page_ids.size();
        auto compiled = pdf::compile_page_stream_with_geometry(writer, bound, writer.page_ids.size(), page.geometry);
        if (!compiled.ok()) return fail(compiled.error());
        row_content = std::move(compiled).value();
      }
      auto written = pdf::write_page_with_content(writer, page.static_id, row_content, page.geometry);
      if (!written.ok()) return fail(written.error());
    }
  }
  auto total = pdf::write_pdf_document(writer);
  if (!total.ok()) return fail(total.error());
  return total.value();
}

}  // namespace miraloten::compiled
