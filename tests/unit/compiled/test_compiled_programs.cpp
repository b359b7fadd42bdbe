// The binding program (slot texts wrapped with their state, static commands,
// the form-body refusal), the slot content template and its escaping, and
// the reflow compile on a deep document.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiled/binding_batch.h"
#include "compiled/binding_program.h"
#include "compiled/reflow_program.h"
#include "engine/engine.h"
#include "markup/html_parser.h"
#include "time_bound.h"

namespace cmd = miraloten::canvas::cmd;
using miraloten::Pt;
using miraloten::canvas::Command;
using miraloten::canvas::Page;

namespace {

Pt points_of(int n) { return Pt::from_points(n); }

// Reduces commands to their names, so the lists below check kind and order but not operands.
std::vector<std::string> command_names(const std::vector<Command>& commands) {
  std::vector<std::string> out;
  for (const Command& c : commands) out.push_back(miraloten::canvas::command_name(c));
  return out;
}

}  // namespace

TEST(BindingProgram, SlotTextsCarryTheirClipsTransformsAndStateAndLeaveTheStaticCommands) {
  // The save and restore pair confines the first clip to the first text. What follows is not
  // restored, so the transform, path clip, opacity and font are all in force for the later texts.
  const Page page{{
      cmd::Meta{"__mq_page_size", "612,792"},
      cmd::SaveState{},
      cmd::ClipRect{points_of(0), points_of(0), points_of(10), points_of(10)},
      cmd::DrawString{points_of(1), points_of(1), "closed {{a}}"},
      cmd::RestoreState{},
      cmd::Translate{points_of(5), points_of(5)},
      cmd::MoveTo{points_of(0), points_of(0)},
      cmd::LineTo{points_of(1), points_of(1)},
      cmd::ClipPath{},
      cmd::SetOpacity{0.5f, 1.0f},
      cmd::SetFontName{"Times-Roman"},
      cmd::DrawString{points_of(2), points_of(2), "{{b}} twice {{ b }} and {{unknown}}"},
      cmd::DrawString{points_of(3), points_of(3), "only {{unknown}}"},
  }};
  // "unknown" is left out on purpose: its placeholder is not a slot and must stay as ordinary
  // text.
  const std::vector<std::string> slots{"a", "b"};
  auto program = miraloten::compiled::compile_binding_slots(std::span(&page, 1), slots);
  ASSERT_TRUE(program.ok());
  const auto& p = program.value().pages[0];
  // One "a" and two "b" in a single text; the unknown names do not count.
  EXPECT_EQ(p.slot_occurrences, 3u);
  // The first slot text keeps its clip, the second gets none (restored)
  // but the later transform and clip path, in the order they were set.
  EXPECT_EQ(command_names(p.slot_commands),
            (std::vector<std::string>{"SaveState", "ClipRect", "SetFillColor", "SetStrokeColor", "SetFontName",
                                      "SetFontSize", "SetLineWidth", "DrawString", "RestoreState", "SaveState",
                                      "Translate", "MoveTo", "LineTo", "ClipPath", "SetFillColor", "SetStrokeColor",
                                      "SetOpacity", "SetFontName", "SetFontSize", "SetLineWidth", "DrawString",
                                      "RestoreState"}));
  // The 13 page commands lose the two texts that hold slots, which leaves 11. State commands stay,
  // since the remaining static text still depends on them, and so does the text with just an
  // unknown name.
  EXPECT_EQ(command_names(p.static_commands),
            (std::vector<std::string>{"Meta", "SaveState", "ClipRect", "RestoreState", "Translate", "MoveTo", "LineTo",
                                      "ClipPath", "SetOpacity", "SetFontName", "DrawString"}));
  EXPECT_EQ(program.value().static_command_total, 11u);
  // 9 commands for the first text and 13 for the second. Each block sets colours, font and line
  // width itself, even where the page set none, so it can be drawn without the static commands
  // before it. Opacity appears just where the page set it.
  EXPECT_EQ(program.value().slot_command_total, 22u);

  // A placeholder inside a form body refuses the program.
  const Page with_form{{cmd::DefineForm{"f", points_of(1), points_of(1),
                                        {cmd::DefineIsolatedForm{"g", points_of(1), points_of(1),
                                                                 {cmd::DrawString{points_of(0), points_of(0), "{{z}}"}}}}},
                        cmd::DrawString{points_of(0), points_of(0), "{{a}}"}}};
  // The placeholder sits two forms deep, so the search has to descend through nested bodies. Its
  // name "z" is not among the slots either, which shows that an unknown name is enough for the
  // refusal.
  auto refused = miraloten::compiled::compile_binding_slots(std::span(&with_form, 1), slots);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "compiled binding slots inside form XObjects are not supported");
}

TEST(BindingProgram, SlotContentTemplateAndBoundLiterals) {
  const miraloten::compiled::SlotIndex index{{"a", 0}, {"name", 1}};
  struct Case {
    std::string content;
    std::string pieces;  // literals in brackets, slots as #k
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"{{a", "[{{a]"},
      {"(x {{ a }} y) Tj", "[(x ]#0[ y) Tj]"},
      {"{{a}}{{name}}", "#0#1"},
      {"{{other}} {{a}}", "[{{other}} ]#0"},
      {"{{{a}}", "[{{{a}}]"},
      {"{{\xff}}{{a}}", "[{{\xff}}]#0"},
  };
  for (const Case& c : cases) {
    // Whatever is not a known slot stays literal: an unclosed opening, an unknown name, an extra
    // brace or a byte that is not UTF-8. An unknown placeholder joins the text after it in one
    // literal, and adjacent slots have no empty literal between them.
    const auto split = miraloten::compiled::build_slot_content_template(c.content, index);
    std::string got;
    for (const auto& piece : split.pieces) got += piece.is_slot ? "#" + std::to_string(piece.slot) : "[" + piece.literal + "]";
    EXPECT_EQ(got, c.pieces) << c.content;
  }
  const auto split = miraloten::compiled::build_slot_content_template("(A {{a}} B {{name}})", index);
  const miraloten::compiled::BindingColumn a{"(a)\\\n\r\t\x7f"}, name{"caf\xc3\xa9"};
  // The order must match the ids in the index, because a slot piece picks its column by number.
  const std::vector<const miraloten::compiled::BindingColumn*> columns{&a, &name};
  std::vector<uint8_t> row;
  miraloten::compiled::write_bound_text_literal(split.pieces, columns, 0, row);
  // Template literals are copied as they are, so the outer parentheses still delimit the string,
  // while bound values are escaped. Parentheses and backslash gain a backslash, newline and return
  // use their letters, tab and delete become octal 011 and 177. The two UTF-8 bytes of the
  // accented e become the single code 233, octal 351.
  EXPECT_EQ(std::string(row.begin(), row.end()), "(A \\(a\\)\\\\\\n\\r\\011\\177 B caf\\351)");
}

TEST(BindingProgram, ColumnValuesStayApartInOneBuffer) {
  using miraloten::compiled::BindingColumn;
  // Empty values first, between and last, a NUL byte, multi-byte UTF-8.
  const std::vector<std::string> values = {"", "a", "", std::string("n\0l", 3), "caf\xc3\xa9", ""};
  const BindingColumn from_span{std::span<const std::string>(values)};
  BindingColumn grown;
  grown.reserve(2, 1);  // outgrown: values already in keep their bytes
  for (const std::string& v : values) grown.push_back(v);
  const BindingColumn listed = {"", "a", "", std::string_view("n\0l", 3), "caf\xc3\xa9", ""};
  // as_const gives the three pointers one type, without which the list's type could not be
  // deduced.
  for (const BindingColumn* column : {&from_span, &std::as_const(grown), &listed}) {
    ASSERT_EQ(column->size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ((*column)[i], values[i]) << i;
  }
  EXPECT_TRUE(BindingColumn().empty());
  // Emptiness is about the number of values, not bytes: one empty string is still a value.
  EXPECT_FALSE(BindingColumn{""}.empty());
}

TEST(ReflowProgram, DeepDocumentCompilesInLinearTime) {
  auto engine = miraloten::engine::PdfEngine::build({});
  ASSERT_TRUE(engine.ok());
  const size_t n = 40000 >> kSizeShift;
  std::string html = "<body>";
  // The div elements are not closed, so each nests in the one before and the depth grows to n.
  // Names cycle through s0 to s6, giving 7 distinct slots over n text nodes.
  for (size_t i = 0; i < n; ++i) html += "<div>{{s" + std::to_string(i % 7) + "}}";
  // Parsing is kept outside the timed part, so the limit applies to the compile alone.
  const miraloten::markup::DomNodeRef dom = miraloten::markup::parse_html_document(html);
  miraloten::compiled::ReflowProgramSlot slot;
  const double secs = seconds_taken([&] {
    slot = miraloten::compiled::compile_reflow_program(*dom, {}, engine.value());
  });
  // Gives null if the slot holds another alternative than a program, so a compile without one
  // fails at the assertion and not at a dereference.
  const auto* program = std::get_if<std::shared_ptr<const miraloten::compiled::ReflowProgram>>(&slot);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ((*program)->reflow_slot_names.size(), 7u);
  EXPECT_EQ((*program)->text_binding_node_count, n);
  // At a depth of 40000, work proportional to the square would be 1.6 billion steps, which is what
  // the time limit is meant to expose.
  EXPECT_LT(secs, 1.0 * kTimeScale);
}
