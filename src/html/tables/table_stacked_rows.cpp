/*
 * Lays a table-like element out as one vertical stack instead of a grid. stacked_rows_box sorts
 * the children by display into five lists (top captions, header, body, footer, bottom captions)
 * and hands them joined to stacked_table_box, which builds the element's own box around them. Rows
 * pass through compile_table_row_box, which picks the cells, and build_flex_table_row, which
 * compiles them. Column flags fill up in document order, so a collapsed column affects only rows
 * compiled after it. env.ancestors works as a stack, with each push popped again.
 */
#include "html/tables/table_compile_parts.h"

namespace miraloten::html {

using namespace table_parts;

namespace {

layout::FlowableBox stack(std::vector<layout::FlowableBox> kids, const style::ComputedStyle& s,
                          std::optional<std::string> role) {
  auto box = std::make_unique<layout::ContainerFlowable>(std::move(kids), s.font_size, s.root_font_size);
  box->visible = s.visibility == css::Visibility::Visible;
  if (role) box->set_structure_role(*role);
  return box;
}

// The box of stacked rows or plain content: the element's own box with its
// background, borders and padding, as wide as its content needs (up to the
// space it is given); a given height is the least the box takes.
layout::FlowableBox stacked_table_box(std::vector<layout::FlowableBox> kids, const style::ComputedStyle& style) {
  style::ComputedStyle copy = style;
  style::BoxGroup& box = copy.box.edit();
  const auto auto_like = [](const css::LengthValue& v) {
    return v.kind() == css::LengthKind::Auto || v.kind() == css::LengthKind::Inherit ||
           v.kind() == css::LengthKind::Initial;
  };
  if (auto_like(box.width)) {
    // As wide as the widest child asks, never past the room given.
    std::optional<Pt> widest;
    bool all = true;
    for (const auto& k : kids) {
      // Out-of-flow children do not count towards the width, while one in-flow child without an
      // intrinsic width rules out using the maximum.
      if (k->is_out_of_flow()) continue;
      const std::optional<Pt> w = k->intrinsic_width();
      all = all && w.has_value();
      if (w) widest = std::max(widest.value_or(Pt()), *w);
    }
    // Children of 80 and 120 pt give a width of 120 pt capped at 100%. This overwrites max_width,
    // so a max_width that was set leads to fit-content instead and stays.
    if (all && widest && auto_like(box.max_width)) {
      box.width = css::LengthValue::absolute(*widest);
      box.max_width = css::LengthValue::percent(1.0f);
    } else {
      box.width = css::LengthValue::keyword(css::LengthKind::FitContent);
    }
  }
  // The height turns into a minimum so that content can grow the box. A height of 100 pt with a
  // max of 60 and a min of 80 becomes min(100, 60) = 60, then max(60, 80) = 80. Unless both are
  // absolute, a given min_height stands.
  if (is_length_set(box.height)) {
    css::LengthValue h = box.height;
    if (h.kind() == css::LengthKind::Absolute && box.max_height.kind() == css::LengthKind::Absolute)
      h = css::LengthValue::absolute(std::min(h.absolute_pt(), box.max_height.absolute_pt()));
    if (auto_like(box.min_height)) {
      box.min_height = h;
    } else if (h.kind() == css::LengthKind::Absolute && box.min_height.kind() == css::LengthKind::Absolute) {
      box.min_height = css::LengthValue::absolute(std::max(h.absolute_pt(), box.min_height.absolute_pt()));
    }
    box.height = css::LengthValue::keyword(css::LengthKind::Auto);
  }
  std::vector<LayoutItem> items;
  items.reserve(kids.size());
  for (auto& k : kids) items.push_back(LayoutItem::block(std::move(k)));
  return make_figure_wrapper(std::move(items), copy, "Table", {});
}

}  // namespace

layout::FlowableBox build_flex_table_row(
    const std::vector<std::pair<const markup::DomNode*, style::ComputedStyle>>& cells,
    const style::ComputedStyle& row_style, TableCompileEnv& env, const std::vector<bool>& collapsed_columns) {
  // Until flexible rows exist, the cells of a row stack in order.
  std::vector<layout::FlowableBox> kids;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i < collapsed_columns.size() && collapsed_columns[i]) continue;
    const auto& [node, cs] = cells[i];
    std::vector<layout::FlowableBox> items;
    if (env.compile_cell_content) {
      // The cell is on the ancestor stack only while its content compiles, so the next cell does
      // not see it as a parent.
      env.ancestors.push_back(env.info_of(*node));
      items = group_inline_runs(env.compile_cell_content(*node, cs));
      env.ancestors.pop_back();
    }
    // A lone flowable needs no container. An empty cell still gets one, so the row comes back null
    // only when it has no cells or all are collapsed.
    if (items.size() == 1) {
      kids.push_back(std::move(items.front()));
    } else {
      auto box = std::make_unique<layout::ContainerFlowable>(std::move(items), cs.font_size, cs.root_font_size);
      box->visible = cs.visibility == css::Visibility::Visible;
      kids.push_back(std::move(box));
    }
  }
  if (kids.empty()) return nullptr;
  return stack(std::move(kids), row_style, "TR");
}

// Takes the row's element children as cells whatever their display, except none; text nodes are
// left out.
layout::FlowableBox compile_table_row_box(const markup::DomNode& row, const style::ComputedStyle& style,
                                          TableCompileEnv& env, const std::vector<bool>& collapsed_columns) {
  std::vector<std::pair<const markup::DomNode*, style::ComputedStyle>> cells;
  env.ancestors.push_back(env.info_of(row));
  for (const auto& c : row.child_nodes()) {
    if (!c->is_element()) continue;
    const walk::SharedComputedStyle cs = walk::element_style(&env.ctx, env.styles, *c, env.info_of(*c), style, env.ancestors);
    if (cs->display != DisplayValue::None) cells.emplace_back(c.get(), *cs);
  }
  env.ancestors.pop_back();
  return build_flex_table_row(cells, style, env, collapsed_columns);
}

namespace table_parts {

// A box without table parts: its rows stack.
[[gnu::noinline]] std::vector<LayoutItem> stacked_rows_box(const markup::DomNode& element,
                                                           const style::ComputedStyle& style, TableCompileEnv& env,
                                                           std::vector<LayoutItem> before,
                                                           std::vector<LayoutItem> after,
                                                           std::vector<layout::FlowableBox>& top,
                                                           std::vector<layout::FlowableBox>& bottom) {
  std::vector<LayoutItem> out;
  auto child_style = [&](const markup::DomNode& c, const style::ComputedStyle& parent) {
    return *walk::element_style(&env.ctx, env.styles, c, env.info_of(c), parent, env.ancestors);
  };
  auto emit = [&](layout::FlowableBox box) { emit_table_box(out, style, std::move(box)); };
  // Rows stack: captions, header, body and footer rows in order.
  std::vector<bool> collapsed;
  std::vector<layout::FlowableBox> head, body_list, foot;
  // Content from before opens the body list, so it ends up below the top captions and header rows
  // even though it comes first.
  for (auto& f : group_inline_runs(std::move(before))) body_list.push_back(std::move(f));
  std::vector<std::pair<const markup::DomNode*, style::ComputedStyle>> run;
  // Loose cells that follow one another form one row without an element of its own, styled by the
  // table. The run is cleared even when the row comes back null, or its cells would return in the
  // next row.
  auto flush = [&] {
    if (run.empty()) return;
    if (auto row = build_flex_table_row(run, style, env, collapsed)) body_list.push_back(std::move(row));
    run.clear();
  };
  top.clear();
  bottom.clear();
  // Looks ahead because a single table part decides how the whole content is read. The range test
  // relies on the order of the DisplayValue enumerators.
  bool table_children = false;
  for (const auto& c : element.child_nodes()) {
    if (!c->is_element()) continue;
    const DisplayValue d = child_style(*c, style).display;
    table_children = table_children || (d >= DisplayValue::TableRowGroup && d <= DisplayValue::TableCaption);
  }
  if (!table_children) {
    // Plain content only: it stacks whole, text included.
    if (env.compile_children)
      for (auto& f : group_inline_runs(env.compile_children(element, style))) body_list.push_back(std::move(f));
  }
  for (const auto& c : element.child_nodes()) {
    // Plain content was compiled whole above; going on would add it twice.
    if (!table_children) break;
    if (!c->is_element()) continue;
    style::ComputedStyle cs = child_style(*c, style);
    if (cs.display == DisplayValue::TableCell) {
      run.emplace_back(c.get(), std::move(cs));
      continue;
    }
    // Skipped before the flush, so an element with display none between two cells does not split
    // their row.
    if (cs.display == DisplayValue::None) continue;
    // Closes the pending row first, so it keeps its place ahead of this child and uses the column
    // flags known so far.
    flush();
    switch (cs.display) {
      case DisplayValue::TableRow:
        if (cs.visibility != css::Visibility::Collapse)
          if (auto row = compile_table_row_box(*c, cs, env, collapsed)) body_list.push_back(std::move(row));
        walk::release_element_records(env.ctx, *c);  // the row is compiled
        break;
      case DisplayValue::TableCaption: {
        auto cap = compile_table_caption(*c, cs, env);
        (cs.caption_side == css::CaptionSide::Bottom ? bottom : top).push_back(std::move(cap));
        break;
      }
      case DisplayValue::TableColumn:
        collapsed.push_back(cs.visibility == css::Visibility::Collapse);
        break;
      case DisplayValue::TableColumnGroup:
        collapsed.push_back(cs.visibility == css::Visibility::Collapse);
        break;
      case DisplayValue::TableRowGroup:
      case DisplayValue::TableHeaderGroup:
      case DisplayValue::TableFooterGroup: {
        std::vector<layout::FlowableBox> group_rows;
        env.ancestors.push_back(env.info_of(*c));
        for (const auto& r : c->child_nodes()) {
          if (!r->is_element()) continue;
          const style::ComputedStyle rs = child_style(*r, cs);
          if (rs.display != DisplayValue::TableRow) continue;
          // A collapsed group drops each of its rows, which leaves group_rows empty and the group
          // without a box.
          if (cs.visibility == css::Visibility::Collapse || rs.visibility == css::Visibility::Collapse) continue;
          if (auto row = compile_table_row_box(*r, rs, env, collapsed)) group_rows.push_back(std::move(row));
          walk::release_element_records(env.ctx, *r);  // the row is compiled
        }
        env.ancestors.pop_back();
        if (group_rows.empty()) break;
        // The same display picks the role and, below, the list, so a footer group written before
        // the body still lands under it.
        const char* role = cs.display == DisplayValue::TableHeaderGroup   ? "THead"
                           : cs.display == DisplayValue::TableFooterGroup ? "TFoot"
                                                                           : "TBody";
        auto group = stack(std::move(group_rows), cs, role);
        (cs.display == DisplayValue::TableHeaderGroup   ? head
         : cs.display == DisplayValue::TableFooterGroup ? foot
                                                         : body_list)
            .push_back(std::move(group));
        break;
      }
      default:
        // Other displays become body content in their place among the rows, with no row around
        // them.
        if (env.compile_cell_content) {
          env.ancestors.push_back(env.info_of(*c));
          for (auto& f : group_inline_runs(env.compile_cell_content(*c, cs))) body_list.push_back(std::move(f));
          env.ancestors.pop_back();
        }
        break;
    }
  }
  // Cells at the very end have no later child to close their row, and it must come before the
  // after content.
  flush();
  for (auto& f : group_inline_runs(std::move(after))) body_list.push_back(std::move(f));
  std::vector<layout::FlowableBox> kids;
  for (auto* list : {&top, &head, &body_list, &foot, &bottom})
    for (auto& f : *list) kids.push_back(std::move(f));
  // Without children no box is emitted, even if the style gives a height or borders.
  if (kids.empty()) return out;
  emit(stacked_table_box(std::move(kids), style));
  return out;
}

}  // namespace table_parts

}  // namespace miraloten::html
