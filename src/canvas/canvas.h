// The recording canvas: layout and painting draw here. It appends commands
// to the page being recorded, keeps a model of the graphics state so that
// redundant changes are not recorded, reorders z-indexed content through
// layer groups, numbers marked content, and can flatten transforms into
// path coordinates. A canvas belongs to one thread and never fails.
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "canvas/command.h"
#include "canvas/matrix.h"
#include "core/pt.h"

namespace miraloten::canvas {

// The state tracked for redundancy checks; saved and restored as a whole.
struct GraphicsState {
  std::optional<Matrix4> transform;  // present: flattening mode
  std::string font_name = "Helvetica";
  Pt line_width = Pt::from_points(1);
  Pt font_size = Pt::from_points(12);
  Color fill_color;
  Color stroke_color;
  BlendMode blend_mode = BlendMode::Normal;
  uint8_t line_cap = 0;
  uint8_t line_join = 0;
  uint8_t text_rendering_mode = 0;
};

struct Layer {
  int32_t z = 0;
  std::vector<Command> commands;
};

struct LayerGroup {
  std::vector<Layer> layers;
  std::vector<Command> prefix;
};

struct PagePresentation {
  Pt bleed;
  uint8_t orientation = 0;  // 0 upright, 1 and 2 the quarter turns
  bool crop_marks = false;
  bool cross_marks = false;
};

class Canvas {
 public:
  Canvas(Pt width, Pt height);

  // --- state and fields shared with box painting and block containers ---
  GraphicsState state;
  std::vector<Page> pages;
  std::vector<Command> commands;
  std::vector<GraphicsState> state_stack;
  std::vector<std::array<Pt, 4>> box_rect_stack;
  std::vector<LayerGroup> layer_groups;
  std::vector<std::array<Pt, 4>> clip_rect_stack;
  std::vector<std::array<Pt, 3>> perspective_stack;
  Size page_size;
  Size current_page_size;
  uint64_t scroll_suppress_right = 0;
  uint64_t scroll_suppress_bottom = 0;
  uint64_t scroll_suppress_top = 0;
  uint32_t next_mcid = 0;
  // Finished pages are held packed (canvas/packed.h) until they are written.
  bool pack_pages = false;
  // Called as each page is finished, with the page last in `pages`; it may
  // empty the pages it has taken (they stay, empty, in their places).
  std::function<void(Canvas&)> page_finished;
  // The room of a page already written, handed back by the consumer
  // (`recycle_page`): the next page records into it rather than into new
  // room, which the heap of a long document gives from anywhere in it.
  std::vector<Command> spare_commands;

  // Appends a command unconditionally (for the variants the canvas does not
  // track: strokes, dashes, glyph runs, artifacts, clipped images, ...).
  void record(Command c) { commands.push_back(std::move(c)); }
  // A command's own value is built in place in the list.
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Command> && std::is_constructible_v<Command, T &&>)
  void record(T&& c) {
    commands.emplace_back(std::forward<T>(c));
  }
  // The id for the next tagged element; saturates at 4294967295.
  uint32_t allocate_mcid();
  // A finished page that its consumer has written and lets go: emptied, its
  // commands' room kept as `spare_commands` when larger than the spare held.
  void recycle_page(Page& page);

  // --- one command each, unconditionally ---
  void close_path() { record(cmd::ClosePath{}); }
  void fill() { record(cmd::Fill{}); }
  void fill_even_odd() { record(cmd::FillEvenOdd{}); }
  void end_tag() { record(cmd::EndTag{}); }
  void clip_path(bool evenodd) { record(cmd::ClipPath{evenodd}); }
  void shading_fill(Shading shading) { record(cmd::ShadingFill{std::move(shading)}); }
  void apply_backdrop_filter(Pt x, Pt y, Pt width, Pt height, Pt radius, PaintFilterSpec filter);
  void draw_image(Pt x, Pt y, Pt width, Pt height, std::string_view resource_id, bool interpolate);
  void define_form(std::string resource_id, Pt width, Pt height, std::vector<Command> form_commands);
  void define_isolated_form(std::string resource_id, Pt width, Pt height, std::vector<Command> form_commands);
  void draw_form(Pt x, Pt y, Pt width, Pt height, std::string_view resource_id);
  void draw_masked_form(Pt x, Pt y, Pt width, Pt height, std::string_view resource_id,
                        std::vector<CompiledMaskLayer> layers);
  void meta(std::string_view key, std::string_view value);
  void meta_owned(std::string_view key, std::string value);

  // --- state changes that skip redundant values ---
  void set_font_name(std::string_view name);
  void set_font_size(Pt size);
  void set_line_width(Pt width);
  void set_line_cap(uint8_t cap);
  void set_line_join(uint8_t join);
  void set_text_rendering_mode(uint8_t mode);
  void set_blend_mode(BlendMode mode);
  void set_fill_color(Color color);
  void set_stroke_color(Color color);

  // Clamped to [0, 1] and always recorded.
  void set_opacity(float fill, float stroke);
  void save_state();
  // No-op on an empty stack; re-records font name, size and rendering mode
  // when the restored values differ from the current ones.
  void restore_state();

  // --- transforms: recorded, or folded into the matrix in flattening mode ---
  void translate(Pt tx, Pt ty);
  void scale(float sx, float sy);
  void rotate(float radians);
  void concat_matrix(float a, float b, float c, float d, Pt e, Pt f);
  void css_transform_origin(Pt x, Pt y, bool inverse);
  // Enters flattening mode, or combines m into the current matrix (T x m).
  void combine_transform(const Matrix4& m);

  // --- paths and rectangles, mapped through the matrix in flattening mode ---
  void move_to(Pt x, Pt y);
  void line_to(Pt x, Pt y);
  void curve_to(Pt x1, Pt y1, Pt x2, Pt y2, Pt x, Pt y);
  void clip_rect(Pt x, Pt y, Pt width, Pt height);
  void draw_rect(Pt x, Pt y, Pt width, Pt height);

  // --- tagging ---
  void begin_tag(std::string_view role, std::optional<std::string> alt, std::optional<std::string> scope,
                 std::optional<uint32_t> table_id, std::optional<uint16_t> col_index, bool group_only);

  // --- synthetic text styles ---
  void draw_string_bold(Pt x, Pt y, std::string text, Pt stroke_width);
  void draw_string_oblique(Pt x, Pt y, std::string text, float shear);
  void draw_string_bold_oblique(Pt x, Pt y, std::string text, Pt stroke_width, float shear);

  // --- markers ---
  void set_page_size(Pt width, Pt height);
  void set_page_presentation(const PagePresentation& p);
  void mark_bbox(Pt x, Pt y, Pt width, Pt height);
  void mark_scrollable_top(Pt top);
  void mark_scrollable_right(Pt right);
  void mark_scrollable_bottom(Pt bottom);

  // --- layer groups and pages ---
  void push_layer_group();
  // Moves the commands recorded since `start` into a layer of the top group
  // (form definitions stay in the page so they precede their use).
  void capture_layer_since(size_t start, int32_t z);
  // The top group's prefix becomes a copy of the commands since `start`.
  void snapshot_group_tail(size_t start);
  // The outermost group sorts its layers by z (stable) into the page; a
  // nested group hands them, wrapped in its prefix, to its parent.
  void pop_layer_group();
  // Closes the top group into the page, sorted, even when others stay open.
  void flush_layer_group();
  void show_page();
  void reset_page(Pt width, Pt height);
  // Ends the current page when it holds anything or no page exists yet;
  // open layer groups are flushed first so no drawn content is lost.
  Document finish() &&;
  // The pages finished so far; the current page is dropped.
  Document take_document() &&;

 private:
  void reset_graphics();
  void begin_synthetic_bold(Pt stroke_width);
  std::pair<Pt, Pt> map(Pt x, Pt y) const;
  void rect_as_path(Pt x, Pt y, Pt width, Pt height);
};

}  // namespace miraloten::canvas
