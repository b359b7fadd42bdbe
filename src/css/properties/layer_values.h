// The values of background and mask layers and of image placement, with
// their readers: reference boxes, repeats, attachments, sizes and positions
// of a layer (and the comma lists of them), mask composite operators,
// object-fit and object-position, image-rendering and transform-box.
//
// Readers are pure: a component reader gives a value or nothing, a list
// reader keeps the items that read (possibly none). Keywords are trimmed of
// Unicode white space and compared ASCII case-insensitively.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "css/values/compact_length.h"
#include "css/values/lengths.h"

namespace miraloten::css {

enum class BackgroundBox : uint8_t { BorderBox = 0, PaddingBox = 1, ContentBox = 2 };
enum class RepeatStyle : uint8_t { Repeat = 0, NoRepeat = 1, Space = 2, Round = 3 };
enum class BackgroundAttachment : uint8_t { Scroll = 0, Fixed = 1, Local = 2 };

// Horizontal first, then vertical.
struct RepeatPair {
  RepeatStyle x = RepeatStyle::Repeat;
  RepeatStyle y = RepeatStyle::Repeat;
  bool operator==(const RepeatPair&) const = default;
};

struct BackgroundSize {
  enum class Kind : uint8_t { Explicit = 0, Cover = 1, Contain = 2 };
  CompactLength width;   // Auto when not given (compact: one record per layer)
  CompactLength height;  // Auto when not given
  Kind kind = Kind::Explicit;
  bool operator==(const BackgroundSize&) const = default;
};

// The edge an offset is measured from: left/top (Start), right/bottom
// (End); Center centres the layer and ignores the offset.
enum class PositionAnchor : uint8_t { Start = 0, Center = 1, End = 2 };

struct PositionAxis {
  PositionAnchor anchor = PositionAnchor::Start;
  CompactLength offset = LengthValue::absolute(Pt());  // compact: one record per layer
  bool operator==(const PositionAxis&) const = default;
};

// The default is the top left corner: Start with 0 on both axes.
struct LayerPosition {
  PositionAxis x;
  PositionAxis y;
  bool operator==(const LayerPosition&) const = default;
};

// Mask composite operators, in their byte order.
enum class MaskComposite : uint8_t { Add = 0, Subtract = 1, DestinationOut = 2, Intersect = 3, Exclude = 4 };

enum class ObjectFit : uint8_t { Fill, Contain, Cover, None, ScaleDown };
enum class BorderImageRepeat : uint8_t { Stretch = 0, Repeat = 1, Round = 2, Space = 3 };
enum class ImageRendering : uint8_t { Auto = 0, Pixelated = 1, Inherit = 2, Initial = 3 };
enum class TransformBox : uint8_t { BorderBox = 0, ContentBox = 1, Inherit = 2, Initial = 3 };

// The CSS-wide markers that a slot can hold beside its values.
enum class WideMarker : uint8_t { Inherit, Initial };
using ObjectFitValue = std::variant<ObjectFit, WideMarker>;
using ObjectPositionValue = std::variant<LayerPosition, WideMarker>;

// False for an Absolute, Percent, Em or Rem length below zero (or NaN); the
// other forms pass whatever their sign.
bool simple_length_not_negative(const LengthValue& v);

// --- One component.
std::optional<BackgroundBox> parse_box_keyword(std::string_view text);
// "initial", "unset", "revert" and "revert-layer" read as Scroll.
std::optional<BackgroundAttachment> parse_attachment_keyword(std::string_view text);
std::optional<RepeatPair> parse_repeat_pair(std::string_view text);
std::optional<BackgroundSize> parse_background_size(std::string_view text);

struct SideKeyword {
  bool horizontal = true;  // x axis
  PositionAnchor anchor = PositionAnchor::Start;
};
// A lower-case side keyword: left/right, top/bottom and their logical names.
std::optional<SideKeyword> classify_side_keyword(std::string_view lower);
std::optional<LayerPosition> parse_background_position(std::string_view text);

// --- Comma lists (invalid items dropped).
std::vector<BackgroundBox> parse_box_keyword_list(std::string_view text);
std::vector<RepeatPair> parse_repeat_list(std::string_view text);
std::vector<BackgroundSize> parse_background_size_list(std::string_view text);
std::vector<LayerPosition> parse_position_layer_list(std::string_view text);

// --- Masks.
// `webkit` adds the Porter-Duff names of -webkit-mask-composite.
std::optional<MaskComposite> parse_mask_composite_keyword(std::string_view text, bool webkit);

// --- Image placement and rendering.
std::optional<ObjectFitValue> parse_object_fit_value(std::string_view text);
std::optional<ObjectPositionValue> parse_object_position_value(std::string_view text);
std::optional<BorderImageRepeat> parse_border_image_repeat_keyword(std::string_view word);
std::optional<ImageRendering> parse_image_rendering(std::string_view text);
std::optional<TransformBox> parse_transform_box_keyword(std::string_view text);

}  // namespace miraloten::css
