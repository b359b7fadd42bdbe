// The layout step: opacity, blending and isolation, then display, position,
// flex, grid, alignment, columns, containers and the other layout fields.
#include "style/cascade/apply_steps.h"

#include <cmath>

namespace miraloten::style::apply_steps {

// Copies the layout-related slots that one cascaded block sets from c.sp into the computed style
// c.s; a slot the block leaves out keeps what the style already holds. Inherit reads the parent's
// style, and display's revert reads c.in. Texts that cannot yet be turned into a value go to
// s.pending, and a later concrete value for the same property clears them. Grouped fields sit
// behind copy-on-write groups and are written through edit(). Insets and overflow map logical
// sides with s.writing_mode, and insets with s.direction too, so both must be settled before this
// step runs.
void step_layout(Ctx& c) {
  ComputedStyle& s = c.s;
  const ComputedStyle& p = c.parent;
  const css::EffectSlots* e = c.sp.effects.get();
  if (e) {
    // A will-change that names something other than the backdrop kind still writes here, turning
    // off a flag set by an earlier block.
    if (e->will_change != css::kWillChangeNotSet) s.will_change_backdrop_root = e->will_change == css::kWillChangeBackdrop;
    if (e->mix_blend_mode != css::kAbsentCode) s.mix_blend_mode = css::BlendMode(e->mix_blend_mode);
    // Inherit gives true only under an isolated parent; codes other than isolate and inherit give
    // false.
    if (e->isolation != css::kAbsentCode)
      s.isolation = e->isolation == css::kIsolationIsolate ||
                    (e->isolation == css::kIsolationInherit && p.isolation);
    // A parsed opacity wins over a pending text in the same block. A pending text alone leaves
    // s.opacity at its earlier value until the text is resolved.
    if (e->opacity) {
      switch (e->opacity->kind) {
        case css::OpacityKind::Value:
          // NaN is tested first because its comparisons are all false, so std::clamp would hand it
          // back unchanged. Thus 1.5 becomes 1, -0.2 becomes 0 and NaN becomes 0.
          s.opacity = std::isnan(e->opacity->value) ? 0.0f : std::clamp(e->opacity->value, 0.0f, 1.0f);
          break;
        case css::OpacityKind::Inherit: s.opacity = p.opacity; break;
        case css::OpacityKind::Initial: s.opacity = 1; break;
      }
      // The read comes before edit() so that a style with no pending opacity does not detach its
      // shared group for nothing. The same pattern recurs below.
      if (s.pending->opacity) s.pending.edit().opacity.reset();
    } else if (e->opacity_pending) {
      s.pending.edit().opacity = e->opacity_pending;
    }
  }
  // The flag is taken from the block only when it carries no mask images; with images present this
  // step leaves it alone.
  if (const css::MaskSlots* m = c.sp.mask.get(); m && m->present && !m->images) s.mask_backdrop_root = *m->present;
  if (const css::ColumnSlots* col = c.sp.columns.get()) {
    if (col->container_names) {
      LayoutGroup& l = s.layout.edit();
      switch (col->container_names->kind) {
        case css::ContainerNamesKind::Names: l.container_name = col->container_names->names; break;
        case css::ContainerNamesKind::Inherit: l.container_name = p.layout->container_name; break;
        case css::ContainerNamesKind::Initial: l.container_name.clear(); break;
      }
    }
    if (col->container_type) {
      LayoutGroup& l = s.layout.edit();
      if (*col->container_type == css::ContainerType::Inherit) l.container_type = p.layout->container_type;
      else if (*col->container_type == css::ContainerType::Initial) l.container_type = css::ContainerType::Normal;
      else l.container_type = *col->container_type;
    }
  }
  // The shape and its reference box are a pair and each branch writes both, so a box from an
  // earlier block never stays behind with a new shape. The keyword is read with std::get only
  // after shape() has returned null.
  if (e && e->clip_path) {
    PaintGroup& pg = s.paint.edit();
    const css::ClipPathValue& v = *e->clip_path;
    if (const css::BasicShape* shape = v.shape()) {
      pg.clip_path = *shape;
      pg.clip_path_box = v.reference_box;
    } else if (std::get<css::ClipPathKeyword>(v.value) == css::ClipPathKeyword::Inherit) {
      pg.clip_path = p.paint->clip_path;
      pg.clip_path_box = p.paint->clip_path_box;
    } else if (v.reference_box != css::GeometryBox::BorderBox &&
               std::get<css::ClipPathKeyword>(v.value) == css::ClipPathKeyword::None) {
      pg.clip_path.reset();  // a lone geometry box
      pg.clip_path_box = v.reference_box;
    } else {
      // Remaining cases, such as none with the border box, go back to no shape on the border box.
      pg.clip_path.reset();
      pg.clip_path_box = css::GeometryBox::BorderBox;
    }
    // clip_path_inset mirrors clip_path exactly when the shape is an inset. It is worked out after
    // all the branches so that an inherited inset is mirrored too and a change to another shape
    // clears it.
    if (pg.clip_path && std::holds_alternative<css::shape::Inset>(*pg.clip_path)) pg.clip_path_inset = pg.clip_path;
    else pg.clip_path_inset.reset();
  }
  if (e && e->clip) {
    PaintGroup& pg = s.paint.edit();
    switch (e->clip->kind) {
      case css::ClipKind::Rect: pg.clip = *e->clip; break;
      case css::ClipKind::Inherit: pg.clip = p.paint->clip; break;
      default: pg.clip.reset(); break;
    }
  }
  const css::TextSlots* t = c.sp.text.get();
  if (t) {
    if (t->white_space != css::kAbsentCode) {
      const uint8_t code = t->white_space;
      // Codes below kWhiteSpaceInherit are stored as they are. From there up, kWhiteSpaceInitial
      // gives 0 and any other code takes the parent's value.
      s.white_space = code < css::kWhiteSpaceInherit ? code : code == css::kWhiteSpaceInitial ? 0 : p.white_space;
      if (s.pending->white_space) s.pending.edit().white_space.reset();
    } else if (t->white_space_pending) {
      s.pending.edit().white_space = t->white_space_pending;
    }
  }
  const css::BoxSlots* b = c.sp.box.get();
  if (b) {
    if (b->display) {
      if (const css::DisplayValue* d = std::get_if<css::DisplayValue>(&*b->display)) {
        s.display = *d;
      } else {
        switch (std::get<css::DisplayMarker>(*b->display)) {
          case css::DisplayMarker::Inherit: s.display = p.display; break;
          case css::DisplayMarker::Initial: s.display = css::DisplayValue::Inline; break;
          // Revert takes the display supplied with the inputs, not the parent's and not inline.
          case css::DisplayMarker::Revert: s.display = c.in.ua_display; break;
        }
      }
    }
    if (b->visibility) {
      if (*b->visibility == css::Visibility::Inherit) s.visibility = p.visibility;
      else if (*b->visibility == css::Visibility::Initial) s.visibility = css::Visibility::Visible;
      else s.visibility = *b->visibility;
    }
    if (b->position) {
      s.position = b->position->kind;
      if (b->position->running_name) s.running_name = b->position->running_name;
    }
  }
  if (const css::ColumnSlots* col = c.sp.columns.get(); col) (void)col;
  if (const css::FragmentationSlots* f = c.sp.fragmentation.get()) (void)f;
  if (const css::ContentSlots* cs = c.sp.content.get(); cs && cs->string_set) {
    LayoutGroup& l = s.layout.edit();
    switch (cs->string_set->kind) {
      case css::StringSetKind::Entries: l.string_set = cs->string_set->entries; break;
      case css::StringSetKind::Inherit: l.string_set = p.layout->string_set; break;
      case css::StringSetKind::None: l.string_set.clear(); break;
    }
  }
  if (b && b->float_) s.float_ = *b->float_;
  if (const css::FragmentationSlots* f = c.sp.fragmentation.get()) {
    if (f->footnote_policy) {
      const auto v = *f->footnote_policy;
      // Inherit and Initial are resolved here, so those two markers do not reach the computed
      // field from this step.
      s.footnote_policy = v == css::FootnotePolicy::Inherit ? p.footnote_policy
                          : v == css::FootnotePolicy::Initial ? css::FootnotePolicy::Auto : v;
    }
    if (f->footnote_display) {
      const auto v = *f->footnote_display;
      s.footnote_display = v == css::FootnoteDisplay::Inherit ? p.footnote_display
                           : v == css::FootnoteDisplay::Initial ? css::FootnoteDisplay::Block : v;
    }
  }
  if (b && b->clear) s.clear = *b->clear;
  if (b && b->z_index) {
    // The number and the auto flag move together: auto stores 0 with the flag set, which is how it
    // differs from an explicit 0. Inherit must copy both for the same reason.
    switch (b->z_index->kind) {
      case css::ZIndexKind::Auto: s.z_index = 0, s.z_index_auto = true; break;
      case css::ZIndexKind::Integer: s.z_index = b->z_index->value, s.z_index_auto = false; break;
      case css::ZIndexKind::Inherit: s.z_index = p.z_index, s.z_index_auto = p.z_index_auto; break;
    }
  }
  if (const css::TransformSlots* tr = c.sp.transform.get(); tr && tr->perspective) {
    // None leaves v empty, which stands for no perspective.
    std::optional<LengthValue> v;
    switch (tr->perspective->kind) {
      case css::PerspectiveKind::Length: v = tr->perspective->length; break;
      case css::PerspectiveKind::Inherit: v = p.paint->perspective; break;
      case css::PerspectiveKind::None: break;
    }
    // Comparing first avoids detaching the shared paint group when nothing changes, as with none
    // on a style that has no perspective.
    if (v != s.paint->perspective) s.paint.edit().perspective = v;
  }
  if (b && b->box_sizing) s.box_sizing = *b->box_sizing;
  // Insets: physical, logical, then pending texts.
  LengthValue BoxGroup::*const kInset[4] = {&BoxGroup::inset_left, &BoxGroup::inset_top, &BoxGroup::inset_right,
                                           &BoxGroup::inset_bottom};  // by side number
  PendingText PendingTexts::*const kInsetPending[4] = {
      &PendingTexts::inset_left, &PendingTexts::inset_top, &PendingTexts::inset_right, &PendingTexts::inset_bottom};
  // Writes one side and drops its pending text, which the new length replaces. Inherit reads the
  // same physical side of the parent, even for a logical inset, because the side was already
  // mapped with this style's writing mode.
  auto assign_inset = [&](int side, const css::CompactLength& v) {
    apply_length(s.box.edit().*kInset[side], v, (*p.box).*kInset[side], kAuto);
    if ((*s.pending).*kInsetPending[side]) s.pending.edit().*kInsetPending[side] = std::nullopt;
  };
  // Slots are stored top, right, bottom, left, so slot 0 goes to side 1 and slot 3 (left) goes to
  // side 0.
  static constexpr int kSideOfSlot[4] = {1, 2, 3, 0};  // top, right, bottom, left
  const css::SideGroup* inset = c.sp.inset.get();
  const css::SideGroup* inset_logical = c.sp.inset_logical.get();
  if (inset)
    for (int i : {3, 0, 1, 2})  // left, top, right, bottom
      if (const css::CompactLength* l = inset->sides[i].stored_length()) assign_inset(kSideOfSlot[i], *l);
  // Logical lengths are applied after the physical ones, so where both name the same side the
  // logical one stays.
  if (inset_logical)
    for (int i = 0; i < 4; ++i)
      if (const css::CompactLength* l = inset_logical->sides[i].stored_length())
        assign_inset(physical_side(i, s.writing_mode, s.direction), *l);
  // Pending texts are stored after all lengths, since assign_inset clears the text of the side it
  // writes and would otherwise erase them. The side's length field keeps its earlier value
  // meanwhile.
  if (inset_logical)
    for (int i = 0; i < 4; ++i)
      if (const css::PendingVarLength* pv = inset_logical->sides[i].pending())
        s.pending.edit().*kInsetPending[physical_side(i, s.writing_mode, s.direction)] = pv->text;
  // Among the texts the physical ones come last, so on a shared side the physical text is the one
  // kept.
  if (inset)
    for (int i : {3, 0, 1, 2})
      if (const css::PendingVarLength* pv = inset->sides[i].pending())
        s.pending.edit().*kInsetPending[kSideOfSlot[i]] = pv->text;
  // Flex and alignment.
  if (const css::FlexSlots* f = c.sp.flex.get()) {
    LayoutGroup& l = s.layout.edit();
    if (f->direction) l.flex_direction = *f->direction;
    if (f->wrap) l.flex_wrap = *f->wrap;
    if (const css::CompactLength* bl = f->basis.stored_length()) {
      apply_length(l.flex_basis, *bl, p.layout->flex_basis, kAuto);
      if (s.pending->flex_basis) s.pending.edit().flex_basis.reset();
    }
    // This must follow the stored-length case, which clears the same pending entry.
    if (const css::PendingVarLength* pv = f->basis.pending()) s.pending.edit().flex_basis = pv->text;
    if (f->order) l.order = *f->order;
  }
  const css::AlignmentSlots* al = c.sp.alignment.get();
  if (al) {
    LayoutGroup& l = s.layout.edit();
    if (al->justify_content) l.justify_content = *al->justify_content;
    if (al->align_items) l.align_items = *al->align_items;
    if (al->align_self) l.align_self = *al->align_self;
    if (al->justify_items) l.justify_items = *al->justify_items;
    if (al->justify_self) l.justify_self = *al->justify_self;
    if (al->align_content) l.align_content = *al->align_content;
  }
  // Multi-column.
  if (const css::ColumnSlots* col = c.sp.columns.get()) {
    LayoutGroup& l = s.layout.edit();
    if (col->count) {
      // The count is kept within 1 to kMaxColumnCount, so 0 is stored as 1. This holds for auto as
      // well, so readers need column_count_auto to tell whether the number applies.
      l.column_count = std::clamp<uint64_t>(col->count->count, 1, css::kMaxColumnCount);
      l.column_count_auto = col->count->is_auto;
    }
    if (col->width) apply_length(l.column_width, *col->width, p.layout->column_width, kAuto);
    if (col->fill) l.column_fill = *col->fill;
    if (col->span) l.column_span = *col->span == css::ColumnSpan::Inherit ? p.layout->column_span : *col->span;
    // The initial width is 2250 thousandths of a point, that is 2.25pt.
    if (col->rule_width)
      apply_length(l.column_rule_width, *col->rule_width, p.layout->column_rule_width,
                   LengthValue::absolute(Pt::from_milli(2250)));
    if (col->rule_style) {
      // Style codes from 8 up are stored as Solid with the visible flag off, so the style field
      // alone does not tell whether a rule is drawn.
      const bool visible = uint8_t(*col->rule_style) < 8;
      l.column_rule_style = visible ? *col->rule_style : css::BorderStyle::Solid;
      l.column_rule_visible = visible;
    }
    if (col->rule_color) {
      const css::LineColor& lc = *col->rule_color;
      switch (lc.kind) {
        case css::LineColorKind::Rgb: l.column_rule_color = Rgb{lc.r, lc.g, lc.b}; break;
        // The alpha is blended against white, as the computed colour has no alpha: black at 0.25
        // becomes 0.75 in each channel.
        case css::LineColorKind::Rgba: l.column_rule_color = flatten(lc.r, lc.g, lc.b, lc.alpha); break;
        case css::LineColorKind::Inherit:
          // A parent without a rule colour of its own passes on its text colour, not the text
          // colour of this style.
          l.column_rule_color = p.layout->column_rule_color ? p.layout->column_rule_color : p.color;
          break;
        default: l.column_rule_color.reset(); break;
      }
    }
  }
  // Gaps.
  if (al) {
    // Row and column gaps share this routine: a stored length replaces the field and clears the
    // pending text, while a pending text is recorded and leaves the field alone.
    auto gap = [&](const css::LengthSlot& slot, LengthValue LayoutGroup::*field,
                   PendingText PendingTexts::*pending) {
      if (const css::CompactLength* l = slot.stored_length()) {
        apply_length(s.layout.edit().*field, *l, (*p.layout).*field, kZero);
        if ((*s.pending).*pending) s.pending.edit().*pending = std::nullopt;
      }
      if (const css::PendingVarLength* pv = slot.pending()) s.pending.edit().*pending = pv->text;
    };
    gap(al->row_gap, &LayoutGroup::row_gap, &PendingTexts::row_gap);
    gap(al->column_gap, &LayoutGroup::gap, &PendingTexts::gap);
    // The flag follows the column-gap slot, so a block that does not set the slot keeps the
    // earlier flag.
    if (!al->column_gap.empty()) s.layout.edit().column_gap_normal = al->column_gap_normal;
  }
  // Grid.
  if (const css::GridSlots* g = c.sp.grid.get()) {
    LayoutGroup& l = s.layout.edit();
    // Columns and rows share this routine, each passing its own fields by reference. An absent
    // template changes nothing.
    auto axis = [&](const std::optional<css::GridAxisTemplate>& t, std::optional<uint64_t>& count,
                    css::TrackList& tracks, bool& subgrid, PendingText PendingTexts::*pending,
                    css::LineNames& names, std::optional<css::AutoRepeat>& repeat) {
      if (!t) return;
      // A pending template records just its text and returns, leaving the earlier tracks, names
      // and repeat in place.
      if (t->pending) {
        s.pending.edit().*pending = t->pending;
        return;
      }
      // A track_count of 0 means no count. A non-empty track list then overrides it with its own
      // size: 4 with an empty list gives 4, while a list of 3 tracks gives 3 whatever track_count
      // says.
      count = t->track_count ? std::optional<uint64_t>(t->track_count) : std::nullopt;
      tracks = t->tracks;
      if (!tracks.empty()) count = tracks.size();
      subgrid = t->subgrid;
      if ((*s.pending).*pending) s.pending.edit().*pending = std::nullopt;
      names = t->line_names;
      repeat = t->auto_repeat;
    };
    axis(g->columns, l.grid_columns, l.grid_template_columns, l.grid_template_columns_subgrid,
         &PendingTexts::grid_template_columns, l.grid_column_line_names, l.grid_column_auto_repeat);
    axis(g->rows, l.grid_rows, l.grid_template_rows, l.grid_template_rows_subgrid, &PendingTexts::grid_template_rows,
         l.grid_row_line_names, l.grid_row_auto_repeat);
    if (g->auto_columns) l.grid_auto_columns = *g->auto_columns;
    if (g->auto_rows) l.grid_auto_rows = *g->auto_rows;
    if (g->auto_flow) l.grid_auto_flow = *g->auto_flow;
    if (g->areas) l.grid_template_areas = *g->areas;
    if (g->column_start) l.grid_column_start_line = *g->column_start;
    if (g->column_end) l.grid_column_end_line = *g->column_end;
    if (g->row_start) l.grid_row_start_line = *g->row_start;
    if (g->row_end) l.grid_row_end_line = *g->row_end;
    if (g->area_name) {
      // The name auto is stored as no area name.
      if (*g->area_name == "auto") l.grid_area_name.reset();
      else l.grid_area_name = *g->area_name;
    }
    // The numeric start is rewritten whenever the start line is, so an old number cannot outlive
    // its line. A number of 0 becomes an empty optional.
    if (g->column_start) l.grid_column_start = g->column_start_number ? std::optional<uint64_t>(g->column_start_number) : std::nullopt;
    if (g->row_start) l.grid_row_start = g->row_start_number ? std::optional<uint64_t>(g->row_start_number) : std::nullopt;
  }
  if (const css::FlexSlots* f = c.sp.flex.get()) {
    // NaN needs its own test because NaN < 0 is false. Both NaN and -1 give 0.
    auto non_negative = [](float v) { return std::isnan(v) || v < 0 ? 0.0f : v; };
    if (f->grow) s.layout.edit().flex_grow = non_negative(*f->grow);
    if (f->shrink) s.layout.edit().flex_shrink = non_negative(*f->shrink);
  }
  // Overflow and replaced content.
  if (b) {
    // With horizontal text the inline axis is x and the block axis is y; otherwise they swap. The
    // logical values are written after the physical ones and so win on a shared axis.
    const bool horizontal = s.writing_mode == kHorizontalTb;
    bool any = false;
    if (b->overflow_x) s.overflow_x = *b->overflow_x, any = true;
    if (b->overflow_y) s.overflow_y = *b->overflow_y, any = true;
    if (b->overflow_inline) (horizontal ? s.overflow_x : s.overflow_y) = *b->overflow_inline, any = true;
    if (b->overflow_block) (horizontal ? s.overflow_y : s.overflow_x) = *b->overflow_block, any = true;
    // Recomputed from both axes, including one this block did not set, so the combined value stays
    // in step after a change to a single axis.
    if (any) s.overflow = combined_overflow(s.overflow_x, s.overflow_y);
    if (b->overflow_clip_margin) apply_length(s.overflow_clip_margin, *b->overflow_clip_margin, p.overflow_clip_margin, kZero);
    if (b->scrollbar_gutter) s.scrollbar_gutter = *b->scrollbar_gutter;
  }
  if (const css::FragmentationSlots* f = c.sp.fragmentation.get(); f && f->line_clamp)
    s.line_clamp = f->line_clamp->none() ? std::nullopt : std::optional<uint64_t>(f->line_clamp->lines);
  if (const css::ImageSlots* im = c.sp.images.get()) {
    if (im->object_fit) {
      // The slot holds either a value or a wide marker; a marker other than Inherit gives Fill.
      if (const css::ObjectFit* v = std::get_if<css::ObjectFit>(&*im->object_fit)) s.object_fit = *v;
      else if (std::get<css::WideMarker>(*im->object_fit) == css::WideMarker::Inherit) s.object_fit = p.object_fit;
      else s.object_fit = css::ObjectFit::Fill;
    }
    if (im->image_rendering) {
      const auto v = *im->image_rendering;
      s.image_rendering = v == css::ImageRendering::Inherit ? p.image_rendering
                          : v == css::ImageRendering::Initial ? css::ImageRendering::Auto : v;
    }
    // For a marker other than Inherit the position comes from a default-constructed ComputedStyle,
    // so the initial value is defined in one place.
    if (im->object_position) {
      if (const css::LayerPosition* v = std::get_if<css::LayerPosition>(&*im->object_position)) s.object_position = *v;
      else if (std::get<css::WideMarker>(*im->object_position) == css::WideMarker::Inherit)
        s.object_position = p.object_position;
      else s.object_position = ComputedStyle{}.object_position;
    }
  }
}

}  // namespace miraloten::style::apply_steps
