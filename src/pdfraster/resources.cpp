/*
 * Gathers the resources of a page or form into maps that the interpreter looks up by name. A
 * category that is absent or not a dictionary leaves its map empty, while a category reference
 * that fails to resolve ends the load. Fonts go through the shared FontProgramMap, whose by_name
 * table carries programs from one page to the next.
 */
#include "pdfraster/resources.h"

#include <algorithm>
#include <cmath>

#include "pdfread/pages.h"

namespace miraloten::pdfraster {

namespace {

// Empty means that no usable alpha was given, which callers must keep apart from 0. Numbers are
// clamped to 0..1, so 1.5 becomes 1, and NaN becomes 0 because std::clamp would let it through.
std::optional<float> alpha_of(const PdfDocument& doc, const PdfObject* v) {
  if (!v) return std::nullopt;
  const PdfObject* o = pdf_raster_lookup_optional(doc.objects, *v);
  if (!o) return std::nullopt;
  auto n = number_of(*o);
  if (!n) return std::nullopt;
  if (std::isnan(*n)) return 0.0f;
  return std::clamp(*n, 0.0f, 1.0f);
}

}  // namespace

RasterResult<PageResources> load_page_resources(const PdfDocument& document, const PdfObject& resources,
                                                FontProgramMap& programs) {
  const ObjectTable& objects = document.objects;
  MQ_TRY(const PdfObject* resolved, resolve_pdf_object(objects, resources));
  PageResources out;
  const Dictionary* dict = resolved->as_dict();
  if (!dict) return out;
  auto category = [&](std::string_view key) -> RasterResult<const Dictionary*> {
    const PdfObject* v = dict->get(key);
    if (!v) return static_cast<const Dictionary*>(nullptr);
    MQ_TRY(const PdfObject* r, resolve_pdf_object(objects, *v));
    return r->as_dict();
  };
  MQ_TRY(const Dictionary* fonts, category("Font"));
  if (fonts) {
    for (const auto& [name, value] : fonts->entries()) {
      MQ_TRY(std::shared_ptr<const RasterFont> font, programs.load(document, value));
      // The first program met under a name stays the one that is lent. This loop ends before any
      // lending starts, so the order of fonts in the dictionary does not matter.
      if (font->program && !programs.by_name.contains(font->name)) programs.by_name.emplace(font->name, font->program);
      out.fonts.insert_or_assign(lossy_utf8_string(name), std::move(font));
    }
    // The writer's glyph fonts without a program of their own borrow the one
    // met under their name, on this page or an earlier one.
    for (auto& [name, font] : out.fonts) {
      if (font->program || !font->writer_marker) continue;
      auto it = programs.by_name.find(font->name);
      if (it == programs.by_name.end()) continue;
      // The loaded font is shared and const, so the program is lent to a copy; other holders of
      // the font keep it unchanged.
      auto lent = std::make_shared<RasterFont>(*font);
      lent->program = it->second;
      if (std::string face = programs.face_name_of(it->second); !face.empty()) lent->face_name = std::move(face);
      font = std::move(lent);
    }
  }
  // Entries that are not references are left out, since the map stores object ids.
  MQ_TRY(const Dictionary* xobjects, category("XObject"));
  if (xobjects)
    for (const auto& [name, value] : xobjects->entries())
      if (const ObjectId* ref = value.as_ref()) out.xobjects.insert_or_assign(lossy_utf8_string(name), *ref);
  // A colour space that cannot be parsed is left out without failing the page.
  MQ_TRY(const Dictionary* spaces, category("ColorSpace"));
  if (spaces)
    for (const auto& [name, value] : spaces->entries())
      if (auto cs = parse_raster_color_space(document, value))
        out.color_spaces.insert_or_assign(lossy_utf8_string(name), std::move(*cs));
  MQ_TRY(const Dictionary* shadings, category("Shading"));
  if (shadings)
    for (const auto& [name, value] : shadings->entries()) out.shadings.insert_or_assign(lossy_utf8_string(name), value);
  MQ_TRY(const Dictionary* states, category("ExtGState"));
  if (states) {
    for (const auto& [name, value] : states->entries()) {
      MQ_TRY(const PdfObject* v, resolve_pdf_object(objects, value));
      const Dictionary* d = v->as_dict();
      if (!d) continue;
      ExtGStateEntry entry;
      entry.fill_alpha = alpha_of(document, d->get("ca"));
      entry.stroke_alpha = alpha_of(document, d->get("CA"));
      // Stored as found; resolving it is left until the mask is used.
      if (const PdfObject* sm = d->get("SMask")) entry.soft_mask = *sm;
      out.ext_gstates.insert_or_assign(lossy_utf8_string(name), std::move(entry));
    }
  }
  return out;
}

// Failing to find the inherited resources is not an error, but failing to load those found is.
RasterResult<PageResources> page_resources(const PdfDocument& document, ObjectId page, FontProgramMap& programs) {
  auto value = pdfread::inherited_resources(document.objects, page);
  if (!value.ok()) return empty_page_resources();
  return load_page_resources(document, **value, programs);
}

}  // namespace miraloten::pdfraster
