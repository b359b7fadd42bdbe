// The render-time trace builders over arbitrary command lists. Each input
// line is one command: "---" starts a page; "{id" and "[id" open a form
// (isolated for "["), "}" closes it; "@id", "~id" and "%id" draw a form
// plainly, filtered or masked; "T text" and "R text" draw text (plain or
// turned); "<role k1 k2 ..." opens a tag whose numbers, when given, make its
// table semantics (table, cell, row, group, span end, then header cells);
// ">" closes a tag; "A", "O", "E" open an artifact, open optional content and
// close marked content; "S"/"s" save and restore; "f name", "z size",
// "x sx sy", "r angle", "t dx dy", "c a b c d e f" set the font and the
// transform; "G" draws a glyph run and "#" fills; anything else is a
// "key=value" Meta marker. Every builder must answer with a dict.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "trace/render_traces.h"
#include "fuzz_target.h"

namespace fuzz_render_traces {

using namespace miraloten;
using namespace miraloten::canvas;

namespace {

std::vector<double> numbers_of(std::string_view s) {
  std::vector<double> out;
  std::string text(s);
  const char* p = text.c_str();
  while (*p && out.size() < 16) {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) {
      ++p;
      continue;
    }
    out.push_back(v);
    p = end;
  }
  return out;
}

float f32_of(double v) { return v > 1e6 ? 1e6f : v < -1e6 ? -1e6f : float(v); }
Pt pt_of(double v) { return Pt::from_f32(f32_of(v)); }

}  // namespace

MIRALOTEN_FUZZ_TARGET(render_traces, data, size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Document doc;
  doc.page_size = {Pt::from_points(600), Pt::from_points(800)};
  doc.pages.emplace_back();
  struct Open {
    std::string id;
    bool isolated;
    std::vector<Command> commands;
  };
  std::vector<Open> forms;
  auto target = [&]() -> std::vector<Command>& {
    return forms.empty() ? doc.pages.back().commands : forms.back().commands;
  };
  auto close_form = [&] {
    Open f = std::move(forms.back());
    forms.pop_back();
    if (f.isolated)
      target().push_back(cmd::DefineIsolatedForm{std::move(f.id), Pt::from_points(10), Pt::from_points(5),
                                                 std::move(f.commands)});
    else
      target().push_back(cmd::DefineForm{std::move(f.id), Pt::from_points(10), Pt::from_points(5),
                                         std::move(f.commands)});
  };
  size_t lines = 0;
  while (!text.empty() && lines++ < 20000) {
    const size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    const char op = line.empty() ? '\0' : line[0];
    const std::string_view rest = line.empty() ? line : line.substr(1);
    const std::string arg(rest.empty() || rest[0] != ' ' ? rest : rest.substr(1));
    if (line == "---") {
      while (!forms.empty()) close_form();
      doc.pages.emplace_back();
    } else if ((op == '{' || op == '[') && forms.size() < 32) {
      forms.push_back(Open{arg, op == '[', {}});
    } else if (line == "}" && !forms.empty()) {
      close_form();
    } else if (op == '@') {
      target().push_back(cmd::DrawForm{Pt(), Pt(), Pt(), Pt(), arg});
    } else if (op == '~') {
      target().push_back(cmd::DrawFilteredForm{Pt(), Pt(), Pt(), Pt(), arg, {}, false});
    } else if (op == '%') {
      target().push_back(cmd::DrawMaskedForm{Pt(), Pt(), Pt(), Pt(), arg, {}});
    } else if (op == 'T') {
      target().push_back(cmd::DrawString{Pt::from_points(int32_t(lines % 500)), Pt::from_points(int32_t(lines % 700)), arg});
    } else if (op == 'R') {
      target().push_back(cmd::DrawStringTransformed{Pt::from_points(10), Pt::from_points(20), arg, 0, 1, -1, 0});
    } else if (op == '<') {
      const size_t space = arg.find(' ');
      cmd::BeginTag tag;
      tag.role = arg.substr(0, space);
      const std::vector<double> n = numbers_of(space == std::string::npos ? "" : std::string_view(arg).substr(space));
      if (!n.empty()) {
        auto node = std::make_shared<TableSemanticNode>();
        auto key = [&](size_t i) -> std::optional<uint64_t> {
          if (i >= n.size() || n[i] < 0) return std::nullopt;
          return uint64_t(n[i] > 1e18 ? 1e18 : n[i]);
        };
        node->table_key = key(0).value_or(0);
        node->cell_key = key(1);
        node->row_key = key(2);
        node->group_key = key(3);
        node->row_span_end = key(4);
        if (n.size() > 5) {
          node->header_cells.emplace();
          for (size_t i = 5; i < n.size(); ++i) node->header_cells->push_back(key(i).value_or(0));
        }
        node->header_issues = {"b", "a"};
        tag.table_semantics = std::move(node);
        tag.row_span = uint32_t(n.size());
      }
      target().push_back(std::move(tag));
    } else if (line == ">") {
      target().push_back(cmd::EndTag{});
    } else if (line == "A") {
      target().push_back(cmd::BeginArtifact{});
    } else if (line == "O") {
      target().push_back(cmd::BeginOptionalContent{"oc"});
    } else if (line == "E") {
      target().push_back(cmd::EndMarkedContent{});
    } else if (line == "S") {
      target().push_back(cmd::SaveState{});
    } else if (line == "s") {
      target().push_back(cmd::RestoreState{});
    } else if (line == "G") {
      target().push_back(cmd::DrawGlyphRun{});
    } else if (line == "#") {
      target().push_back(cmd::Fill{});
    } else if (op == 'f') {
      target().push_back(cmd::SetFontName{arg});
    } else if (op == 'z' || op == 'x' || op == 'r' || op == 't' || op == 'c') {
      std::vector<double> n = numbers_of(arg);
      n.resize(6, 0.0);
      if (op == 'z') target().push_back(cmd::SetFontSize{pt_of(n[0])});
      if (op == 'x') target().push_back(cmd::Scale{f32_of(n[0]), f32_of(n[1])});
      if (op == 'r') target().push_back(cmd::Rotate{f32_of(n[0])});
      if (op == 't') target().push_back(cmd::Translate{pt_of(n[0]), pt_of(n[1])});
      if (op == 'c')
        target().push_back(cmd::ConcatMatrix{f32_of(n[0]), f32_of(n[1]), f32_of(n[2]), f32_of(n[3]), pt_of(n[4]),
                                             pt_of(n[5])});
    } else {
      const size_t eq = line.find('=');
      target().push_back(cmd::Meta{std::string(line.substr(0, eq)),
                                   std::string(eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1))});
    }
  }
  while (!forms.empty()) close_form();

  const font::FontRegistry fonts;
  // The traces that take the document release its pages as they read them:
  // each reads a copy of its own.
  auto copy = [&] { return canvas::Document(doc); };
  const core::OpValue traces[] = {
      trace::export_render_time_reading_order_trace(copy(), fonts),
      trace::build_structure_trace(doc),
      trace::export_pagination_trace(copy(), fonts),
      trace::export_font_resolution_trace(doc.pages, fonts),
      trace::build_typography_drift_trace(copy(), fonts),
      trace::build_region_text_alignment_trace(doc, fonts),
  };
  for (const core::OpValue& t : traces)
    if (!std::holds_alternative<core::OpValue::Dict>(t.v)) std::abort();
  return 0;
}

}  // namespace fuzz_render_traces
