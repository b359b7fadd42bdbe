// The drawing items of an SVG document and the records that the parse
// carries from element to element.
//
// Items are self-contained: each holds its outline, its resolved style, its
// clip and its transform in the target space (the box the SVG is fitted into,
// in points, y growing downwards), so that the replay needs neither the XML
// nor the lookup maps, and an item list can be hashed as one value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "canvas/command.h"
#include "canvas/matrix.h"
#include "css/properties/font_values.h"
#include "css/syntax/syntax.h"
#include "css/values/svg_path_data.h"

namespace miraloten::font {
class FontRegistry;
}

namespace miraloten::svg {

using canvas::Color;
using canvas::Matrix;
using css::PathSeg;
using Segs = std::vector<PathSeg>;

struct Paint {
  std::optional<Color> color;
  std::optional<std::string> gradient_id;  // a gradient or a pattern element
  bool operator==(const Paint&) const = default;
};

enum class TextAnchor : uint8_t { Start, Middle, End };
enum class FontSynthesisStyle : uint8_t { Auto, None, ObliqueOnly };

struct SvgStyle {
  Paint fill{Color{0, 0, 0}, std::nullopt};
  Paint stroke;
  float stroke_width = 1.0f;
  uint8_t line_cap = 0;   // 0 butt, 1 round, 2 square
  uint8_t line_join = 0;  // 0 miter, 1 round, 2 bevel
  float miter_limit = 4.0f;
  std::vector<float> dash_pattern;
  float dash_offset = 0.0f;
  bool fill_rule_evenodd = false;
  float fill_opacity = 1.0f;
  float stroke_opacity = 1.0f;
  std::optional<canvas::Shading> fill_shading;
  std::string font_family = "Helvetica";
  std::optional<std::string> resolved_font_name;
  float font_size = 16.0f;
  uint16_t font_weight = 400;
  css::FontStyle font_style{css::FontStyleKind::Normal, 0};
  bool font_synthesis_weight = true;
  FontSynthesisStyle font_synthesis_style = FontSynthesisStyle::Auto;
  bool font_face_satisfies_weight = false;
  bool font_face_satisfies_style = false;
  TextAnchor text_anchor = TextAnchor::Start;
  std::optional<std::string> marker_start, marker_mid, marker_end;
  bool operator==(const SvgStyle&) const = default;
};

// The root values, without host text values.
SvgStyle default_svg_style();

struct CompiledPath {
  Segs segs;
  SvgStyle style;
  std::optional<std::pair<Segs, bool>> clip;  // outline and even-odd flag
  bool operator==(const CompiledPath&) const = default;
};

struct CompiledImage {
  float x = 0, y = 0, width = 0, height = 0;  // target space, or user space with a transform
  std::string source;
  float opacity = 1;
  std::optional<Matrix> transform;
  bool operator==(const CompiledImage&) const = default;
};

struct CompiledText {
  float x = 0, y = 0;
  std::string text;
  std::string font_name;
  float font_size = 0;
  float advance_width = 0;
  bool synthetic_bold = false;
  float italic_shear = 0;
  Color fill;
  float opacity = 1;
  TextAnchor anchor = TextAnchor::Start;
  Matrix transform;
  bool operator==(const CompiledText&) const = default;
};

struct CompiledMask {
  Segs segs;  // kept outlines, then cut outlines
  bool evenodd = true;
  bool paints_anything = false;
  bool operator==(const CompiledMask&) const = default;
};

struct SvgItem;

struct CompiledGroup {
  std::vector<SvgItem> items;
  std::optional<canvas::PaintFilterSpec> filter;
  std::optional<CompiledMask> mask;
  std::optional<std::string> source_id;
  bool operator==(const CompiledGroup&) const;
};

struct SvgItem {
  std::variant<CompiledPath, CompiledImage, CompiledText, CompiledGroup> value;
  bool operator==(const SvgItem&) const = default;
};

struct GradientCoord {
  float value = 0;
  bool fraction = true;
  bool operator==(const GradientCoord&) const = default;
};

struct LinearGradient {
  std::vector<canvas::ShadingStop> stops;
  GradientCoord x1{0, true}, y1{0, true}, x2{1.0f, true}, y2{0, true};
  bool user_space_on_use = false;
  std::optional<Matrix> transform;
  bool operator==(const LinearGradient&) const = default;
};
struct RadialGradient {
  std::vector<canvas::ShadingStop> stops;
  GradientCoord cx{0.5f, true}, cy{0.5f, true}, r{0.5f, true};
  bool user_space_on_use = false;
  std::optional<Matrix> transform;
  bool operator==(const RadialGradient&) const = default;
};
using SvgGradient = std::variant<LinearGradient, RadialGradient>;

struct SvgCompoundSelector {
  std::optional<std::string> tag;  // ASCII lower case
  std::optional<std::string> id;
  std::vector<std::string> classes;
};

struct SvgStyleRule {
  std::vector<SvgCompoundSelector> compounds;  // joined by descendant combinators
  uint16_t ids = 0, classes = 0, types = 0;
  std::vector<css::Declaration> declarations;
  uint64_t order = 0;
};

struct SvgStyleContext {
  std::vector<SvgStyleRule> rules;
  const font::FontRegistry* registry = nullptr;
};

using SvgIdMap = std::unordered_map<std::string, size_t>;  // id -> node index
using SvgGradientMap = std::unordered_map<std::string, SvgGradient>;

// Deterministic debug texts under the record names, field names included.
std::string debug_text(const SvgItem& item);
std::string debug_text(const SvgStyle& style);
void append_debug_text(std::string& out, const SvgItem& item);

}  // namespace miraloten::svg
