// The draw-command model: what layout paints, recorded as a flat list of
// commands per page, read by the PDF writer, the rasterisers, compiled
// documents and traces. Commands are plain values: cloning is a deep copy
// that shares only table-semantics nodes.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/boxed_optional.h"
#include "core/pt.h"

namespace miraloten::canvas {

struct Color {
  float r = 0, g = 0, b = 0;
  // Component-wise float equality: a NaN component never compares equal.
  bool operator==(const Color&) const = default;
};

struct Size {
  Pt width;
  Pt height;
  bool operator==(const Size&) const = default;
};

enum class BlendMode : uint8_t {
  Normal,
  Multiply,
  Screen,
  Overlay,
  Darken,
  Lighten,
  ColorDodge,
  ColorBurn,
  HardLight,
  SoftLight,
  Difference,
  Exclusion,
  Hue,
  Saturation,
  Color,
  Luminosity,
  PlusLighter,
  PlusDarker,
};

struct ShadingStop {
  float offset = 0;
  Color color;
  float alpha = 1;
  bool operator==(const ShadingStop&) const = default;
};

namespace shading {
struct Axial {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<ShadingStop> stops;
  bool operator==(const Axial&) const = default;
};
struct Radial {
  float x0 = 0, y0 = 0, r0 = 0, x1 = 0, y1 = 0, r1 = 0;
  std::vector<ShadingStop> stops;
  bool hard_stops = false;
  bool operator==(const Radial&) const = default;
};
struct Conic {
  float center_x = 0, center_y = 0, radius = 0, start_angle_deg = 0;
  std::vector<ShadingStop> stops;
  bool hard_stops = false;
  bool operator==(const Conic&) const = default;
};
}  // namespace shading
using Shading = std::variant<shading::Axial, shading::Radial, shading::Conic>;

struct ImageSourceClip {
  Pt left, top, right, bottom;
  bool snap_target_origin_to_css_pixel = false;
  bool operator==(const ImageSourceClip&) const = default;
};

struct FilterDropShadowSpec {
  Pt offset_x, offset_y, blur_radius;
  Color color;
  float opacity = 1;
  bool color_is_current_color = false;
  bool operator==(const FilterDropShadowSpec&) const = default;
};

// A compiled SVG filter graph: primitives connected by named results, which
// the rasteriser evaluates on a filtered form. Lengths are in points.
namespace svg_filter {
struct SourceGraphic { bool operator==(const SourceGraphic&) const = default; };
struct SourceAlpha { bool operator==(const SourceAlpha&) const = default; };
struct Previous { bool operator==(const Previous&) const = default; };  // the preceding primitive's result
struct Named { std::string name; bool operator==(const Named&) const = default; };  // an earlier node's result
}  // namespace svg_filter
using SvgFilterInput =
    std::variant<svg_filter::SourceGraphic, svg_filter::SourceAlpha, svg_filter::Previous, svg_filter::Named>;

namespace transfer {
struct Identity { bool operator==(const Identity&) const = default; };
struct Table { std::vector<float> values; bool operator==(const Table&) const = default; };
struct Discrete { std::vector<float> values; bool operator==(const Discrete&) const = default; };
struct Linear { float slope = 1, intercept = 0; bool operator==(const Linear&) const = default; };
struct Gamma { float amplitude = 1, exponent = 1, offset = 0; bool operator==(const Gamma&) const = default; };
}  // namespace transfer
using TransferFunction =
    std::variant<transfer::Identity, transfer::Table, transfer::Discrete, transfer::Linear, transfer::Gamma>;

enum class MorphologyOperator : uint8_t { Erode, Dilate };

namespace svg_filter {
struct GaussianBlur {
  SvgFilterInput input;
  Pt std_deviation_x, std_deviation_y;
  bool operator==(const GaussianBlur&) const = default;
};
struct Offset {
  SvgFilterInput input;
  Pt dx, dy;
  bool operator==(const Offset&) const = default;
};
struct ColorMatrix {
  SvgFilterInput input;
  std::array<float, 20> matrix{};  // rows red, green, blue, alpha: factors of r, g, b, a and a constant
  bool operator==(const ColorMatrix&) const = default;
};
struct ComponentTransfer {
  SvgFilterInput input;
  std::array<TransferFunction, 4> functions;  // red, green, blue, alpha
  bool operator==(const ComponentTransfer&) const = default;
};
struct Flood {
  Color color;
  float opacity = 1;
  bool operator==(const Flood&) const = default;
};
struct CompositeIn {
  SvgFilterInput input, input2;
  bool operator==(const CompositeIn&) const = default;
};
struct Morphology {
  SvgFilterInput input;
  MorphologyOperator op = MorphologyOperator::Erode;
  Pt radius_x, radius_y;
  bool operator==(const Morphology&) const = default;
};
struct DropShadow {
  SvgFilterInput input;
  FilterDropShadowSpec shadow;
  bool operator==(const DropShadow&) const = default;
};
struct Merge {
  std::vector<SvgFilterInput> inputs;
  bool operator==(const Merge&) const = default;
};
struct Blend {
  SvgFilterInput input, input2;
  BlendMode mode = BlendMode::Normal;
  bool operator==(const Blend&) const = default;
};
}  // namespace svg_filter
using SvgFilterPrimitive =
    std::variant<svg_filter::GaussianBlur, svg_filter::Offset, svg_filter::ColorMatrix, svg_filter::ComponentTransfer,
                 svg_filter::Flood, svg_filter::CompositeIn, svg_filter::Morphology, svg_filter::DropShadow,
                 svg_filter::Merge, svg_filter::Blend>;

struct SvgFilterNode {
  SvgFilterPrimitive primitive;
  std::optional<std::string> result;
  bool operator==(const SvgFilterNode&) const = default;
};
struct SvgFilterRegion {
  float x = 0, y = 0, width = 0, height = 0;
  bool operator==(const SvgFilterRegion&) const = default;
};
struct SvgFilterProgram {
  std::vector<SvgFilterNode> nodes;
  SvgFilterRegion region;
  bool linear_rgb = false;
  bool operator==(const SvgFilterProgram&) const = default;
};

namespace filter_op {
struct Saturate { float amount = 0; bool operator==(const Saturate&) const = default; };
struct Brightness { float amount = 0; bool operator==(const Brightness&) const = default; };
struct Contrast { float amount = 0; bool operator==(const Contrast&) const = default; };
struct Invert { float amount = 0; bool operator==(const Invert&) const = default; };
struct Sepia { float amount = 0; bool operator==(const Sepia&) const = default; };
struct HueRotate { float amount = 0; bool operator==(const HueRotate&) const = default; };
struct Opacity { float amount = 0; bool operator==(const Opacity&) const = default; };
struct Blur { Pt radius; bool operator==(const Blur&) const = default; };
struct DropShadow { FilterDropShadowSpec spec; bool operator==(const DropShadow&) const = default; };
struct Svg { SvgFilterProgram program; bool operator==(const Svg&) const = default; };
struct Url { std::string url; bool operator==(const Url&) const = default; };
}  // namespace filter_op
using FilterOperation = std::variant<filter_op::Saturate, filter_op::Brightness, filter_op::Contrast, filter_op::Invert,
                                     filter_op::Sepia, filter_op::HueRotate, filter_op::Opacity, filter_op::Blur,
                                     filter_op::DropShadow, filter_op::Svg, filter_op::Url>;

struct PaintFilterSpec {
  float saturate = 1, brightness = 1, contrast = 1, invert = 0, sepia = 0, hue_rotate = 0, opacity = 1;
  Pt blur_radius;
  std::vector<FilterDropShadowSpec> drop_shadows;
  std::vector<FilterOperation> operations;
  bool operator==(const PaintFilterSpec&) const = default;
};

enum class MaskMode : uint8_t { MatchSource, Alpha, Luminance };
enum class MaskComposite : uint8_t { Add, Subtract, DestinationOut, Intersect, Exclude };

struct CompiledMaskLayer {
  std::string resource_id;
  MaskMode mode = MaskMode::MatchSource;
  MaskComposite composite = MaskComposite::Add;
  bool operator==(const CompiledMaskLayer&) const = default;
};

struct TableSemanticNode {
  uint64_t table_key = 0;
  std::optional<uint64_t> cell_key, row_key, group_key, row_span_end;
  std::optional<std::vector<uint64_t>> header_cells;
  std::vector<std::string> header_issues;
  bool operator==(const TableSemanticNode&) const = default;
};

// A value held on the heap, so that a rare large field costs a command only a
// pointer. Copies are deep; it reads as `const T&` and compares by value.
template <class T>
class Boxed {
 public:
  Boxed() : value_(std::make_unique<T>()) {}
  Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: made as the value it holds
  Boxed(const Boxed& o) : value_(std::make_unique<T>(*o.value_)) {}
  Boxed(Boxed&& o) noexcept = default;
  Boxed& operator=(const Boxed& o) {
    if (this != &o) value_ = std::make_unique<T>(*o.value_);
    return *this;
  }
  Boxed& operator=(Boxed&& o) noexcept = default;

  operator const T&() const { return get(); }  // NOLINT: reads as the value it holds
  // A moved-from box reads as the default value.
  const T& get() const { return value_ ? *value_ : empty(); }
  T& mutable_value() {
    if (!value_) value_ = std::make_unique<T>();
    return *value_;
  }
  const T* operator->() const { return &get(); }
  // Between two boxes only: a box and a bare value compare through the value.
  template <class A, class B>
    requires(std::is_same_v<A, Boxed> && std::is_same_v<B, Boxed>)
  friend bool operator==(const A& a, const B& b) {
    return a.get() == b.get();
  }

 private:
  static const T& empty() {
    static const T value{};
    return value;
  }
  std::unique_ptr<T> value_;
};

// An optional value held on the heap when present: a pointer's size for a
// field that is mostly absent.
template <class T>
using BoxedOptional = core::BoxedOptional<T>;

struct Command;

// A Meta key. The marker keys that layout writes are a small fixed set and
// most commands of a text page are markers, so a key of that set is held as a
// view of the process-wide vocabulary (no allocation); any other key is owned.
// Reads as a std::string_view.
class MetaKey {
 public:
  MetaKey() = default;
  MetaKey(std::string_view key);  // NOLINT: made implicitly, as the string it replaces
  MetaKey(const char* key) : MetaKey(std::string_view(key)) {}
  MetaKey(const std::string& key) : MetaKey(std::string_view(key)) {}
  MetaKey(const MetaKey& o) : MetaKey() { assign(o); }
  MetaKey(MetaKey&& o) noexcept : data_(o.data_), size_(o.size_), owned_(o.owned_), known_(o.known_) { o.release(); }
  // The key at `index` of meta_key_vocabulary() (index < its size), without a search.
  static MetaKey from_vocabulary(size_t index);
  MetaKey& operator=(const MetaKey& o) {
    if (this != &o) {
      MetaKey copy(o);
      swap(copy);
    }
    return *this;
  }
  MetaKey& operator=(MetaKey&& o) noexcept {
    MetaKey moved(std::move(o));
    swap(moved);
    return *this;
  }
  ~MetaKey() {
    if (owned_) delete[] data_;
  }

  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: reads as the string it replaces
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool starts_with(std::string_view prefix) const { return view().starts_with(prefix); }
  // Whether the key is one of the fixed vocabulary, held without allocation.
  bool interned() const { return !owned_; }
  // 1 + the key's index in meta_key_vocabulary(); 0 for any other key.
  size_t vocabulary_number() const { return known_; }

  friend bool operator==(const MetaKey& a, std::string_view b) { return a.view() == b; }

 private:
  void assign(const MetaKey& o);
  void release() {
    data_ = "";
    size_ = 0;
    owned_ = false;
    known_ = 0;
  }
  void swap(MetaKey& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(owned_, o.owned_);
    std::swap(known_, o.known_);
  }

  const char* data_ = "";
  size_t size_ = 0;
  bool owned_ = false;
  uint8_t known_ = 0;
};

// The 50 command variants, in their fixed order.
namespace cmd {
struct SaveState { bool operator==(const SaveState&) const = default; };
struct RestoreState { bool operator==(const RestoreState&) const = default; };
struct Translate { Pt tx, ty; bool operator==(const Translate&) const = default; };
struct CssTransformOrigin { Pt x, y; bool inverse = false; bool operator==(const CssTransformOrigin&) const = default; };
struct Scale { float sx = 1, sy = 1; bool operator==(const Scale&) const = default; };
struct Rotate { float angle = 0; bool operator==(const Rotate&) const = default; };
struct ConcatMatrix {
  float a = 1, b = 0, c = 0, d = 1;
  Pt e, f;
  bool operator==(const ConcatMatrix&) const = default;
};
struct Meta {
  MetaKey key;
  std::string value;
  bool operator==(const Meta&) const = default;
};
struct SetFillColor { Color color; bool operator==(const SetFillColor&) const = default; };
struct SetStrokeColor { Color color; bool operator==(const SetStrokeColor&) const = default; };
struct SetLineWidth { Pt width; bool operator==(const SetLineWidth&) const = default; };
struct SetLineCap { uint8_t cap = 0; bool operator==(const SetLineCap&) const = default; };
struct SetLineJoin { uint8_t join = 0; bool operator==(const SetLineJoin&) const = default; };
struct SetMiterLimit { Pt limit; bool operator==(const SetMiterLimit&) const = default; };
struct SetDash { std::vector<Pt> pattern; Pt phase; bool operator==(const SetDash&) const = default; };
struct SetOpacity { float fill = 1, stroke = 1; bool operator==(const SetOpacity&) const = default; };
struct SetBlendMode { BlendMode mode = BlendMode::Normal; bool operator==(const SetBlendMode&) const = default; };
struct ApplyBackdropFilter {
  Pt x, y, width, height, radius;
  Boxed<PaintFilterSpec> filter;
  bool operator==(const ApplyBackdropFilter&) const = default;
};
struct SetFontName { std::string name; bool operator==(const SetFontName&) const = default; };
struct SetFontSize { Pt size; bool operator==(const SetFontSize&) const = default; };
struct SetTextRenderingMode { uint8_t mode = 0; bool operator==(const SetTextRenderingMode&) const = default; };
struct ClipRect { Pt x, y, width, height; bool operator==(const ClipRect&) const = default; };
struct ClipPath { bool evenodd = false; bool operator==(const ClipPath&) const = default; };
struct ShadingFill { Shading shading; bool operator==(const ShadingFill&) const = default; };
struct MoveTo { Pt x, y; bool operator==(const MoveTo&) const = default; };
struct LineTo { Pt x, y; bool operator==(const LineTo&) const = default; };
struct CurveTo { Pt x1, y1, x2, y2, x, y; bool operator==(const CurveTo&) const = default; };
struct ClosePath { bool operator==(const ClosePath&) const = default; };
struct Fill { bool operator==(const Fill&) const = default; };
struct FillEvenOdd { bool operator==(const FillEvenOdd&) const = default; };
struct Stroke { bool operator==(const Stroke&) const = default; };
struct FillStroke { bool operator==(const FillStroke&) const = default; };
struct FillStrokeEvenOdd { bool operator==(const FillStrokeEvenOdd&) const = default; };
struct DrawString { Pt x, y; std::string text; bool operator==(const DrawString&) const = default; };
struct DrawStringTransformed {
  Pt x, y;
  std::string text;
  float m00 = 1, m01 = 0, m10 = 0, m11 = 1;
  bool operator==(const DrawStringTransformed&) const = default;
};
struct DrawGlyphRun {
  Pt x, y;
  std::vector<uint16_t> glyph_ids;
  std::vector<std::pair<Pt, Pt>> advances;
  float m00 = 1, m01 = 0, m10 = 0, m11 = 1;
  // An invisible copy of the run's text is drawn over it: the glyphs stand
  // for no text of their own, so that extraction reads the text once.
  bool text_drawn_over = false;
  bool operator==(const DrawGlyphRun&) const = default;
};
struct DrawSyntheticBoldGlyphRun {
  Pt x, y;
  std::vector<uint16_t> glyph_ids;
  std::vector<std::pair<Pt, Pt>> advances;
  std::vector<std::pair<Pt, Pt>> offsets;
  Pt stroke_width;
  bool operator==(const DrawSyntheticBoldGlyphRun&) const = default;
};
struct DrawRect { Pt x, y, width, height; bool operator==(const DrawRect&) const = default; };
struct DrawImage {
  Pt x, y, width, height;
  std::string resource_id;
  bool interpolate = false;
  BoxedOptional<ImageSourceClip> source_clip;
  bool operator==(const DrawImage&) const = default;
};
struct DefineForm {
  std::string resource_id;
  Pt width, height;
  std::vector<Command> commands;
  bool operator==(const DefineForm&) const;
};
struct DefineIsolatedForm {
  std::string resource_id;
  Pt width, height;
  std::vector<Command> commands;
  bool operator==(const DefineIsolatedForm&) const;
};
struct DrawForm {
  Pt x, y, width, height;
  std::string resource_id;
  bool operator==(const DrawForm&) const = default;
};
struct DrawFilteredForm {
  Pt x, y, width, height;
  std::string resource_id;
  Boxed<PaintFilterSpec> filter;
  bool css_shadow = false;
  bool operator==(const DrawFilteredForm&) const = default;
};
struct DrawMaskedForm {
  Pt x, y, width, height;
  std::string resource_id;
  std::vector<CompiledMaskLayer> layers;
  bool operator==(const DrawMaskedForm&) const = default;
};
struct BeginTag {
  std::string role;
  std::optional<uint32_t> mcid;
  BoxedOptional<std::string> alt;
  BoxedOptional<std::string> scope;
  std::optional<uint32_t> table_id;
  std::optional<uint16_t> col_index;
  bool group_only = false;
  std::optional<uint32_t> column_span;
  std::optional<uint32_t> row_span;
  std::shared_ptr<const TableSemanticNode> table_semantics;  // null when absent
  bool operator==(const BeginTag&) const = default;
};
struct BeginTagActualText {
  std::string role;
  uint32_t mcid = 0;
  std::string actual_text;
  bool operator==(const BeginTagActualText&) const = default;
};
struct EndTag { bool operator==(const EndTag&) const = default; };
struct BeginArtifact { std::optional<std::string> subtype; bool operator==(const BeginArtifact&) const = default; };
struct BeginOptionalContent { std::string name; bool operator==(const BeginOptionalContent&) const = default; };
struct EndMarkedContent { bool operator==(const EndMarkedContent&) const = default; };
}  // namespace cmd

// Every command type, in the variant's order, for code that needs one
// declaration per type.
#define MIRALOTEN_CANVAS_COMMANDS(X) \
  X(SaveState) X(RestoreState) X(Translate) X(CssTransformOrigin) X(Scale) X(Rotate) X(ConcatMatrix) \
  X(Meta) X(SetFillColor) X(SetStrokeColor) X(SetLineWidth) X(SetLineCap) X(SetLineJoin) X(SetMiterLimit) \
  X(SetDash) X(SetOpacity) X(SetBlendMode) X(ApplyBackdropFilter) X(SetFontName) X(SetFontSize) \
  X(SetTextRenderingMode) X(ClipRect) X(ClipPath) X(ShadingFill) X(MoveTo) X(LineTo) X(CurveTo) \
  X(ClosePath) X(Fill) X(FillEvenOdd) X(Stroke) X(FillStroke) X(FillStrokeEvenOdd) X(DrawString) \
  X(DrawStringTransformed) X(DrawGlyphRun) X(DrawSyntheticBoldGlyphRun) X(DrawRect) X(DrawImage) \
  X(DefineForm) X(DefineIsolatedForm) X(DrawForm) X(DrawFilteredForm) X(DrawMaskedForm) X(BeginTag) \
  X(BeginTagActualText) X(EndTag) X(BeginArtifact) X(BeginOptionalContent) X(EndMarkedContent)

using CommandVariant = std::variant<
    cmd::SaveState, cmd::RestoreState, cmd::Translate, cmd::CssTransformOrigin, cmd::Scale, cmd::Rotate,
    cmd::ConcatMatrix, cmd::Meta, cmd::SetFillColor, cmd::SetStrokeColor, cmd::SetLineWidth, cmd::SetLineCap,
    cmd::SetLineJoin, cmd::SetMiterLimit, cmd::SetDash, cmd::SetOpacity, cmd::SetBlendMode, cmd::ApplyBackdropFilter,
    cmd::SetFontName, cmd::SetFontSize, cmd::SetTextRenderingMode, cmd::ClipRect, cmd::ClipPath, cmd::ShadingFill,
    cmd::MoveTo, cmd::LineTo, cmd::CurveTo, cmd::ClosePath, cmd::Fill, cmd::FillEvenOdd, cmd::Stroke, cmd::FillStroke,
    cmd::FillStrokeEvenOdd, cmd::DrawString, cmd::DrawStringTransformed, cmd::DrawGlyphRun,
    cmd::DrawSyntheticBoldGlyphRun, cmd::DrawRect, cmd::DrawImage, cmd::DefineForm, cmd::DefineIsolatedForm,
    cmd::DrawForm, cmd::DrawFilteredForm, cmd::DrawMaskedForm, cmd::BeginTag, cmd::BeginTagActualText, cmd::EndTag,
    cmd::BeginArtifact, cmd::BeginOptionalContent, cmd::EndMarkedContent>;

static_assert(std::variant_size_v<CommandVariant> == 50);

namespace detail {
template <class T, class... Ts>
constexpr size_t kind_in(const std::variant<Ts...>*) {
  size_t i = 0;
  bool found = false;
  ((found || (std::is_same_v<T, Ts> ? (found = true) : (++i, false))), ...);
  return i;
}
}  // namespace detail

// The position of command type T in the command variant (its index()), for
// switches over commands.
template <class T>
constexpr size_t command_kind() {
  return detail::kind_in<T>(static_cast<const CommandVariant*>(nullptr));
}

// One draw command. It is the variant itself, so std::visit, std::get_if and
// index() work on it directly.
struct Command : CommandVariant {
  // The constructors and special members of a 50-way variant instantiate a
  // table of 50 bodies each: they are defined once, in command.cpp, instead of
  // in every file that makes, copies, moves or destroys a command. A command
  // is made from one of its types (implicitly, as the variant would be).
#define MIRALOTEN_COMMAND_FROM(T) Command(cmd::T c);
  MIRALOTEN_CANVAS_COMMANDS(MIRALOTEN_COMMAND_FROM)
#undef MIRALOTEN_COMMAND_FROM
  Command();
  Command(const Command&);
  Command(Command&&) noexcept;
  Command& operator=(const Command&);
  Command& operator=(Command&&) noexcept;
  ~Command();

  const CommandVariant& variant() const { return *this; }
  CommandVariant& variant() { return *this; }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(variant());
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&variant());
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&variant());
  }
  bool operator==(const Command& o) const;
};

// The variant's name ("SaveState", ...).
const char* command_name(const Command& c);
// The debug text form: the name, then named fields in braces or unnamed
// fields in parentheses, lengths as Pt(I32F32(raw)). Diagnostics only.
std::string debug_string(const Command& c);

// The keys a MetaKey holds by view, in a fixed order.
std::span<const std::string_view> meta_key_vocabulary();

// A page's commands in the compact form of canvas/packed.h: its bytes, the
// commands kept whole beside them, and how many commands it holds.
struct PackedCommands {
  std::vector<uint8_t> bytes;
  std::vector<Command> kept;
  uint64_t count = 0;
  bool operator==(const PackedCommands&) const = default;
};

struct Page {
  std::vector<Command> commands;
  // While a finished page is held packed, its commands are here and
  // `commands` is empty (canvas/packed.h).
  PackedCommands packed{};
  bool operator==(const Page&) const = default;
};

struct Document {
  Size page_size;
  std::vector<Page> pages;
  bool operator==(const Document&) const = default;
};

}  // namespace miraloten::canvas
