// Spill files of the batch pipeline: the wire codec of every draw command,
// the reader's limits and errors, and the files of a run's own directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/spill.h"

namespace mq = miraloten;
namespace fs = std::filesystem;
using mq::Pt;
using mq::canvas::Command;
using mq::canvas::Document;
namespace cmd = mq::canvas::cmd;
namespace canvas = mq::canvas;
using mq::engine::SpillRunDirectory;
using mq::engine::SpillSink;
using mq::engine::SpillSource;
using mq::engine::SpillStore;
using mq::engine::SpilledFile;
using mq::engine::decode_spill_command;
using mq::engine::decode_spill_length;
using mq::engine::encode_spill_command;
using mq::engine::encode_spill_filter_spec;
using mq::engine::encode_spill_length;
using mq::engine::encode_spill_table_semantics;
using mq::engine::kMaxSpillFormDepth;
using mq::engine::read_spill_file;
using mq::engine::spill_directory_from_environment;
using mq::engine::write_spill_file;

namespace {

Pt spill_pt(int n) { return Pt::from_points(n); }
// The wire holds a length as whole thousandths of a point, so lengths built here or by spill_pt
// come back exactly. One built from raw units may come back rounded, as SpillCodec.PrimitiveBytes
// shows, and would break the equality checks.
Pt spill_milli(int64_t m) { return Pt::from_milli(m); }

// A scratch directory, removed with what it holds.
struct ScratchDir {
  fs::path path;
  ScratchDir() {
    // mkdtemp writes the generated name over the six X characters in place, so the template has to
    // be a mutable string of its own.
    std::string templ = (fs::temp_directory_path() / "mq_spill_test_XXXXXX").string();
    path = ::mkdtemp(templ.data());
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor. Tests may
  // therefore delete or rename entries under the path freely.
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Builds the filter that every_command places in both ApplyBackdropFilter and DrawFilteredForm.
// Neighbouring fields mostly get different values, so that two fields swapped between writer and
// reader make the round trip unequal.
canvas::PaintFilterSpec every_filter() {
  namespace f = canvas::svg_filter;
  canvas::PaintFilterSpec spec;
  spec.saturate = 0.5f, spec.hue_rotate = 90, spec.blur_radius = spill_milli(2500);
  spec.drop_shadows.push_back({spill_milli(1000), spill_milli(-2000), spill_milli(3000), {0.1f, 0.2f, 0.3f}, 0.5f, true});
  canvas::SvgFilterProgram program;
  program.region = {1, 2, 3, 4};
  program.linear_rgb = true;
  f::ComponentTransfer transfer;
  transfer.input = f::Named{""};
  // Each of the four slots takes a different transfer form, with lists of three values and of one,
  // so a reader that mixes up the forms or their counts is caught here.
  transfer.functions = {canvas::transfer::Identity{}, canvas::transfer::Table{{0, 0.5f, 1}},
                        canvas::transfer::Discrete{{1}}, canvas::transfer::Gamma{2, 3, 4}};
  f::ColorMatrix matrix;
  matrix.input = f::SourceAlpha{};
  // Quarters are exact in binary floating point: the entries run 0, 0.25, 0.5 up to 4.75, all
  // different, so a shifted or dropped entry shows.
  for (size_t i = 0; i < 20; ++i) matrix.matrix[i] = float(i) / 4;
  // The inputs vary among the source graphic, the source alpha, the previous result and a named
  // result, so the input forms are covered along with the primitives.
  const std::vector<canvas::SvgFilterPrimitive> primitives = {
      f::GaussianBlur{f::SourceGraphic{}, spill_milli(1500), spill_milli(2500)},
      f::Offset{f::Previous{}, spill_milli(-3000), spill_milli(4000)},
      matrix,
      transfer,
      f::Flood{{1, 0, 0}, 0.25f},
      f::CompositeIn{f::Named{"a"}, f::SourceGraphic{}},
      f::Morphology{f::SourceGraphic{}, canvas::MorphologyOperator::Dilate, spill_milli(1000), spill_milli(2000)},
      f::DropShadow{f::Previous{}, {spill_milli(1), spill_milli(2), spill_milli(3), {0, 0, 1}, 1, false}},
      f::Merge{{f::SourceGraphic{}, f::Named{"x"}, f::Previous{}}},
      f::Blend{f::SourceGraphic{}, f::SourceAlpha{}, canvas::BlendMode::PlusDarker},
  };
  // Odd positions get a result name and even ones none, which exercises both states of the
  // optional: the ten nodes carry r1, r3, r5, r7 and r9.
  for (size_t i = 0; i < primitives.size(); ++i)
    program.nodes.push_back({primitives[i], i % 2 ? std::optional<std::string>("r" + std::to_string(i)) : std::nullopt});
  namespace op = canvas::filter_op;
  // This has to come after the loop above, because the Svg operation takes the finished program,
  // and after the drop shadow was added, because DropShadow reads entry 0.
  spec.operations = {op::Saturate{1}, op::Brightness{2}, op::Contrast{3}, op::Invert{0.5f}, op::Sepia{0.25f},
                     op::HueRotate{45},  op::Opacity{0.75f}, op::Blur{spill_milli(4000)},
                     op::DropShadow{spec.drop_shadows[0]}, op::Svg{program}, op::Url{"#f"}};
  return spec;
}

// One command of every variant, and every form of DrawImage and BeginTag.
std::vector<Command> every_command() {
  canvas::TableSemanticNode node;
  // 2^40 does not fit in 32 bits, so a key cut to four bytes on the wire would come back as 0.
  node.table_key = 1ull << 40;
  node.cell_key = 7;
  node.row_span_end = 9;
  node.header_cells = std::vector<uint64_t>{1, 2, 3};
  // The accented letter takes two bytes in UTF-8, so a length counted in characters instead of
  // bytes would cut the text short.
  node.header_issues = {"missing", "h\u00e9ader"};
  // The order matters for DrawImage and BeginTag: EveryCommandRoundTrips collects their tags in
  // list order and compares them with fixed lists. A new form of either needs an entry here and
  // its tag there. Line join 200 and glyph 65535 sit far up their ranges to show that the values
  // are kept as they are.
  std::vector<Command> out = {
      cmd::SaveState{}, cmd::RestoreState{}, cmd::Translate{spill_milli(1234), spill_milli(-5678)},
      cmd::CssTransformOrigin{spill_milli(10), spill_milli(20), true}, cmd::Scale{2, 0.5f}, cmd::Rotate{30},
      cmd::ConcatMatrix{1, 0.5f, -0.5f, 1, spill_milli(100), spill_milli(-200)}, cmd::Meta{"k\u00e9y", "v"},
      cmd::SetFillColor{{0.1f, 0.2f, 0.3f}}, cmd::SetStrokeColor{{1, 1, 0}}, cmd::SetLineWidth{spill_milli(750)},
      cmd::SetLineCap{2}, cmd::SetLineJoin{200}, cmd::SetMiterLimit{spill_pt(10)},
      cmd::SetDash{{spill_milli(3000), spill_milli(1500)}, spill_milli(250)}, cmd::SetOpacity{0.5f, 0.25f},
      cmd::SetBlendMode{canvas::BlendMode::Luminosity}, cmd::ApplyBackdropFilter{spill_pt(1), spill_pt(2), spill_pt(3), spill_pt(4), spill_pt(5), every_filter()},
      cmd::SetFontName{"DejaVu Sans"}, cmd::SetFontSize{spill_pt(12)}, cmd::SetTextRenderingMode{7},
      cmd::ClipRect{spill_pt(1), spill_pt(2), spill_pt(3), spill_pt(4)}, cmd::ClipPath{true},
      cmd::ShadingFill{canvas::shading::Axial{0, 0, 1, 1, {{0, {1, 0, 0}, 1}, {1, {0, 0, 1}, 0.5f}}}},
      cmd::ShadingFill{canvas::shading::Radial{0, 0, 1, 2, 2, 3, {{0, {1, 0, 0}, 1}}, true}},
      cmd::ShadingFill{canvas::shading::Radial{0, 0, 1, 2, 2, 3, {}, false}},
      cmd::ShadingFill{canvas::shading::Conic{5, 5, 10, 90, {{0.5f, {0, 1, 0}, 1}}, true}},
      cmd::ShadingFill{canvas::shading::Conic{5, 5, 10, 90, {}, false}},
      cmd::MoveTo{spill_pt(1), spill_pt(2)}, cmd::LineTo{spill_pt(3), spill_pt(4)},
      cmd::CurveTo{spill_pt(1), spill_pt(2), spill_pt(3), spill_pt(4), spill_pt(5), spill_pt(6)}, cmd::ClosePath{}, cmd::Fill{},
      cmd::FillEvenOdd{}, cmd::Stroke{}, cmd::FillStroke{}, cmd::FillStrokeEvenOdd{},
      cmd::DrawString{spill_milli(72000), spill_milli(100500), "Total: \u20ac1,234.50"},
      cmd::DrawStringTransformed{spill_pt(1), spill_pt(2), "r\u00f6t", 0, 1, -1, 0},
      cmd::DrawGlyphRun{spill_pt(1), spill_pt(2), {3, 65535}, {{spill_milli(600), spill_milli(0)}, {spill_milli(700), spill_milli(1)}}, 1, 0, 0.2f, 1},
      cmd::DrawSyntheticBoldGlyphRun{spill_pt(1), spill_pt(2), {5}, {{spill_milli(600), spill_milli(0)}}, {{spill_milli(10), spill_milli(-10)}}, spill_milli(300)},
      cmd::DrawRect{spill_pt(1), spill_pt(2), spill_pt(3), spill_pt(4)},
      cmd::DrawImage{spill_pt(1), spill_pt(2), spill_pt(3), spill_pt(4), "img1", true, std::nullopt},
      cmd::DrawImage{spill_pt(1), spill_pt(2), spill_pt(3), spill_pt(4), "img2", false,
                     canvas::ImageSourceClip{spill_milli(1), spill_milli(2), spill_milli(30), spill_milli(40), true}},
      cmd::DrawForm{spill_pt(1), spill_pt(2), spill_pt(3), spill_pt(4), "form1"},
      cmd::DrawFilteredForm{spill_pt(1), spill_pt(2), spill_pt(3), spill_pt(4), "form2", every_filter(), true},
      cmd::DrawMaskedForm{spill_pt(1), spill_pt(2), spill_pt(3), spill_pt(4), "form3",
                          {{"m1", canvas::MaskMode::Luminance, canvas::MaskComposite::DestinationOut},
                           {"m2", canvas::MaskMode::Alpha, canvas::MaskComposite::Intersect},
                           {"m3", canvas::MaskMode::MatchSource, canvas::MaskComposite::Exclude}}},
      cmd::BeginTag{"P", 3, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, std::nullopt, std::nullopt, nullptr},
      cmd::BeginTag{"TD", 4, "alt", "Row", 2, 7, true, 2, std::nullopt, nullptr},
      cmd::BeginTag{"TH", std::nullopt, std::nullopt, "Col", 1, 0, false, std::nullopt, 3,
                    std::make_shared<const canvas::TableSemanticNode>(node)},
      cmd::BeginTagActualText{"Span", 9, "fi"}, cmd::EndTag{}, cmd::BeginArtifact{"Pagination"},
      cmd::BeginArtifact{std::nullopt}, cmd::BeginOptionalContent{"layer"}, cmd::EndMarkedContent{},
  };
  // Forms hold commands, so the codec has to recurse. The outer form contains the inner one, which
  // contains a rectangle, and a Fill after it shows that reading resumes at the right byte once
  // the inner form ends.
  cmd::DefineForm inner{"inner", spill_pt(10), spill_pt(20), {cmd::DrawRect{spill_pt(0), spill_pt(0), spill_pt(1), spill_pt(1)}}};
  cmd::DefineIsolatedForm outer{"outer", spill_pt(30), spill_pt(40), {inner, cmd::Fill{}}};
  out.push_back(inner);
  out.push_back(outer);
  return out;
}

// Appends eight bytes, lowest first: 0x0102 becomes 02 01 and six zeros. It goes around the
// encoder, so the decoder can be given values that no encoded length need produce.
void put_le_for_test(SpillSink& sink, uint64_t v) {
  for (int i = 0; i < 8; ++i) sink.bytes.push_back(char(uint8_t(v >> (8 * i))));
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and cannot stand in a function
// that returns a string. It does not look at the sink's readable flag.
std::string encode_one(const Command& c) {
  SpillSink sink;
  EXPECT_TRUE(encode_spill_command(sink, c).ok());
  return sink.bytes;
}

// The source is a pair of pointers into the caller's string, one to the first byte and one past
// the last, so the string has to live until decoding ends. A temporary argument does, since it
// lasts to the end of the calling expression.
mq::Result<Command> decode_bytes(const std::string& bytes) {
  SpillSource source{reinterpret_cast<const uint8_t*>(bytes.data()),
                     reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size()};
  return decode_spill_command(source);
}

// Success yields the word "decoded", so a test expecting an error fails with a clear mismatch when
// the bytes are accepted.
std::string decode_error(const std::string& bytes) {
  auto r = decode_bytes(bytes);
  return r.ok() ? "decoded" : r.error().message;
}

// The middle page has no commands, so a command count of zero is followed by another page that
// must still be read from the right place.
Document sample_document() {
  Document d;
  d.page_size = {spill_milli(612000), spill_milli(792000)};
  d.pages.push_back({every_command()});
  d.pages.push_back({});
  d.pages.push_back({{cmd::DrawString{spill_pt(72), spill_pt(100), "second"}}});
  return d;
}

// Equality with table semantics compared by value (a command's own == compares
// the shared node by identity; decoding makes a new one).
bool same_command(const Command& a, const Command& b) {
  // The special path needs a BeginTag with a node on both sides. In every other case the plain
  // comparison is right, including a node on one side only, where a null and a non-null pointer
  // differ.
  const auto* ta = a.get_if<cmd::BeginTag>();
  const auto* tb = b.get_if<cmd::BeginTag>();
  if (!ta || !tb || !ta->table_semantics || !tb->table_semantics) return a == b;
  cmd::BeginTag x = *ta, y = *tb;
  // Clearing the pointer in both copies lets the ordinary comparison cover the remaining fields,
  // while the nodes are compared through the originals.
  x.table_semantics = y.table_semantics = nullptr;
  return x == y && *ta->table_semantics == *tb->table_semantics;
}

bool same_document(const Document& a, const Document& b) {
  // Page counts are compared before any indexing, and command counts likewise for each page, so
  // the loops cannot run past the shorter document.
  if (a.page_size != b.page_size || a.pages.size() != b.pages.size()) return false;
  for (size_t p = 0; p < a.pages.size(); ++p) {
    if (a.pages[p].commands.size() != b.pages[p].commands.size()) return false;
    for (size_t i = 0; i < a.pages[p].commands.size(); ++i)
      if (!same_command(a.pages[p].commands[i], b.pages[p].commands[i])) return false;
  }
  return true;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The stream buffer iterator takes bytes as they are, whereas istream_iterator would skip
  // whitespace. A file that cannot be opened gives an empty string.
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(SpillCodec, EveryCommandRoundTrips) {
  for (const Command& c : every_command()) {
    const std::string bytes = encode_one(c);
    auto back = decode_bytes(bytes);
    // Stops the test before value() is used on a failed result, and names the command that failed.
    ASSERT_TRUE(back.ok()) << canvas::command_name(c) << ": " << back.error().message;
    EXPECT_TRUE(same_command(back.value(), c)) << canvas::command_name(c);
  }
  // The tags of the variant forms.
  std::vector<int> image_tags, tag_tags;
  for (const Command& c : every_command()) {
    // The first encoded byte is the command's tag. Going through uint8_t keeps a tag above 127
    // from turning negative where char is signed.
    if (c.is<cmd::DrawImage>()) image_tags.push_back(uint8_t(encode_one(c)[0]));
    if (c.is<cmd::BeginTag>()) tag_tags.push_back(uint8_t(encode_one(c)[0]));
  }
  // An image without a source clip is written as 31 and one with a clip as 50, though both are the
  // same command type in memory.
  EXPECT_EQ(image_tags, (std::vector<int>{31, 50}));
  // The plain tag is 32, the TD with table attributes 52, and the TH carrying a semantics node 53.
  // Spelled-out numbers make an accidental renumbering fail, which a round trip alone would not
  // notice.
  EXPECT_EQ(tag_tags, (std::vector<int>{32, 52, 53}));
}

TEST(SpillCodec, PrimitiveBytes) {
  // 2^28 raw lies between two thousandths: 63, and -63 for its negative.
  for (int64_t raw : {int64_t(1) << 28, -(int64_t(1) << 28)}) {
    SpillSink sink;
    encode_spill_length(sink, Pt::from_raw(raw));
    int64_t m = 0;
    // The copy takes the host's byte order, so comparing it with the little-endian wire value
    // presumes a little-endian machine.
    std::memcpy(&m, sink.bytes.data(), 8);
    EXPECT_EQ(m, raw > 0 ? 63 : -63);
    SpillSource source{reinterpret_cast<const uint8_t*>(sink.bytes.data()),
                       reinterpret_cast<const uint8_t*>(sink.bytes.data()) + 8};
    // Decoding gives back the rounded 63 thousandths, not the raw value that went in. Both signs
    // round to the same magnitude.
    EXPECT_EQ(decode_spill_length(source).value(), spill_milli(raw > 0 ? 63 : -63));
  }
  // Lengths on both sides of the reader's and writer's fast paths read and
  // write as the system's own milli-point conversions do.
  for (int64_t m : {int64_t(0), int64_t(1), int64_t(-1), int64_t(499), (int64_t(1) << 30) - 1, int64_t(1) << 30,
                    -(int64_t(1) << 30), -(int64_t(1) << 30) + 1, int64_t(1) << 40, INT64_MAX, INT64_MIN}) {
    SpillSink sink;
    put_le_for_test(sink, uint64_t(m));
    SpillSource source{reinterpret_cast<const uint8_t*>(sink.bytes.data()),
                       reinterpret_cast<const uint8_t*>(sink.bytes.data()) + 8};
    // The expected value comes from the ordinary conversion, so at INT64_MAX and INT64_MIN the
    // decoder has to do whatever that conversion does at its limits.
    EXPECT_EQ(decode_spill_length(source).value(), Pt::from_milli(m)) << m;
  }
  for (int64_t raw : {int64_t(0), int64_t(1) << 31, (int64_t(1) << 52) - 1, int64_t(1) << 52, -(int64_t(1) << 52),
                      INT64_MAX, INT64_MIN, int64_t(123456789012345)}) {
    SpillSink sink;
    encode_spill_length(sink, Pt::from_raw(raw));
    int64_t m = 0;
    std::memcpy(&m, sink.bytes.data(), 8);
    // The same comparison in the writing direction, with raw values on both sides of 2^52 and at
    // the ends of the 64-bit range.
    EXPECT_EQ(m, Pt::from_raw(raw).to_milli()) << raw;
  }
  // An empty filter is 44 bytes; empty table semantics 17.
  SpillSink filter;
  encode_spill_filter_spec(filter, {});
  EXPECT_EQ(filter.bytes.size(), 44u);
  SpillSink table;
  ASSERT_TRUE(encode_spill_table_semantics(table, {}).ok());
  EXPECT_EQ(table.bytes.size(), 17u);
  // Out-of-range bytes the reader clamps.
  for (uint8_t b : {0, 18, 255})
    EXPECT_EQ(decode_bytes(std::string{char(42), char(b)}).value(), Command(cmd::SetBlendMode{}));
  // Text rendering mode 9 comes back as 7, while the blend mode bytes above come back as the
  // default mode and not as the nearest one.
  EXPECT_EQ(decode_bytes(std::string{char(47), char(9)}).value(), Command(cmd::SetTextRenderingMode{7}));
  // Line cap is passed through unchecked: 200 stays 200.
  EXPECT_EQ(decode_bytes(std::string{char(10), char(200)}).value(), Command(cmd::SetLineCap{200}));
}

TEST(SpillCodec, ReaderErrors) {
  // 54 comes right after 53, the highest tag checked in EveryCommandRoundTrips. Giving a new
  // command this number means changing this line and the matching check in WriteReadAndRemove.
  EXPECT_EQ(decode_error(std::string(1, char(54))), "unknown spill command tag 54");
  EXPECT_EQ(decode_error(std::string(1, char(0))), "unknown spill command tag 0");
  EXPECT_EQ(decode_error(""), "failed to fill whole buffer");
  // A string that is not UTF-8.
  EXPECT_EQ(decode_error(std::string("\x0f\x02\x00\x00\x00\xff\x41", 7)), "invalid utf-8 sequence of 1 bytes from index 0");
  // A mask layer with an unknown mode and composite.
  std::string masked = encode_one(cmd::DrawMaskedForm{spill_pt(1), spill_pt(1), spill_pt(1), spill_pt(1), "f", {{"m"}}});
  std::string bad_mode = masked, bad_composite = masked;
  // The encoding ends with the last layer's mode byte and then its composite byte, so the mode is
  // second from the end and the composite is last. A field added after them would make both edits
  // hit the wrong byte.
  bad_mode[bad_mode.size() - 2] = 3;
  bad_composite.back() = 5;
  EXPECT_EQ(decode_error(bad_mode), "unknown mask mode tag 3");
  EXPECT_EQ(decode_error(bad_composite), "unknown mask composite tag 5");
  // A huge count with nothing behind it fails without reserving for it.
  EXPECT_EQ(decode_error(std::string("\x0d\xff\xff\xff\xff", 5)), "failed to fill whole buffer");
}

// Checks that three places agree on each limit: the writer's readable flag, the reader's error and
// the choice made by write_spill_file. If they drifted apart, a document could be spilled that
// cannot be read back.
TEST(SpillCodec, ReaderLimitsAndWhatIsNotSpilled) {
  struct Case {
    const char* what;
    canvas::PaintFilterSpec spec;
    const char* error;  // null: reads back
  };
  auto shadows = [](size_t n) {
    canvas::PaintFilterSpec s;
    s.drop_shadows.resize(n);
    return s;
  };
  auto ops = [](size_t n) {
    canvas::PaintFilterSpec s;
    s.operations.assign(n, canvas::filter_op::Invert{1});
    return s;
  };
  auto nodes = [](size_t n) {
    canvas::PaintFilterSpec s;
    canvas::SvgFilterProgram p;
    p.nodes.assign(n, {canvas::svg_filter::Flood{}, std::nullopt});
    s.operations.push_back(canvas::filter_op::Svg{p});
    return s;
  };
  auto merge = [](size_t n) {
    canvas::PaintFilterSpec s;
    canvas::SvgFilterProgram p;
    // One node holds all n inputs, so the node count stays at 1 and the merge limit is the one
    // reached.
    p.nodes.push_back({canvas::svg_filter::Merge{std::vector<canvas::SvgFilterInput>(n)}, std::nullopt});
    s.operations.push_back(canvas::filter_op::Svg{p});
    return s;
  };
  auto values = [](size_t n) {
    canvas::PaintFilterSpec s;
    canvas::SvgFilterProgram p;
    canvas::svg_filter::ComponentTransfer t;
    // Only the third function gets the long table; the others keep their defaults, so the limit is
    // met by a single list.
    t.functions[2] = canvas::transfer::Table{std::vector<float>(n, 0.5f)};
    p.nodes.push_back({t, std::nullopt});
    s.operations.push_back(canvas::filter_op::Svg{p});
    return s;
  };
  // The shadow limit is 64 and the others are 4096. Where both sides of a limit are listed, the
  // last accepted size also has to come back equal.
  const std::vector<Case> cases = {
      {"64 shadows", shadows(64), nullptr},
      {"65 shadows", shadows(65), "too many filter drop shadows"},
      {"4096 operations", ops(4096), nullptr},
      {"4097 operations", ops(4097), "too many filter operations"},
      {"4097 nodes", nodes(4097), "too many SVG filter nodes"},
      {"4097 merge inputs", merge(4097), "too many SVG merge inputs"},
      {"4096 transfer values", values(4096), nullptr},
      {"4097 transfer values", values(4097), "too many component-transfer values"},
  };
  ScratchDir dir;
  SpillStore store;
  store.dir = dir.path.string();
  for (const Case& c : cases) {
    const Command command = cmd::DrawFilteredForm{spill_pt(1), spill_pt(1), spill_pt(1), spill_pt(1), "f", c.spec, false};
    SpillSink sink;
    // Encoding succeeds even beyond a limit. The refusal shows in the sink's readable flag, and
    // the bytes are still complete enough to drive the reader to its own error.
    ASSERT_TRUE(encode_spill_command(sink, command).ok());
    EXPECT_EQ(sink.readable, c.error == nullptr) << c.what;
    auto back = decode_bytes(sink.bytes);
    if (c.error) {
      EXPECT_EQ(back.ok() ? "decoded" : back.error().message, c.error) << c.what;
    } else {
      ASSERT_TRUE(back.ok()) << c.what;
      EXPECT_EQ(back.value(), command) << c.what;
    }
    // A document the reader would refuse is not spilled: no file, no count.
    Document d;
    d.pages.push_back({{command}});
    auto written = write_spill_file(store, d);
    ASSERT_TRUE(written.ok());
    // Not spilling is a successful result holding no file, which is distinct from a failed write.
    EXPECT_EQ(written.value().has_value(), c.error == nullptr) << c.what;
    // A successful read also deletes the file. The emptiness check after the loop relies on this,
    // and so proves both that accepted files were removed and that refused ones were not left
    // behind.
    if (written.value()) EXPECT_EQ(read_spill_file(store, *written.value()).value(), d);
  }
  EXPECT_TRUE(fs::is_empty(dir.path));

  // Forms nested deeper than the reader follows.
  auto nested = [](uint32_t depth) {
    Command c = cmd::Fill{};
    // Wraps the command once per pass, so nested(2) is a form holding a form holding a Fill. The
    // depth counts forms and not the innermost command.
    for (uint32_t i = 0; i < depth; ++i) c = cmd::DefineForm{"f", spill_pt(1), spill_pt(1), {c}};
    return c;
  };
  SpillSink deep, deepest;
  ASSERT_TRUE(encode_spill_command(deep, nested(kMaxSpillFormDepth)).ok());
  // One form more than the limit still encodes; only its readable flag differs from the case at
  // the limit.
  ASSERT_TRUE(encode_spill_command(deepest, nested(kMaxSpillFormDepth + 1)).ok());
  EXPECT_TRUE(deep.readable);
  EXPECT_TRUE(decode_bytes(deep.bytes).ok());
  EXPECT_FALSE(deepest.readable);
  EXPECT_EQ(decode_error(deepest.bytes), "spill forms nested too deep");
  // Text that is not UTF-8 stays in memory too.
  Document bad;
  bad.pages.push_back({{cmd::DrawString{spill_pt(1), spill_pt(1), std::string("\xff")}}});
  EXPECT_FALSE(write_spill_file(store, bad).value().has_value());
}

TEST(SpillFile, WriteReadAndRemove) {
  ScratchDir dir;
  SpillStore store;
  store.dir = dir.path.string();
  // An empty batch: width, height and a zero page count.
  Document empty;
  empty.page_size = {spill_pt(612), spill_pt(792)};
  auto first = write_spill_file(store, empty);
  ASSERT_TRUE(first.ok() && first.value());
  EXPECT_EQ(first.value()->path, (dir.path / "miraloten_spill_0.bin").string());
  // Width and height take 8 bytes each and the page count 4, which makes 20.
  EXPECT_EQ(first.value()->size, 20u);
  EXPECT_EQ(fs::file_size(first.value()->path), 20u);
  struct stat st {};
  ASSERT_EQ(::stat(first.value()->path.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_spill_file(store, *first.value()).value(), empty);
  EXPECT_FALSE(fs::exists(first.value()->path));

  const Document doc = sample_document();
  auto second = write_spill_file(store, doc);
  ASSERT_TRUE(second.ok() && second.value());
  EXPECT_EQ(second.value()->path, (dir.path / "miraloten_spill_1.bin").string());
  EXPECT_EQ(store.files.load(), 2u);
  // Both counters are running totals. The first file was already read and deleted, yet its 20
  // bytes still count.
  EXPECT_EQ(store.bytes.load(), 20u + fs::file_size(second.value()->path));
  // The bytes have to be taken before the read below, which deletes the file.
  const std::string bytes = slurp(second.value()->path);
  EXPECT_TRUE(same_document(read_spill_file(store, *second.value()).value(), doc));

  // Cut short anywhere: the error, and the file stays.
  const fs::path cut = dir.path / "cut.bin";
  // Declares the full size while the file on disk is shorter, so the size check for grown files
  // does not apply and the decoder has to notice the end.
  const SpilledFile cut_file{"cut.bin", cut.string(), bytes.size()};
  // The step grows with the position: every length from 0 to 8, then 10, 12, 14, 16, 19 and so on.
  // Cuts are dense in the header and first commands without rewriting the file for every byte.
  for (size_t len = 0; len < bytes.size(); len += 1 + len / 8) {
    { std::ofstream(cut, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(len)); }
    auto r = read_spill_file(store, cut_file);
    ASSERT_FALSE(r.ok()) << len;
    EXPECT_EQ(r.error().message, "failed to fill whole buffer") << len;
    EXPECT_TRUE(fs::exists(cut));
  }
  // A command tag the reader does not know.
  std::string tagged = bytes.substr(0, 24);
  tagged[16] = 1, tagged[17] = tagged[18] = tagged[19] = 0;  // one page
  tagged[20] = 1, tagged[21] = tagged[22] = tagged[23] = 0;  // one command
  tagged.push_back(char(54));
  { std::ofstream(cut, std::ios::binary | std::ios::trunc) << tagged; }
  // The declared size matches the 25 bytes written, so the unknown tag is the only reason left to
  // fail.
  EXPECT_EQ(read_spill_file(store, {"cut.bin", cut.string(), tagged.size()}).error().message,
            "unknown spill command tag 54");
  EXPECT_TRUE(fs::exists(cut));
  EXPECT_EQ(read_spill_file(store, {"missing.bin", (dir.path / "missing.bin").string(), 20}).error().message,
            "No such file or directory");
}

// A written file replaced or changed before it is read back: read only as a
// regular file of the size written, never waiting, and the run's directory
// still removes whatever is left.
TEST(SpillFile, ReplacedGrownOrSwappedFilesAreRefused) {
  ScratchDir parent;
  std::string run_path;
  {
    auto run = SpillRunDirectory::create(parent.path.string());
    ASSERT_TRUE(run.ok()) << run.error().message;
    run_path = run.value().path();
    SpillStore store;
    store.dir = run_path;
    // The store uses the run's open descriptor, which stays valid only while the run object lives,
    // so the store belongs inside this block.
    store.dir_fd = run.value().fd();
    const Document doc = sample_document();
    // Each call writes a file under a fresh number, so every case below tampers with a file of its
    // own.
    auto write = [&] {
      auto written = write_spill_file(store, doc);
      EXPECT_TRUE(written.ok() && written.value());
      return *written.value();
    };
    const SpilledFile fifo = write();
    ASSERT_EQ(::unlink(fifo.path.c_str()), 0);
    // Opening a pipe for reading normally waits for a writer. None exists here, so a blocking open
    // would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.path.c_str(), 0600), 0);
    EXPECT_EQ(read_spill_file(store, fifo).error().message, "spill file is not a regular file");
    const SpilledFile folder = write();
    fs::remove(folder.path);
    fs::create_directory(folder.path);
    EXPECT_EQ(read_spill_file(store, folder).error().message, "spill file is not a regular file");
    // Removed by the test itself, which leaves the pipe, the grown file and the link for the run's
    // own clean-up.
    fs::remove(folder.path);
    const SpilledFile grown = write();
    { std::ofstream(grown.path, std::ios::binary | std::ios::app) << std::string(1 << 20, 'x'); }
    EXPECT_EQ(read_spill_file(store, grown).error().message, "spill file grew after it was written");
    const SpilledFile linked = write();
    const fs::path elsewhere = parent.path / "elsewhere.bin";
    fs::rename(linked.path, elsewhere);
    // The link leads to the genuine file, with the right size and contents, so the refusal can
    // only come from the link itself.
    fs::create_symlink(elsewhere, linked.path);
    EXPECT_FALSE(read_spill_file(store, linked).ok());
    EXPECT_TRUE(fs::exists(elsewhere));

    // The run directory's path taken over by another directory: the run
    // goes on in its own.
    const SpilledFile kept = write();
    const fs::path moved = parent.path / "moved";
    // An open descriptor follows a directory through a rename, while the recorded paths now lead
    // to the directory created in its place.
    fs::rename(run_path, moved);
    fs::create_directory(run_path);
    { std::ofstream(fs::path(run_path) / kept.name) << "planted"; }
    EXPECT_TRUE(same_document(read_spill_file(store, kept).value(), doc));
    // The read also deletes through the descriptor: the planted file of the same name is
    // untouched, and the genuine one went from the moved directory.
    EXPECT_TRUE(fs::exists(fs::path(run_path) / kept.name));
    fs::remove_all(run_path);
    // Puts the genuine directory back under its first name, so that the check after the block sees
    // whether the run removed it.
    fs::rename(moved, run_path);
  }
  // The pipe, the grown file and the link were removed with the directory.
  EXPECT_FALSE(fs::exists(run_path));
  EXPECT_TRUE(fs::exists(parent.path / "elsewhere.bin"));
}

TEST(SpillFile, NeverWritesThroughAnExistingNameOrLink) {
  ScratchDir dir;
  SpillStore store;
  store.dir = dir.path.string();
  const fs::path target = dir.path / "target";
  { std::ofstream(target) << "keep"; }
  // The link takes the name that number 0 will produce, so the first write runs into it.
  fs::create_symlink(target, dir.path / "miraloten_spill_0.bin");
  auto r = write_spill_file(store, sample_document());
  ASSERT_FALSE(r.ok());
  // The name is created exclusively, and such a creation fails on an existing link without
  // following it. The target therefore keeps its text.
  EXPECT_EQ(r.error().message, "File exists");
  EXPECT_EQ(slurp(target), "keep");
  EXPECT_EQ(store.files.load(), 0u);
  // The number stays used: the next file takes the next name.
  auto next = write_spill_file(store, sample_document());
  ASSERT_TRUE(next.ok() && next.value());
  EXPECT_EQ(next.value()->name, "miraloten_spill_1.bin");
}

TEST(SpillFile, RunDirectoryIsPrivateAndRemovedWithItsFiles) {
  ScratchDir parent;
  // Neither of the two levels exists yet, so create has to make both.
  const fs::path base = parent.path / "made" / "here";
  std::string run_path;
  {
    auto run = SpillRunDirectory::create(base.string());
    ASSERT_TRUE(run.ok()) << run.error().message;
    run_path = run.value().path();
    EXPECT_EQ(fs::path(run_path).parent_path(), base);
    struct stat st {};
    ASSERT_EQ(::stat(run_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The parent was made by the same call and gets the same owner-only permissions.
    ASSERT_EQ(::stat(base.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Two runs in one directory get directories of their own.
    auto other = SpillRunDirectory::create(base.string());
    ASSERT_TRUE(other.ok());
    EXPECT_NE(other.value().path(), run_path);
    SpillStore store;
    store.dir = run_path;
    store.dir_fd = run.value().fd();
    // The files are left unread, so nothing has deleted them when the run object goes out of scope
    // at the end of this block.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(write_spill_file(store, sample_document()).ok());
  }
  // Left files and the directories are gone; the parent stays.
  EXPECT_FALSE(fs::exists(run_path));
  EXPECT_TRUE(fs::exists(base));
  // Empty only if both runs removed their directories, the second one included.
  EXPECT_TRUE(fs::is_empty(base));
  // A parent that cannot be made.
  const fs::path blocked = parent.path / "file";
  { std::ofstream(blocked) << "x"; }
  // A regular file stands where a directory is needed, so nothing can be created below it.
  EXPECT_FALSE(SpillRunDirectory::create((blocked / "sub").string()).ok());
  // A parent others may change is refused, unless only owners may remove
  // and rename there (the sticky bit).
  const fs::path open_to_all = parent.path / "open";
  fs::create_directory(open_to_all);
  // The modes cover write access for both group and others, for the group alone (0770) and for
  // others alone (0757). They are set with chmod because the umask would trim a mode given at
  // creation.
  for (const mode_t mode : {0777, 0770, 0757}) {
    ::chmod(open_to_all.c_str(), mode);
    auto refused = SpillRunDirectory::create(open_to_all.string());
    ASSERT_FALSE(refused.ok()) << mode;
    EXPECT_EQ(refused.error().message, "spill directory is not private: " + open_to_all.string());
  }
  ::chmod(open_to_all.c_str(), 01777);
  // The result is a temporary, so its directory is already removed when the next line checks that
  // the parent is empty. That check also covers the refused attempts.
  EXPECT_TRUE(SpillRunDirectory::create(open_to_all.string()).ok());
  EXPECT_TRUE(fs::is_empty(open_to_all));
}

// A directory given by name wins even when the switch is "0". Without one, the switch turns
// spilling on for "1" and for "TRUE", and the directory is then a fixed name under the system's
// temporary directory. "yes" and "true " with a trailing space give none.
TEST(SpillFile, DirectoryFromEnvironment) {
  struct Case {
    const char* dir;
    const char* spill;
    std::optional<std::string> expected;
  };
  const std::string tmp = (fs::temp_directory_path() / "miraloten_spill").string();
  const std::vector<Case> cases = {
      {nullptr, nullptr, std::nullopt},    {"/x/y", nullptr, "/x/y"},  {"/x/y", "0", "/x/y"},
      {nullptr, "TRUE", tmp},              {nullptr, "1", tmp},        {nullptr, "yes", std::nullopt},
      {nullptr, "true ", std::nullopt},
  };
  for (const Case& c : cases) {
    // The environment belongs to the whole process, so a null entry has to unset its variable;
    // otherwise the value from the previous case would remain.
    if (c.dir) ::setenv("MIRALOTEN_JIT_SPILL_DIR", c.dir, 1); else ::unsetenv("MIRALOTEN_JIT_SPILL_DIR");
    if (c.spill) ::setenv("MIRALOTEN_JIT_SPILL", c.spill, 1); else ::unsetenv("MIRALOTEN_JIT_SPILL");
    EXPECT_EQ(spill_directory_from_environment(), c.expected) << (c.dir ? c.dir : "-") << (c.spill ? c.spill : "-");
  }
  ::unsetenv("MIRALOTEN_JIT_SPILL_DIR");
  ::unsetenv("MIRALOTEN_JIT_SPILL");
}
