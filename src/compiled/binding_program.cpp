/*
 * Splits each page's commands into a static list and a list of slot texts that can be drawn
 * independently, and matches a caller's columns to the compiled slot names. compile_binding_slots
 * numbers the names, then compile_page walks every page twice: first to replay the drawing state
 * and emit wrapped slot texts, then to collect what remains. A name's number in the index is also
 * its position in the list made by check_binding_columns, as long as both get the same name list.
 * No state is kept between calls.
 */
#include "compiled/binding_program.h"

#include <optional>
#include <type_traits>
#include <variant>
#include <utility>

#include "core/slots.h"
#include "core/text_tools.h"

namespace miraloten::compiled {

using namespace canvas;

namespace {

// How many placeholders of `text` name a compiled slot.
uint64_t known_slot_count(std::string_view text, const SlotIndex& index) {
  // Repeats count each time and unknown names not at all: with only "a" compiled, "{{a}} {{b}}
  // {{a}}" gives 2.
  uint64_t n = 0;
  for (const core::SlotPlaceholder& p : core::scan_slot_placeholders(text))
    if (index.find(std::string(p.name)) != index.end()) ++n;
  return n;
}

// The drawing state a slot text needs to be drawn on its own.
struct SlotState {
  // These defaults stand for a page that has set nothing yet, so a slot text that comes before any
  // state command is wrapped with 12 pt Helvetica and a 1 pt line.
  std::string font = "Helvetica";
  Pt font_size = Pt::from_points(12);
  Pt line_width = Pt::from_points(1);
  Color fill{0, 0, 0}, stroke{0, 0, 0};
  float fill_opacity = 1, stroke_opacity = 1;
  BlendMode blend = BlendMode::Normal;
  uint8_t text_mode = 0;
};

// Follows the page without drawing it: `state` has the latest settings, `prefix` the transforms
// and clips in force, and `path` the segments since the last paint or clip. A placeholder in a
// form sets `form_slot` and returns early with a partial page, which the caller must discard.
BindingProgramPage compile_page(const Page& page, const SlotIndex& index, bool& form_slot) {
  BindingProgramPage out;
  SlotState state;
  std::vector<SlotState> states;
  std::vector<Command> prefix, path;
  std::vector<size_t> prefix_lengths;
  for (const Command& c : page.commands) {
    switch (c.index()) {
      case command_kind<cmd::SaveState>():
        states.push_back(state);
        // Between a save and its restore the prefix only grows, so its length is enough to undo
        // the changes: saved at 2 and grown to 5, it is cut back to 2.
        prefix_lengths.push_back(prefix.size());
        break;
      case command_kind<cmd::RestoreState>():
        // A restore without a matching save leaves both the state and the prefix as they are.
        if (!states.empty()) {
          state = std::move(states.back());
          states.pop_back();
        }
        if (!prefix_lengths.empty()) {
          const size_t n = prefix_lengths.back();
          prefix_lengths.pop_back();
          if (prefix.size() >= n) prefix.resize(n);
        }
        break;
      case command_kind<cmd::Translate>():
      case command_kind<cmd::CssTransformOrigin>():
      case command_kind<cmd::Scale>():
      case command_kind<cmd::Rotate>():
      case command_kind<cmd::ConcatMatrix>():
      case command_kind<cmd::ClipRect>():
        // Transforms and clips build on each other in order, so they are kept as a list of
        // commands and not as one latest value.
        prefix.push_back(c);
        break;
      case command_kind<cmd::SetFillColor>(): state.fill = c.get_if<cmd::SetFillColor>()->color; break;
      case command_kind<cmd::SetStrokeColor>(): state.stroke = c.get_if<cmd::SetStrokeColor>()->color; break;
      case command_kind<cmd::SetLineWidth>(): state.line_width = c.get_if<cmd::SetLineWidth>()->width; break;
      case command_kind<cmd::SetOpacity>():
        state.fill_opacity = c.get_if<cmd::SetOpacity>()->fill;
        state.stroke_opacity = c.get_if<cmd::SetOpacity>()->stroke;
        break;
      case command_kind<cmd::SetBlendMode>(): state.blend = c.get_if<cmd::SetBlendMode>()->mode; break;
      case command_kind<cmd::SetFontName>(): state.font = c.get_if<cmd::SetFontName>()->name; break;
      case command_kind<cmd::SetFontSize>(): state.font_size = c.get_if<cmd::SetFontSize>()->size; break;
      case command_kind<cmd::SetTextRenderingMode>():
        state.text_mode = c.get_if<cmd::SetTextRenderingMode>()->mode;
        break;
      case command_kind<cmd::MoveTo>():
      case command_kind<cmd::LineTo>():
      case command_kind<cmd::CurveTo>():
      case command_kind<cmd::ClosePath>():
        path.push_back(c);
        break;
      case command_kind<cmd::ClipPath>():
        // A clip is meaningless without the path before it, so the segments move into the prefix
        // ahead of the clip command. The clear then drops the moved-from commands, and the next
        // path starts empty.
        for (Command& p : path) prefix.push_back(std::move(p));
        path.clear();
        prefix.push_back(c);
        break;
      case command_kind<cmd::Fill>():
      case command_kind<cmd::FillEvenOdd>():
      case command_kind<cmd::Stroke>():
      case command_kind<cmd::FillStroke>():
      case command_kind<cmd::FillStrokeEvenOdd>():
        // Painting uses up the path. If the segments stayed, a later clip would take them in as
        // well.
        path.clear();
        break;
      case command_kind<cmd::DrawString>():
      case command_kind<cmd::DrawStringTransformed>(): {
        const uint64_t known = known_slot_count(*drawn_text(c), index);
        if (known == 0) break;
        out.slot_occurrences += known;
        std::vector<Command>& s = out.slot_commands;
        s.push_back(cmd::SaveState{});
        // The prefix goes inside the save, so the closing restore undoes its transforms and clips
        // before the next slot text is drawn.
        s.insert(s.end(), prefix.begin(), prefix.end());
        s.push_back(cmd::SetFillColor{state.fill});
        s.push_back(cmd::SetStrokeColor{state.stroke});
        // Opacity, blend mode and text mode are written only when they differ from the defaults,
        // so the wrapped text relies on those defaults being in force where it is replayed.
        if (state.fill_opacity < 1.0f || state.stroke_opacity < 1.0f)
          s.push_back(cmd::SetOpacity{state.fill_opacity, state.stroke_opacity});
        if (state.blend != BlendMode::Normal) s.push_back(cmd::SetBlendMode{state.blend});
        s.push_back(cmd::SetFontName{state.font});
        s.push_back(cmd::SetFontSize{state.font_size});
        s.push_back(cmd::SetLineWidth{state.line_width});
        if (state.text_mode != 0) s.push_back(cmd::SetTextRenderingMode{state.text_mode});
        s.push_back(c);
        s.push_back(cmd::RestoreState{});
        break;
      }
      case command_kind<cmd::DefineForm>():
      case command_kind<cmd::DefineIsolatedForm>():
        if (contains_slot_placeholder(c)) form_slot = true;
        break;
      default:
        break;
    }
    if (form_slot) return out;
  }
  out.static_commands.reserve(page.commands.size());
  for (const Command& c : page.commands) {
    const std::string* text = drawn_text(c);
    // This is the same test as in the first pass, so a text lands in exactly one of the two lists.
    // A text whose placeholders are all unknown stays static, braces included.
    if (text && known_slot_count(*text, index) > 0) continue;
    out.static_commands.push_back(c);
  }
  return out;
}

// Compares against the room left before adding, so the sum cannot wrap: a total of UINT64_MAX - 1
// plus 3 stays at UINT64_MAX.
void add_saturating(uint64_t& total, uint64_t n) { total = total > UINT64_MAX - n ? UINT64_MAX : total + n; }

}  // namespace

// The pointer leads into the command itself and is good only while that command lives unchanged.
const std::string* drawn_text(const Command& command) {
  if (const auto* s = command.get_if<cmd::DrawString>()) return &s->text;
  if (const auto* s = command.get_if<cmd::DrawStringTransformed>()) return &s->text;
  return nullptr;
}

// Counts any placeholder, whether or not its name is a compiled slot, which makes it stricter than
// known_slot_count.
bool contains_slot_placeholder(const Command& command) {
  if (const std::string* text = drawn_text(command)) return !core::scan_slot_placeholders(*text).empty();
  const std::vector<Command>* body = nullptr;
  if (const auto* f = command.get_if<cmd::DefineForm>()) body = &f->commands;
  if (const auto* f = command.get_if<cmd::DefineIsolatedForm>()) body = &f->commands;
  if (!body) return false;
  // Depth-first over nested form bodies without recursion.
  std::vector<const std::vector<Command>*> bodies{body};
  while (!bodies.empty()) {
    const std::vector<Command>* list = bodies.back();
    bodies.pop_back();
    for (const Command& c : *list) {
      if (const std::string* text = drawn_text(c)) {
        if (!core::scan_slot_placeholders(*text).empty()) return true;
      } else if (const auto* f = c.get_if<cmd::DefineForm>()) {
        bodies.push_back(&f->commands);
      } else if (const auto* g = c.get_if<cmd::DefineIsolatedForm>()) {
        bodies.push_back(&g->commands);
      }
    }
  }
  return false;
}

Result<BindingProgram> compile_binding_slots(std::span<const Page> pages, std::span<const std::string> slot_names) {
  BindingProgram program;
  program.slot_index.reserve(slot_names.size());
  // emplace keeps the first position of a repeated name, so distinct names are needed for the
  // numbers to match the column order.
  for (size_t i = 0; i < slot_names.size(); ++i) program.slot_index.emplace(slot_names[i], i);
  program.pages.reserve(pages.size());
  for (const Page& page : pages) {
    bool form_slot = false;
    BindingProgramPage compiled = compile_page(page, program.slot_index, form_slot);
    // One such form fails the whole program; pages already compiled are dropped with it.
    if (form_slot) return err(Error{"compiled binding slots inside form XObjects are not supported"});
    add_saturating(program.static_command_total, compiled.static_commands.size());
    add_saturating(program.slot_command_total, compiled.slot_commands.size());
    program.pages.push_back(std::move(compiled));
  }
  return program;
}

std::string format_name_list(std::span<const std::string_view> names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    core::append_debug_quoted(out, names[i]);
  }
  out += ']';
  return out;
}

core::EngineResult<CheckedColumns> check_binding_columns(std::span<const std::string> slot_names,
                                                         const BindingColumns& bindings,
                                                         std::string_view no_slot_message) {
  using core::EngineError;
  if (slot_names.empty()) return err(EngineError::invalid_configuration(std::string(no_slot_message)));
  // Unequal counts prove a mismatch, and all the differing names are reported at once. Equal
  // counts can still hide one: slots a, b against columns a, c pass here and fail below at "b". If
  // every distinct slot is found and the counts agree, no unknown column can be left over.
  if (slot_names.size() != bindings.size()) {
    std::vector<std::string_view> missing, unknown;
    for (const std::string& name : slot_names)
      if (bindings.find(name) == bindings.end()) missing.push_back(name);
    SlotIndex known;
    for (size_t i = 0; i < slot_names.size(); ++i) known.emplace(slot_names[i], i);
    for (const auto& [name, column] : bindings)
      if (known.find(name) == known.end()) unknown.push_back(name);
    return err(EngineError::invalid_configuration("binding columns do not match compiled slots (missing=" +
                                                  format_name_list(missing) +
                                                  ", unknown=" + format_name_list(unknown) + ")"));
  }
  CheckedColumns out;
  out.columns.reserve(slot_names.size());
  for (const std::string& name : slot_names) {
    auto it = bindings.find(name);
    if (it == bindings.end())
      return err(EngineError::invalid_configuration("missing binding column for slot " + name));
    // The first slot's column sets the row count for the rest: with 3 values in the first and 2 in
    // the second, the error says 2 rows, expected 3.
    if (out.columns.empty()) {
      out.rows = it->second.size();
    } else if (it->second.size() != out.rows) {
      return err(EngineError::invalid_configuration("binding column " + name + " has " +
                                                    std::to_string(it->second.size()) + " rows; expected " +
                                                    std::to_string(out.rows)));
    }
    // Only the address is stored, so the caller's bindings must outlive the result and stay
    // unchanged.
    out.columns.push_back(&it->second);
  }
  // Checked after the lengths, so zero here means that every column is empty.
  if (out.rows == 0) return err(EngineError{EngineError::Kind::NoDocumentsToMerge, {}});
  return out;
}

}  // namespace miraloten::compiled
