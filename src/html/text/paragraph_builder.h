// The text builders of the story compile: paragraphs and headings (with
// ::first-line and ::first-letter), preformatted text, the text of an li
// that is no list item and footnote call runs (the builders themselves are
// declared with the element walk in story.h), plus the paragraph
// construction and element text routines they share.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pt.h"
#include "css/syntax/element_info.h"
#include "html/walk/story.h"
#include "layout/text/paragraph.h"
#include "markup/dom.h"
#include "style/computed/computed_style.h"
#include "style/computed/style_context.h"
#include "style/computed/text_style.h"

namespace miraloten::html {

// --- paragraph construction ---

// A paragraph of `text` in `text_style`; its fractional line-height flag
// is set when a computed style's line height is off the CSS pixel grid.
layout::Paragraph styled_paragraph(std::string text, style::TextStyle text_style);

// The text style of an element with text-overflow clip when its overflow
// is visible.
style::TextStyle element_text_style(const style::ComputedStyle& style);

// Glyph coverage of `text` in `text_style` (and of "…" when the style ends
// overflowing lines with an ellipsis) into the story's glyph report.
void report_glyphs(const font::FontRegistry* fonts, font::GlyphReport* report, const style::TextStyle& text_style,
                   std::string_view text);

// The text a flattened element shows: descendants' text in order, hidden
// subtrees left out and br as U+2028. Empty when the element is hidden.
// `ancestors` runs down to and including the element; with a compile
// context its element records and style cache serve the walk.
std::string element_visible_text(const markup::DomNode& element, const style::StyleContext& styles,
                                 const style::ComputedStyle& style, std::vector<css::ElementInfo>& ancestors,
                                 const CompileContext* ctx = nullptr);

// The ::first-letter part of a text: leading white space and punctuation,
// the letter, then the punctuation that follows it. Empty when the text
// has no letter.
std::string_view first_letter_prefix(std::string_view text);

// A footnote call mark as one inline paragraph; raised calls are set at 0.8
// of `size` on the baseline.
LayoutItem make_call_run(std::string text, const style::ComputedStyle& style, Pt size, bool raise,
                         const std::shared_ptr<const font::FontRegistry>& fonts, font::GlyphReport* report);

}  // namespace miraloten::html
