/*
 * Turns finished command lists into page-sized forms and puts them on the page. A list is first
 * defined under an id that the context's counter makes new, then drawn by that id, so the
 * definition stands before its use in the same output. With a soft mask there are two such forms,
 * one for the content and one for the mask, and a single masked draw joins them. The mask's list
 * is built apart from the output, by drawing the mask's group through the interpreter. The
 * bounding-box clip is independent of this and appends its path straight to the list it is given.
 */
#include "pdfraster/forms.h"

namespace miraloten::pdfraster {

using namespace canvas;

std::string define_page_form(Commands&& commands, RasterPageContext& context, Commands& out, float page_height) {
  std::string id = "pdf-preview-form-" + std::to_string(context.form_counter++);
  out.push_back(cmd::DefineForm{id, Pt::from_f32(context.page_width), Pt::from_f32(page_height), std::move(commands)});
  return id;
}

void draw_page_form(Commands&& commands, RasterPageContext& context, Commands& out, float page_height) {
  std::string id = define_page_form(std::move(commands), context, out, page_height);
  out.push_back(cmd::DrawForm{Pt::ZERO, Pt::ZERO, Pt::from_f32(context.page_width), Pt::from_f32(page_height),
                              std::move(id)});
}

// No state is saved or restored here, so the clip stays in force for the commands appended after
// it. Whoever calls this decides where its reach ends.
RasterResult<Unit> clip_to_bbox(const PdfDocument& document, const Dictionary& dict, const Matrix6& m, Commands& out,
                                float page_height) {
  MQ_TRY(auto box, optional_number_array(document.objects, dict, "BBox"));
  if (!box) return Unit{};
  const auto& b = *box;
  // The negated comparisons also refuse NaN, which a plain greater-than test would let through. A
  // box of no width or height passes.
  if (b.size() != 4 || !(b[0] <= b[2]) || !(b[1] <= b[3])) return mask_error("invalid form BBox");
  // All four corners go through the matrix, because a rotated or skewed box is no longer an
  // upright rectangle. With m = [0 1 -1 0 0 0] the corner (2, 0) lands on (0, 2) before the
  // conversion to page points.
  auto corner = [&](double x, double y) {
    const float fx = float(x), fy = float(y);
    return page_point(m[0] * fx + m[2] * fy + m[4], m[1] * fx + m[3] * fy + m[5], page_height);
  };
  const std::pair<Pt, Pt> p[4] = {corner(b[0], b[1]), corner(b[2], b[1]), corner(b[2], b[3]), corner(b[0], b[3])};
  out.push_back(cmd::MoveTo{p[0].first, p[0].second});
  for (int i = 1; i < 4; ++i) out.push_back(cmd::LineTo{p[i].first, p[i].second});
  out.push_back(cmd::ClosePath{});
  out.push_back(cmd::ClipPath{false});
  return Unit{};
}

// Anything that resolves to something other than a dictionary gives an empty one, so the error
// comes from the caller's lookup of a required key.
RasterResult<Dictionary> read_group_dictionary(const PdfDocument& document, const PdfObject& object) {
  MQ_TRY(const PdfObject* o, resolve_pdf_object(document.objects, object));
  if (const Dictionary* d = o->as_dict()) return *d;
  return Dictionary{};
}

// Everything that can fail runs before the first write to `out`; keep new checks above the two
// definitions at the end. Without a soft mask the list is simply drawn as a page form.
RasterResult<Unit> emit_with_soft_mask(PageRun& run, Commands&& commands, const PageResources& resources,
                                       const PdfGraphicsState& state, Commands& out) {
  if (!state.soft_mask) {
    draw_page_form(std::move(commands), run.context, out, run.page_height);
    return Unit{};
  }
  const ObjectTable& objects = run.document.objects;
  MQ_TRY(const PdfObject* mask_object, resolve_pdf_object(objects, state.soft_mask->object));
  static const Dictionary kEmpty;
  const Dictionary& mask = mask_object->as_dict() ? *mask_object->as_dict() : kEmpty;
  MQ_TRY(const PdfObject* subtype, require_resolved(objects, mask, "S"));
  if (!subtype->as_name()) return read_error("a name");
  MaskMode mode;
  if (subtype->is_name("Luminosity")) mode = MaskMode::Luminance;
  else if (subtype->is_name("Alpha")) mode = MaskMode::Alpha;
  else return mask_error("unsupported soft-mask subtype");
  if (const PdfObject* tr = mask.get("TR")) {
    MQ_TRY(const PdfObject* t, resolve_pdf_object(objects, *tr));
    if (!t->is_name("Identity")) return mask_error("nonidentity soft-mask transfer functions are not supported");
  }
  // The group has to be an indirect reference, since draw_xobject is given its object id. It is
  // looked up directly in the table, and the entry found must itself be a stream.
  const PdfObject* g = mask.get("G");
  if (!g) return read_error("a dictionary key");
  const ObjectId* group_id = g->as_ref();
  if (!group_id) return read_error("a reference");
  auto found = objects.find(*group_id);
  if (found == objects.end()) return pdf_raster_error(PdfReadError::missing(*group_id));
  const PdfStream* group_stream = found->second.as_stream();
  if (!group_stream) return read_error("a stream");
  const PdfObject* group_entry = group_stream->dict.get("Group");
  if (!group_entry) return read_error("a dictionary key");
  MQ_TRY(Dictionary group, read_group_dictionary(run.document, *group_entry));
  MQ_TRY(const PdfObject* group_s, require_resolved(objects, group, "S"));
  if (!group_s->is_name("Transparency")) return mask_error("soft mask must reference a transparency group");

  Commands mask_list;
  mask_list.push_back(cmd::SetOpacity{1, 1});
  mask_list.push_back(cmd::SetFillColor{Color{0, 0, 0}});
  mask_list.push_back(cmd::SetStrokeColor{Color{0, 0, 0}});
  // Luminosity is measured on the group painted over a backdrop, so that backdrop must be filled
  // in first. An alpha mask depends on coverage alone and needs none.
  if (mode == MaskMode::Luminance) {
    const PdfObject* cs_entry = group.get("CS");
    std::optional<RasterColorSpace> cs;
    if (cs_entry) cs = parse_raster_color_space(run.document, *cs_entry);
    if (!cs || !cs->device()) return mask_error("unsupported luminosity-mask blending color space");
    const DeviceFamily family = cs->device()->family;
    MQ_TRY(auto bc, optional_number_array(objects, mask, "BC"));
    std::vector<float> backdrop;
    if (bc) {
      for (double v : *bc) backdrop.push_back(float(v));
    } else {
      // The default backdrop is black: all zeros for additive spaces, but 0 0 0 1 in CMYK, where
      // four zeros would mean white.
      backdrop.assign(family_components(family), 0.0f);
      if (family == DeviceFamily::Cmyk) backdrop[3] = 1;
    }
    if (backdrop.size() != family_components(family))
      return mask_error("backdrop components do not match the mask color space");
    auto rgb = color_to_rgb(backdrop, &*cs);
    if (!rgb) return mask_error("unsupported mask backdrop");
    const float w = run.context.page_width, h = run.page_height;
    mask_list.push_back(cmd::SetFillColor{Color{(*rgb)[0], (*rgb)[1], (*rgb)[2]}});
    auto [x0, y0] = page_point(0, 0, h);
    auto [x1, y1] = page_point(w, h, h);
    mask_list.push_back(cmd::MoveTo{x0, y0});
    mask_list.push_back(cmd::LineTo{x1, y0});
    mask_list.push_back(cmd::LineTo{x1, y1});
    mask_list.push_back(cmd::LineTo{x0, y1});
    mask_list.push_back(cmd::ClosePath{});
    mask_list.push_back(cmd::Fill{});
    // Back to black, or the group would start out with the backdrop's fill colour.
    mask_list.push_back(cmd::SetFillColor{Color{0, 0, 0}});
  }
  // The mask is drawn with the matrix stored in the soft mask, not the current one, so later
  // changes of the matrix don't move it. Nothing else of the state is carried over.
  PdfGraphicsState fresh;
  fresh.ctm = state.soft_mask->ctm;
  MQ_TRY(Unit drawn, draw_xobject(run, *group_id, resources, fresh, mask_list));
  (void)drawn;
  // The mask's commands are charged to the budget here, while the list still has its size; the
  // next line moves it away.
  if (!run.context.spend(0, mask_list.size())) return budget_error();
  std::string mask_id = define_page_form(std::move(mask_list), run.context, out, run.page_height);
  std::string content_id = define_page_form(std::move(commands), run.context, out, run.page_height);
  out.push_back(cmd::DrawMaskedForm{Pt::ZERO, Pt::ZERO, Pt::from_f32(run.context.page_width),
                                    Pt::from_f32(run.page_height), std::move(content_id),
                                    {CompiledMaskLayer{std::move(mask_id), mode, MaskComposite::Add}}});
  return Unit{};
}

}  // namespace miraloten::pdfraster
