// Glyph runs through Type3 fonts and synthetic-bold runs through glyph paint
// forms, and the glyph outline program both rest on.
#include <cmath>

#include "core/text_tools.h"
#include "font/sfnt/sfnt.h"
#include "pdf/content/content_arms.h"
#include "pdf/writer/format.h"
#include "pdf/fonts/glyph_program.h"
#include "pdf/fonts/text.h"

namespace miraloten::pdf {

// Writes the outline as PDF path operators in a 1000-unit em, fill-only when stroke_ppm is 0 and
// filled and stroked otherwise. Every y is negated on the way; draw_synthetic_bold_command places
// the result with a negative vertical scale, which turns it back.
GlyphProgram glyph_outline_program(const font::GlyphOutlineResult& outline, uint32_t stroke_ppm) {
  GlyphProgram p;
  // A face with 2048 units per em gives s = 0.48828125, so a coordinate of 1024 becomes 500. Zero
  // units are read as 1 to keep the division finite.
  const float s = 1000.0f / float(outline.units_per_em == 0 ? 1 : outline.units_per_em);
  font::OutlineBounds bounds;
  std::string path;
  float cx = 0, cy = 0, sx = 0, sy = 0;
  auto put = [&](float x, float y) {
    append_pdf_real6(path, x);
    path.push_back(' ');
    append_pdf_real6(path, y);
    // Control points count towards the bounds too. A curve lies inside the hull of its control
    // points, so the box may be larger than the ink of the path but never cuts it. NaN is kept
    // out.
    if (!std::isnan(x) && !std::isnan(y)) bounds.add_point(x, y);
  };
  for (const font::OutlineSegment& seg : outline.segments) {
    auto pt = [&](int i) { return std::pair<float, float>{seg.v[2 * i] * s, -seg.v[2 * i + 1] * s}; };
    switch (seg.kind) {
      case font::OutlineSegmentKind::Move: {
        auto [x, y] = pt(0);
        put(x, y);
        path += " m\n";
        cx = sx = x;
        cy = sy = y;
        break;
      }
      case font::OutlineSegmentKind::Line: {
        auto [x, y] = pt(0);
        put(x, y);
        path += " l\n";
        cx = x;
        cy = y;
        break;
      }
      case font::OutlineSegmentKind::Quad: {
        auto [qx, qy] = pt(0);
        auto [x, y] = pt(1);
        // PDF has no quadratic operator, so the curve is raised to a cubic whose control points
        // lie two thirds of the way from each end to the quadratic one. From (0,0) over (150,300)
        // to (300,0) they become (100,200) and (200,200).
        put(cx + (qx - cx) * 0.6666667f, cy + (qy - cy) * 0.6666667f);
        path.push_back(' ');
        put(x + (qx - x) * 0.6666667f, y + (qy - y) * 0.6666667f);
        path.push_back(' ');
        put(x, y);
        path += " c\n";
        cx = x;
        cy = y;
        break;
      }
      case font::OutlineSegmentKind::Cubic: {
        for (int i = 0; i < 3; ++i) {
          auto [x, y] = pt(i);
          if (i) path.push_back(' ');
          put(x, y);
        }
        path += " c\n";
        std::tie(cx, cy) = pt(2);
        break;
      }
      case font::OutlineSegmentKind::Close:
        path += "h\n";
        // After h the PDF current point is the start of the subpath. A Quad that follows without a
        // Move is computed from cx and cy, so they have to go back there as well.
        cx = sx;
        cy = sy;
        break;
    }
  }
  if (bounds.has_bounds) {
    p.bbox[0] = bounds.min_x;
    p.bbox[1] = bounds.min_y;
    p.bbox[2] = bounds.max_x;
    p.bbox[3] = bounds.max_y;
  }
  if (stroke_ppm > 0) {
    // stroke_ppm is the width in millionths of the font size, so a thousandth of it is the width
    // in em units: 20000 gives a 20-unit line, of which 10 lie on each side of the path.
    const float half = float(stroke_ppm) / 1000.0f / 2.0f;
    // A form inherits the graphics state of the place that draws it; caps, joins and miter limit
    // are set here so that the page's own settings cannot change the glyph.
    p.content = "0 J\n0 j\n4 M\n";
    append_pdf_number(p.content, stroke_ppm, 3);
    p.content += " w\n" + path + "B\n";
    p.bbox[0] -= half;
    p.bbox[1] -= half;
    p.bbox[2] += half;
    p.bbox[3] += half;
  } else {
    p.content = path + "f\n";
  }
  p.advance = s * float(outline.advance);
  return p;
}

namespace {

// Stroke width over font size in millionths, rounded to nearest: 0.3 pt on 12 pt is 300 * 1000000
// / 12000 = 25000. Negative input counts as zero, and a zero on either side gives 0, which means
// no stroke. The product is taken in 128 bits and the result saturates.
uint32_t stroke_ratio(Pt stroke_width, Pt font_size) {
  const int64_t s = std::max<int64_t>(stroke_width.to_milli(), 0);
  const int64_t f = std::max<int64_t>(font_size.to_milli(), 0);
  if (s == 0 || f == 0) return 0;
  const __int128 r = (__int128(s) * 1000000 + f / 2) / f;
  return r > UINT32_MAX ? UINT32_MAX : uint32_t(r);
}

// glyph id -> its character, from the face's cmap (Basic Multilingual Plane,
// the lowest code point of each glyph), built once per family.
const std::unordered_map<uint16_t, char32_t>* glyph_chars(PdfWriter& w, const std::string& key,
                                                          const std::string& family) {
  // An unknown family is stored as an empty map, so it is not searched for again. The returned
  // pointer is never null and refers to a map owned by w.glyph_chars.
  if (auto it = w.glyph_chars.find(key); it != w.glyph_chars.end()) return it->second.get();
  auto map = std::make_shared<std::unordered_map<uint16_t, char32_t>>();
  if (const font::FontFace* face = w.registry ? w.registry->find_face(family) : nullptr) {
    if (const font::SfntDirectory* tables = face->directory())
      for (uint32_t c = 0x20; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        // Code points are tried in ascending order and try_emplace keeps the first, which makes
        // the lowest one win when several share a glyph. Glyph 0 is the missing glyph and stands
        // for no character.
        if (auto g = font::cmap_glyph_for_char(*tables, c); g && *g != 0) map->try_emplace(*g, char32_t(c));
      }
  }
  const auto* raw = map.get();
  w.glyph_chars.emplace(key, std::move(map));
  return raw;
}

}  // namespace

// Shows each glyph as a one-byte string in a Type3 font. Only the font entry, its reserved object
// id and the set of used glyphs are recorded; no glyph program is written here.
void draw_glyph_run_command(ContentCompile& c, const canvas::cmd::DrawGlyphRun& d) {
  if (d.glyph_ids.empty()) return;
  PdfWriter& w = c.w;
  const std::string family = lookup_font_by_family(w.registry.get(), c.s.font_name);
  const std::string key = pdf_font_family_key(family);
  // y is turned to PDF's upward axis once, before the loop, so a positive vertical advance moves
  // the pen up the page.
  Pt x = d.x, y = c.H - d.y;
  // Under an invisible copy of the run's text, which is what text
  // extraction reads, the outlines stand for no text of their own: else
  // every character would be read twice.
  const size_t start = c.out.size();
  if (d.text_drawn_over) c.out += "/Span <</ActualText ()>> BDC\n";
  const size_t opened = c.out.size();
  for (size_t i = 0; i < d.glyph_ids.size(); ++i) {
    const uint16_t g = d.glyph_ids[i];
    if (g != 0 && w.registry && w.registry->glyph_outline(family, g)) {
      // A Type3 font holds 256 codes, so the high byte of the glyph id picks the font and the low
      // byte is the code: glyph 0x0141 is shown as <41> in the font for block 1.
      Type3FontKey k{key, uint8_t(g >> 8), 0};
      auto it = w.type3_fonts.find(k);
      if (it == w.type3_fonts.end()) {
        PdfType3Font f;
        f.family_name = family;
        f.resource_name = "T3F" + std::to_string(w.type3_counter);
        add_saturating(w.type3_counter, 1);
        f.first_object_id = reserve_object_ids(w, 1);
        it = w.type3_fonts.emplace(std::move(k), std::move(f)).first;
      }
      it->second.glyphs.insert(g);
      std::string& out = c.out;
      out += "BT\n/" + it->second.resource_name + " ";
      append_pdf_length(out, c.s.font_size);
      out += " Tf\n";
      // Tm replaces the text matrix instead of adding to it, so each glyph carries its full matrix
      // and position.
      for (float m : {d.m00, d.m01, d.m10, d.m11}) {
        append_pdf_real6(out, m);
        out.push_back(' ');
      }
      append_pdf_length(out, x);
      out.push_back(' ');
      append_pdf_length(out, y);
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += " Tm\n<";
      out.push_back(kHex[(g >> 4) & 15]);
      out.push_back(kHex[g & 15]);
      out += "> Tj\nET\n";
    }
    // The pen moves on even when the glyph drew nothing. Glyphs past the end of the advances stay
    // at the last position.
    if (i < d.advances.size()) {
      x += d.advances[i].first;
      y += d.advances[i].second;
    }
  }
  if (!d.text_drawn_over) return;
  // If no glyph was drawn, the opening BDC is cut off again; otherwise it must be balanced by an
  // EMC.
  if (c.out.size() == opened) {
    c.out.resize(start);
  } else {
    c.out += "EMC\n";
  }
}

// Paints each glyph as a form XObject, written on first use and shared by family, glyph and stroke
// ratio. Rendering mode 3 is invisible text, so nothing is painted for it.
PdfResult<> draw_synthetic_bold_command(ContentCompile& c, const canvas::cmd::DrawSyntheticBoldGlyphRun& d) {
  if (c.s.text_rendering_mode == 3 || d.glyph_ids.empty()) return Unit{};
  PdfWriter& w = c.w;
  const uint32_t ratio = stroke_ratio(d.stroke_width, c.s.font_size);
  const std::string family = lookup_font_by_family(w.registry.get(), c.s.font_name);
  const std::string key = pdf_font_family_key(family);

  // The forms paint outlines only; a Span with the run's text keeps it
  // extractable.
  std::string actual;
  if (const auto* chars = glyph_chars(w, key, family))
    for (uint16_t g : d.glyph_ids)
      if (auto it = chars->find(g); it != chars->end()) core::append_utf8_raw(actual, it->second);
  std::string& out = c.out;
  out += "/Span <</ActualText " + encode_pdf_text_string(actual) + ">> BDC\n";

  Pt x = d.x, y = d.y;
  std::string scale;
  // Forms are drawn in a 1000-unit em, so the scale is the font size over 1000: 12 pt is 12000
  // milli, written with six decimals as 0.012.
  append_pdf_number(scale, c.s.font_size.to_milli(), 6);
  for (size_t i = 0; i < d.glyph_ids.size(); ++i) {
    const uint16_t g = d.glyph_ids[i];
    const std::pair<Pt, Pt> off = i < d.offsets.size() ? d.offsets[i] : std::pair<Pt, Pt>{};
    if (g != 0) {
      GlyphPaintKey k{key, g, ratio};
      auto it = w.glyph_paint_forms.find(k);
      if (it == w.glyph_paint_forms.end() && w.registry) {
        if (auto outline = w.registry->glyph_outline(family, g)) {
          const GlyphProgram p = glyph_outline_program(*outline, ratio);
          const uint64_t id = reserve_object_ids(w, 1);
          std::string name = "GlyphPaint" + std::to_string(w.glyph_paint_forms.size() + 1);
          std::string dict = "/Type /XObject /Subtype /Form /BBox [";
          for (int b = 0; b < 4; ++b) {
            if (b) dict.push_back(' ');
            append_pdf_real6(dict, p.bbox[b]);
          }
          dict += "] /Resources << >>";
          // The form is written before its name is recorded, so a failed write leaves no entry
          // pointing at a missing object.
          MQ_TRY(Unit ok, write_indirect_object(w, id, dict,
                                                std::span(reinterpret_cast<const uint8_t*>(p.content.data()),
                                                          p.content.size())));
          (void)ok;
          w.glyph_paints.push_back(ResourceEntry{name, id});
          it = w.glyph_paint_forms.emplace(std::move(k), std::move(name)).first;
        }
      }
      if (it != w.glyph_paint_forms.end()) {
        out += "q\n" + scale + " 0 0 -" + scale + " ";
        append_pdf_length(out, x + off.first);
        out.push_back(' ');
        // Here y and the offsets run down the page and are flipped per glyph: height 800, y 100
        // and offset 2 place the glyph at 698.
        append_pdf_length(out, (c.H - y) - off.second);
        out += " cm\n/" + it->second + " Do\nQ\n";
      }
    }
    if (i < d.advances.size()) {
      x += d.advances[i].first;
      y += d.advances[i].second;
    }
  }
  out += "EMC\n";
  return Unit{};
}

}  // namespace miraloten::pdf
