// @page rules: the page size, bleed, marks, margins, page-level text
// settings, page counter, orientation, footnote area and the sixteen margin
// boxes, kept per page selector (all, first, left, right and blank pages,
// each also per named page). Later rules overwrite earlier ones field by
// field; inside one rule the !important declarations apply last.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/pt.h"
#include "css/rules/stylesheet_source.h"
#include "css/syntax/syntax.h"
#include "css/values/color.h"

namespace miraloten::diag {
class DebugLog;
}

namespace miraloten::css {

enum class PagePseudoClass : uint8_t { None = 0, First = 1, Left = 2, Right = 3, Blank = 4 };

struct PageSelector {
  std::optional<std::string> name;
  PagePseudoClass pseudo = PagePseudoClass::None;
  bool operator==(const PageSelector&) const = default;
};

// One margin side: an absolute length or a percentage (as the length
// parser gives it), never both.
struct PageMarginSide {
  std::optional<Pt> absolute;
  std::optional<float> percentage;
  bool operator==(const PageMarginSide&) const = default;
};

// Unset, a length, or a finite non-negative factor.
struct PageLineHeight {
  enum class Kind : uint8_t { Unset, Length, Factor };
  Kind kind = Kind::Unset;
  Pt length;
  float factor = 0;
  bool operator==(const PageLineHeight&) const = default;
};

enum class FootnoteBorderStyle : uint8_t { None, Visible };

struct FootnoteAreaStyle {
  std::optional<Pt> border_top_width;  // never negative
  std::optional<Pt> padding_top;       // never negative
  std::optional<Pt> max_height;        // never negative
  std::optional<CssColor> border_top_color;
  std::optional<FootnoteBorderStyle> border_top_style;
  bool operator==(const FootnoteAreaStyle&) const = default;
};

enum class MarginBoxPosition : uint8_t {
  TopLeftCorner = 0,
  TopLeft = 1,
  TopCenter = 2,
  TopRight = 3,
  TopRightCorner = 4,
  BottomLeftCorner = 5,
  BottomLeft = 6,
  BottomCenter = 7,
  BottomRight = 8,
  BottomRightCorner = 9,
  LeftTop = 10,
  LeftMiddle = 11,
  LeftBottom = 12,
  RightTop = 13,
  RightMiddle = 14,
  RightBottom = 15,
};

// The position of a margin-box name (ASCII case-insensitive).
std::optional<MarginBoxPosition> margin_box_position(std::string_view name);

enum class RunningContentPosition : uint8_t { Start = 0, First = 1, Last = 2, FirstExcept = 3 };

struct MarginBoxContentItem {
  enum class Kind : uint8_t { LiteralText = 0, PageCounter = 1, PagesCounter = 2, RunningElement = 3, NamedString = 4 };
  Kind kind = Kind::LiteralText;
  std::string text;  // the literal text, or the element or string name
  RunningContentPosition position = RunningContentPosition::First;
  bool operator==(const MarginBoxContentItem&) const = default;
};

struct PageMarginBox {
  std::optional<MarginBoxPosition> position;
  std::optional<std::vector<MarginBoxContentItem>> content;
  std::optional<CssColor> color;
  std::optional<CssColor> background_color;
  std::optional<Pt> width;
  std::optional<std::string> font_family;
  std::optional<Pt> font_size;
  std::optional<uint16_t> font_weight;
  PageLineHeight line_height;
  bool operator==(const PageMarginBox&) const = default;
};

struct PageMarks {
  bool crop = false;
  bool cross = false;
  bool operator==(const PageMarks&) const = default;
};

enum class PageOrientation : uint8_t { Upright = 0, RotateLeft = 1, RotateRight = 2 };

// Every field starts unset.
struct PageStyle {
  std::optional<std::pair<Pt, Pt>> size;  // width, height
  std::optional<Pt> bleed;
  PageMarginSide margin_top, margin_right, margin_bottom, margin_left;
  std::optional<Pt> font_size;
  FootnoteAreaStyle footnote;
  std::vector<PageMarginBox> margin_boxes;  // at most one per position
  std::optional<std::string> font_family;
  std::optional<CssColor> color;
  std::optional<int32_t> counter_reset;
  std::optional<int32_t> counter_increment;
  PageLineHeight line_height;
  std::optional<CssColor> background_color;
  std::optional<uint16_t> font_weight;
  std::optional<PageMarks> marks;
  std::optional<PageOrientation> page_orientation;
  bool operator==(const PageStyle&) const = default;
};

// The five styles of one selector name, in pseudo-class order: all pages,
// first, left, right, blank.
using PageStyles = std::array<PageStyle, 5>;

struct NamedPageRules {
  std::string name;        // trimmed, case as written
  uint64_t name_hash = 0;  // 64-bit FNV-1a of the name; entries are told apart by it alone
  PageStyles styles;
};

struct PageRuleSet {
  PageStyles unnamed;
  std::vector<NamedPageRules> named;  // in order of first appearance
  // Name hash -> index into `named`, so that many page names stay linear.
  std::unordered_map<uint64_t, size_t> named_index;
};

// The @page rules of the sources that parse and whose media list matches.
// The prefer-print flag is forced, or else set when some sheet names the
// print type; without a page size every media list matches.
PageRuleSet page_setup_from_stylesheets(std::span<const StylesheetSource> sources, bool force_print,
                                        std::optional<std::pair<Pt, Pt>> page_size, diag::DebugLog* log);
// The same for the sheets parsed before (next_parsed_stylesheet over the
// sources), so that one parse serves both the page setup and the walk.
PageRuleSet page_setup_from_parsed(std::span<const ParsedStylesheet> sheets, bool force_print,
                                   std::optional<std::pair<Pt, Pt>> page_size, diag::DebugLog* log);

// Adds the @page rules of one sheet's rules (and of its matching @media
// blocks) to the set; `sheet_text` is the text the rules were parsed from.
void collect_page_rules(std::span<const CssRule> rules, std::string_view sheet_text, PageRuleSet& set, Pt page_width,
                        Pt page_height, bool prefer_print, diag::DebugLog* log);

std::vector<PageSelector> parse_page_selector_list(std::string_view prelude);
std::optional<PagePseudoClass> parse_page_pseudo_class(std::string_view text);
PageStyle& page_style_for_selector(PageRuleSet& set, const PageSelector& selector);

void apply_page_descriptor(const Declaration& declaration, PageStyle& style);
void apply_margin_box_descriptor(const Declaration& declaration, PageMarginBox& box);
void apply_footnote_descriptor(const Declaration& declaration, FootnoteAreaStyle& footnote);

// Each field the newer box sets replaces the older box's; the newer box's
// position wins when it has one.
PageMarginBox merge_margin_box_styles(const PageMarginBox& older, const PageMarginBox& newer);

// The "}" that closes the "{" at `open`, skipping strings and comments.
std::optional<size_t> find_matching_brace(std::string_view text, size_t open);

}  // namespace miraloten::css
