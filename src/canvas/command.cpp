/*
 * Gives recorded commands their construction, comparison and printed form, and builds the keys of
 * Meta commands. A MetaKey first looks its text up in a fixed vocabulary and, on a match, points
 * at the literal; otherwise it owns a heap copy. debug_string visits a command's variant, names it
 * by its index and hands its fields to a Dbg writer, whose put overloads call one another down
 * through nested values and come back to debug_string for commands held inside forms. The name
 * tables and the vocabulary are read by index, so their order is part of the contract.
 */
#include "canvas/command.h"

#include <array>
#include <bit>
#include <cstring>

#include "canvas/debug_form.h"
#include "canvas/meta.h"

namespace miraloten::canvas {

namespace {

// The keys layout writes: held by view, never copied. Views of literals, so
// the table needs no building.
constexpr std::string_view kMetaVocabulary[] = {
    markers::PAGE_SIZE,
    markers::PAGE_PRESENTATION,
    markers::BBOX,
    markers::HTML_SCROLLABLE_TOP,
    markers::HTML_SCROLLABLE_RIGHT,
    markers::HTML_SCROLLABLE_BOTTOM,
    markers::OWNER_SELECTOR,
    markers::OWNER_DOM_PATH,
    markers::OWNER_ROLE,
    markers::OWNER_COMPONENT,
    markers::OWNER_TAG,
    markers::OWNER_ID,
    markers::OWNER_CLASSES,
    markers::OWNER_SOURCE_ID,
    markers::DIAG_SCOPE_BEGIN,
    markers::DIAG_SCOPE_END,
    markers::PAGINATION_EVENT,
    markers::HTML_CANVAS_BACKGROUND,
    markers::HTML_PAGE_AREA,
    markers::HTML_FIGURE_GROUP,
    markers::PAGE_TEMPLATE,
    markers::READING_TEXT,
    markers::READING_TEXT_BEGIN,
    markers::READING_TEXT_END,
    markers::FONT_REQUESTED_NAME,
    markers::COMPILE_TEXT_CONSTRAINT,
    "font.fallback_reason",
    "__mq_list_numbering",
    "mq.reading.layout",
};

}  // namespace

// An entry's position in this table is the index from_vocabulary takes, and known_ holds that
// position plus one, so reordering the entries renumbers the keys.
std::span<const std::string_view> meta_key_vocabulary() { return kMetaVocabulary; }

// For each key length below 64, the vocabulary entries of that length (bit i
// for entry i).
constexpr std::array<uint32_t, 64> kKeysOfLength = [] {
  // Each entry needs its own bit in a uint32_t. The table has 29 entries, which leaves room for
  // three before the mask type must grow. An entry of 64 characters or more would index past
  // `masks`, which stops the build because this runs at compile time.
  static_assert(std::size(kMetaVocabulary) <= 32);
  std::array<uint32_t, 64> masks{};
  // Example: "mq.reading.layout" is entry 28 and has 17 characters, so it sets bit 28 of
  // masks[17]. Entries of equal length share a mask.
  for (size_t i = 0; i < std::size(kMetaVocabulary); ++i) masks[kMetaVocabulary[i].size()] |= uint32_t(1) << i;
  return masks;
}();

// Allocates only for a key that is not in the vocabulary. A known key points at a literal, which
// lives as long as the program and needs no freeing; owned_ tells the two cases apart. An empty
// key keeps the members' initial values.
MetaKey::MetaKey(std::string_view key) {
  // Only the entries of the key's length are compared, each by address
  // first (keys are mostly the markers' own literals).
  for (uint32_t m = key.size() < kKeysOfLength.size() ? kKeysOfLength[key.size()] : 0; m != 0; m &= m - 1) {
    // countr_zero gives the lowest entry still to try, and m &= m - 1 in the loop head clears that
    // bit. A mask with bits 3 and 5 set tries entry 3, then 5, then stops. A key of 64 characters
    // or more starts with an empty mask and goes straight to the copy.
    const size_t i = size_t(std::countr_zero(m));
    const std::string_view known = kMetaVocabulary[i];
    // The mask has already made the lengths equal, so the same address means the same text, and
    // memcmp stays within both strings.
    if (known.data() == key.data() || std::memcmp(known.data(), key.data(), key.size()) == 0) {
      data_ = known.data();
      size_ = known.size();
      // Stored plus one, so that 0 is not the number of an entry; entry 28 gives 29. With at most
      // 32 entries the value fits a uint8_t.
      known_ = static_cast<uint8_t>(i + 1);
      return;
    }
  }
  if (key.empty()) return;
  char* copy = new char[key.size()];
  std::memcpy(copy, key.data(), key.size());
  data_ = copy;
  size_ = key.size();
  owned_ = true;
}

// Turns a number back into a key without comparing text or allocating. The index is the entry's
// position, known_ - 1 of an existing key, and must be below the table's size, as it is not
// checked here.
MetaKey MetaKey::from_vocabulary(size_t index) {
  MetaKey key;
  key.data_ = kMetaVocabulary[index].data();
  key.size_ = kMetaVocabulary[index].size();
  key.known_ = static_cast<uint8_t>(index + 1);
  return key;
}

// Copies o into a key that holds no bytes of its own. The old pointer is not freed and the first
// branch does not touch owned_, so a caller that reuses a key must release and clear it
// beforehand.
void MetaKey::assign(const MetaKey& o) {
  if (!o.owned_) {
    data_ = o.data_;
    size_ = o.size_;
    known_ = o.known_;
    return;
  }
  // Each owner needs its own bytes, as two keys cannot both free one block. Allocation comes
  // before the members change, so a throwing new leaves them as they were.
  char* copy = new char[o.size_];
  std::memcpy(copy, o.data_, o.size_);
  data_ = copy;
  size_ = o.size_;
  owned_ = true;
}

}  // namespace miraloten::canvas

namespace miraloten::canvas::cmd {

// The id and size come first, so the nested lists are compared only for forms that agree on them.
// That comparison runs Command's own ==, which comes back here for a form within a form.
bool DefineForm::operator==(const DefineForm& o) const {
  return resource_id == o.resource_id && width == o.width && height == o.height && commands == o.commands;
}
bool DefineIsolatedForm::operator==(const DefineIsolatedForm& o) const {
  return resource_id == o.resource_id && width == o.width && height == o.height && commands == o.commands;
}

}  // namespace miraloten::canvas::cmd

namespace miraloten::canvas {

namespace {

// Indexed by the variant's index(), so the order must be that of the command alternatives.
// Counting from 0, entry 24 is MoveTo; a command inserted before it in the variant needs its name
// inserted at the same place here, and the bound of 50 raised.
constexpr const char* kNames[50] = {
    "SaveState", "RestoreState", "Translate", "CssTransformOrigin", "Scale", "Rotate", "ConcatMatrix", "Meta",
    "SetFillColor", "SetStrokeColor", "SetLineWidth", "SetLineCap", "SetLineJoin", "SetMiterLimit", "SetDash",
    "SetOpacity", "SetBlendMode", "ApplyBackdropFilter", "SetFontName", "SetFontSize", "SetTextRenderingMode",
    "ClipRect", "ClipPath", "ShadingFill", "MoveTo", "LineTo", "CurveTo", "ClosePath", "Fill", "FillEvenOdd",
    "Stroke", "FillStroke", "FillStrokeEvenOdd", "DrawString", "DrawStringTransformed", "DrawGlyphRun",
    "DrawSyntheticBoldGlyphRun", "DrawRect", "DrawImage", "DefineForm", "DefineIsolatedForm", "DrawForm",
    "DrawFilteredForm", "DrawMaskedForm", "BeginTag", "BeginTagActualText", "EndTag", "BeginArtifact",
    "BeginOptionalContent", "EndMarkedContent"};

// Indexed by the enumerator's value, so Normal must be 0 and PlusDarker 17.
constexpr const char* kBlendNames[18] = {"Normal",     "Multiply",   "Screen",     "Overlay",     "Darken",
                                         "Lighten",    "ColorDodge", "ColorBurn",  "HardLight",   "SoftLight",
                                         "Difference", "Exclusion",  "Hue",        "Saturation",  "Color",
                                         "Luminosity", "PlusLighter", "PlusDarker"};

// A writer of the debug form.
class Dbg : public DebugForm<Dbg> {
 public:
  using DebugForm<Dbg>::put;
  // The text so far, to which the put overloads append. The using declaration above is needed
  // because the overloads declared in this class would otherwise hide the inherited ones.
  std::string out;

  void put(Pt v) { out += v.debug_string(); }
  void put(uint32_t v) { out += std::to_string(v); }
  void put(uint64_t v) { out += std::to_string(v); }
  void put(const Color& c) { record("Color", "r", c.r, "g", c.g, "b", c.b); }
  void put(BlendMode m) { out += kBlendNames[size_t(m)]; }
  void put(MaskMode m) {
    static const char* n[] = {"MatchSource", "Alpha", "Luminance"};
    out += n[size_t(m)];
  }
  void put(MaskComposite m) {
    static const char* n[] = {"Add", "Subtract", "DestinationOut", "Intersect", "Exclude"};
    out += n[size_t(m)];
  }
  void put(const ShadingStop& s) { record("ShadingStop", "offset", s.offset, "color", s.color, "alpha", s.alpha); }
  void put(const Shading& s) {
    // The branch is picked at compile time, so fields are read only where they exist. The last one
    // takes whatever is neither Axial nor Radial, so a new kind of shading needs its own branch
    // above it.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, shading::Axial>) {
            record("Axial", "x0", v.x0, "y0", v.y0, "x1", v.x1, "y1", v.y1, "stops", v.stops);
          } else if constexpr (std::is_same_v<T, shading::Radial>) {
            record("Radial", "x0", v.x0, "y0", v.y0, "r0", v.r0, "x1", v.x1, "y1", v.y1, "r1", v.r1, "stops",
                   v.stops, "hard_stops", v.hard_stops);
          } else {
            record("Conic", "center_x", v.center_x, "center_y", v.center_y, "radius", v.radius, "start_angle_deg",
                   v.start_angle_deg, "stops", v.stops, "hard_stops", v.hard_stops);
          }
        },
        s);
  }
  void put(const ImageSourceClip& c) {
    record("ImageSourceClip", "left", c.left, "top", c.top, "right", c.right, "bottom", c.bottom,
           "snap_target_origin_to_css_pixel", c.snap_target_origin_to_css_pixel);
  }
  void put(const FilterDropShadowSpec& s) {
    record("FilterDropShadowSpec", "offset_x", s.offset_x, "offset_y", s.offset_y, "blur_radius", s.blur_radius,
           "color", s.color, "opacity", s.opacity, "color_is_current_color", s.color_is_current_color);
  }
  void put(const SvgFilterInput& in) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, svg_filter::SourceGraphic>) out += "SourceGraphic";
          else if constexpr (std::is_same_v<T, svg_filter::SourceAlpha>) out += "SourceAlpha";
          else if constexpr (std::is_same_v<T, svg_filter::Previous>) out += "Previous";
          else tuple("Named", v.name);
        },
        in);
  }
  void put(const TransferFunction& f) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, transfer::Identity>) out += "Identity";
          else if constexpr (std::is_same_v<T, transfer::Table>) tuple("Table", v.values);
          else if constexpr (std::is_same_v<T, transfer::Discrete>) tuple("Discrete", v.values);
          else if constexpr (std::is_same_v<T, transfer::Linear>) record("Linear", "slope", v.slope, "intercept", v.intercept);
          else record("Gamma", "amplitude", v.amplitude, "exponent", v.exponent, "offset", v.offset);
        },
        f);
  }
  template <class T, size_t N>
  void put(const std::array<T, N>& a) {
    out += "[";
    for (size_t i = 0; i < N; ++i) {
      if (i) out += ", ";
      put(a[i]);
    }
    out += "]";
  }
  void put(const SvgFilterPrimitive& p) {
    // Both svg_filter and filter_op have a DropShadow. Each visitor opens only its own namespace
    // inside the lambda, so the short name stays unambiguous.
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          using namespace svg_filter;
          if constexpr (std::is_same_v<T, GaussianBlur>)
            record("GaussianBlur", "input", v.input, "std_deviation_x", v.std_deviation_x, "std_deviation_y",
                   v.std_deviation_y);
          else if constexpr (std::is_same_v<T, Offset>) record("Offset", "input", v.input, "dx", v.dx, "dy", v.dy);
          else if constexpr (std::is_same_v<T, ColorMatrix>) record("ColorMatrix", "input", v.input, "matrix", v.matrix);
          else if constexpr (std::is_same_v<T, ComponentTransfer>)
            record("ComponentTransfer", "input", v.input, "functions", v.functions);
          else if constexpr (std::is_same_v<T, Flood>) record("Flood", "color", v.color, "opacity", v.opacity);
          else if constexpr (std::is_same_v<T, CompositeIn>) record("CompositeIn", "input", v.input, "input2", v.input2);
          else if constexpr (std::is_same_v<T, Morphology>)
            record("Morphology", "input", v.input, "operator",
                   std::string_view(v.op == MorphologyOperator::Dilate ? "Dilate" : "Erode"), "radius_x", v.radius_x,
                   "radius_y", v.radius_y);
          else if constexpr (std::is_same_v<T, DropShadow>) record("DropShadow", "input", v.input, "shadow", v.shadow);
          else if constexpr (std::is_same_v<T, Merge>) record("Merge", "inputs", v.inputs);
          else record("Blend", "input", v.input, "input2", v.input2, "mode", v.mode);
        },
        p);
  }
  // Appends the word bare. Morphology passes Dilate or Erode as a string_view to arrive here,
  // whereas debug_string turns a Meta key into a std::string first, so that it is not passed as a
  // string_view.
  void put(std::string_view word) { out += word; }
  void put(const SvgFilterNode& n) { record("SvgFilterNode", "primitive", n.primitive, "result", n.result); }
  void put(const SvgFilterRegion& r) {
    record("SvgFilterRegion", "x", r.x, "y", r.y, "width", r.width, "height", r.height);
  }
  void put(const SvgFilterProgram& p) {
    record("SvgFilterProgram", "nodes", p.nodes, "region", p.region, "linear_rgb", p.linear_rgb);
  }
  void put(const FilterOperation& op) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          using namespace filter_op;
          if constexpr (std::is_same_v<T, Saturate>) tuple("Saturate", v.amount);
          else if constexpr (std::is_same_v<T, Brightness>) tuple("Brightness", v.amount);
          else if constexpr (std::is_same_v<T, Contrast>) tuple("Contrast", v.amount);
          else if constexpr (std::is_same_v<T, Invert>) tuple("Invert", v.amount);
          else if constexpr (std::is_same_v<T, Sepia>) tuple("Sepia", v.amount);
          else if constexpr (std::is_same_v<T, HueRotate>) tuple("HueRotate", v.amount);
          else if constexpr (std::is_same_v<T, Opacity>) tuple("Opacity", v.amount);
          else if constexpr (std::is_same_v<T, Blur>) tuple("Blur", v.radius);
          else if constexpr (std::is_same_v<T, DropShadow>) tuple("DropShadow", v.spec);
          else if constexpr (std::is_same_v<T, Svg>) tuple("Svg", v.program);
          else tuple("Url", v.url);
        },
        op);
  }
  void put(const PaintFilterSpec& f) {
    record("PaintFilterSpec", "saturate", f.saturate, "brightness", f.brightness, "contrast", f.contrast, "invert",
           f.invert, "sepia", f.sepia, "hue_rotate", f.hue_rotate, "opacity", f.opacity, "blur_radius",
           f.blur_radius, "drop_shadows", f.drop_shadows, "operations", f.operations);
  }
  void put(const CompiledMaskLayer& l) {
    record("CompiledMaskLayer", "resource_id", l.resource_id, "mode", l.mode, "composite", l.composite);
  }
  void put(const TableSemanticNode& n) {
    record("TableSemanticNode", "table_key", n.table_key, "cell_key", n.cell_key, "row_key", n.row_key,
           "group_key", n.group_key, "row_span_end", n.row_span_end, "header_cells", n.header_cells,
           "header_issues", n.header_issues);
  }
  void put(const std::shared_ptr<const TableSemanticNode>& n) {
    // Prints the node's content, not its address, so the text does not vary with where the node
    // was allocated. A null pointer gives None, and a node is wrapped in Some( and a closing
    // bracket.
    if (!n) {
      out += "None";
      return;
    }
    out += "Some(";
    put(*n);
    out += ')';
  }
  // Closes the circle for forms: the commands in their lists come through here, and each is
  // written by a fresh Dbg whose text is then appended. The recursion goes as deep as the forms
  // are nested.
  void put(const Command& c) { out += debug_string(c); }
  template <class A, class B>
  void put(const std::pair<A, B>& p) {
    out += '(';
    put(p.first);
    out += ", ";
    put(p.second);
    out += ')';
  }
};

}  // namespace

// Makes the constructor that turns one command type into a Command. in_place_type names the
// alternative outright, which leaves nothing to the variant's conversion rules. The argument is
// taken by value and moved in, so a caller's std::move carries through to the stored command.
#define MIRALOTEN_COMMAND_FROM(T) \
  Command::Command(cmd::T c) : CommandVariant(std::in_place_type<cmd::T>, std::move(c)) {}
// The list macro drives this, so a command added to it gets its constructor here without further
// work; its entry in kNames and its branch in debug_string are written by hand.
MIRALOTEN_CANVAS_COMMANDS(MIRALOTEN_COMMAND_FROM)
#undef MIRALOTEN_COMMAND_FROM
Command::Command() = default;
Command::Command(const Command&) = default;
// noexcept matters to the page lists: when a std::vector grows it moves its elements only if the
// move cannot throw, and otherwise copies copyable ones, which for a form would mean its whole
// command list.
Command::Command(Command&&) noexcept = default;
Command& Command::operator=(const Command&) = default;
Command& Command::operator=(Command&&) noexcept = default;
Command::~Command() = default;
bool Command::operator==(const Command& o) const { return variant() == o.variant(); }

const char* command_name(const Command& c) { return kNames[c.index()]; }

std::string debug_string(const Command& c) {
  Dbg d;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        using namespace cmd;
        // The chain below is resolved at compile time, with field names given as text beside the
        // values. The last branch writes the name alone, for commands such as SaveState. A command
        // with fields but no branch would land there too and print without them, with no compile
        // error to tell of it.
        const char* n = kNames[c.index()];
        if constexpr (std::is_same_v<T, Translate>) d.tuple(n, v.tx, v.ty);
        else if constexpr (std::is_same_v<T, CssTransformOrigin>) d.record(n, "x", v.x, "y", v.y, "inverse", v.inverse);
        else if constexpr (std::is_same_v<T, Scale>) d.tuple(n, v.sx, v.sy);
        else if constexpr (std::is_same_v<T, Rotate>) d.tuple(n, v.angle);
        else if constexpr (std::is_same_v<T, ConcatMatrix>)
          d.record(n, "a", v.a, "b", v.b, "c", v.c, "d", v.d, "e", v.e, "f", v.f);
        else if constexpr (std::is_same_v<T, Meta>) d.record(n, "key", std::string(v.key.view()), "value", v.value);
        else if constexpr (std::is_same_v<T, SetFillColor> || std::is_same_v<T, SetStrokeColor>) d.tuple(n, v.color);
        else if constexpr (std::is_same_v<T, SetLineWidth>) d.tuple(n, v.width);
        else if constexpr (std::is_same_v<T, SetLineCap>) d.tuple(n, v.cap);
        else if constexpr (std::is_same_v<T, SetLineJoin>) d.tuple(n, v.join);
        else if constexpr (std::is_same_v<T, SetMiterLimit>) d.tuple(n, v.limit);
        else if constexpr (std::is_same_v<T, SetDash>) d.record(n, "pattern", v.pattern, "phase", v.phase);
        else if constexpr (std::is_same_v<T, SetOpacity>) d.record(n, "fill", v.fill, "stroke", v.stroke);
        else if constexpr (std::is_same_v<T, SetBlendMode>) d.record(n, "mode", v.mode);
        else if constexpr (std::is_same_v<T, ApplyBackdropFilter>)
          d.record(n, "x", v.x, "y", v.y, "width", v.width, "height", v.height, "radius", v.radius, "filter",
                   v.filter.get());
        else if constexpr (std::is_same_v<T, SetFontName>) d.tuple(n, v.name);
        else if constexpr (std::is_same_v<T, SetFontSize>) d.tuple(n, v.size);
        else if constexpr (std::is_same_v<T, SetTextRenderingMode>) d.tuple(n, v.mode);
        else if constexpr (std::is_same_v<T, ClipRect> || std::is_same_v<T, DrawRect>)
          d.record(n, "x", v.x, "y", v.y, "width", v.width, "height", v.height);
        else if constexpr (std::is_same_v<T, ClipPath>) d.record(n, "evenodd", v.evenodd);
        else if constexpr (std::is_same_v<T, ShadingFill>) d.tuple(n, v.shading);
        else if constexpr (std::is_same_v<T, MoveTo> || std::is_same_v<T, LineTo>) d.record(n, "x", v.x, "y", v.y);
        else if constexpr (std::is_same_v<T, CurveTo>)
          d.record(n, "x1", v.x1, "y1", v.y1, "x2", v.x2, "y2", v.y2, "x", v.x, "y", v.y);
        else if constexpr (std::is_same_v<T, DrawString>) d.record(n, "x", v.x, "y", v.y, "text", v.text);
        else if constexpr (std::is_same_v<T, DrawStringTransformed>)
          d.record(n, "x", v.x, "y", v.y, "text", v.text, "m00", v.m00, "m01", v.m01, "m10", v.m10, "m11", v.m11);
        else if constexpr (std::is_same_v<T, DrawGlyphRun>)
          d.record(n, "x", v.x, "y", v.y, "glyph_ids", v.glyph_ids, "advances", v.advances, "m00", v.m00, "m01",
                   v.m01, "m10", v.m10, "m11", v.m11);
        else if constexpr (std::is_same_v<T, DrawSyntheticBoldGlyphRun>)
          d.record(n, "x", v.x, "y", v.y, "glyph_ids", v.glyph_ids, "advances", v.advances, "offsets", v.offsets,
                   "stroke_width", v.stroke_width);
        else if constexpr (std::is_same_v<T, DrawImage>)
          d.record(n, "x", v.x, "y", v.y, "width", v.width, "height", v.height, "resource_id", v.resource_id,
                   "interpolate", v.interpolate, "source_clip", v.source_clip.to_optional());
        else if constexpr (std::is_same_v<T, DefineForm> || std::is_same_v<T, DefineIsolatedForm>)
          d.record(n, "resource_id", v.resource_id, "width", v.width, "height", v.height, "commands", v.commands);
        else if constexpr (std::is_same_v<T, DrawForm>)
          d.record(n, "x", v.x, "y", v.y, "width", v.width, "height", v.height, "resource_id", v.resource_id);
        else if constexpr (std::is_same_v<T, DrawFilteredForm>)
          d.record(n, "x", v.x, "y", v.y, "width", v.width, "height", v.height, "resource_id", v.resource_id,
                   "filter", v.filter.get(), "css_shadow", v.css_shadow);
        else if constexpr (std::is_same_v<T, DrawMaskedForm>)
          d.record(n, "x", v.x, "y", v.y, "width", v.width, "height", v.height, "resource_id", v.resource_id,
                   "layers", v.layers);
        else if constexpr (std::is_same_v<T, BeginTag>)
          d.record(n, "role", v.role, "mcid", v.mcid, "alt", v.alt.to_optional(), "scope", v.scope.to_optional(), "table_id", v.table_id,
                   "col_index", v.col_index, "group_only", v.group_only, "column_span", v.column_span, "row_span",
                   v.row_span, "table_semantics", v.table_semantics);
        else if constexpr (std::is_same_v<T, BeginTagActualText>)
          d.record(n, "role", v.role, "mcid", v.mcid, "actual_text", v.actual_text);
        else if constexpr (std::is_same_v<T, BeginArtifact>) d.record(n, "subtype", v.subtype);
        else if constexpr (std::is_same_v<T, BeginOptionalContent>) d.record(n, "name", v.name);
        else d.out += n;  // the variants without fields
      },
      c.variant());
  return d.out;
}

}  // namespace miraloten::canvas
