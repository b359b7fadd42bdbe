/*
 * Turns a list of canvas commands into the bytes of a PDF content stream. Compiler::run walks the
 * list once: it settles shared text objects and automatic artifacts before each command, lets
 * dispatch write the operators, and at the end closes whatever is still open. Fonts, saved states
 * and open sequences live in PageContentState, while resources and structure elements collect in
 * the PdfWriter shared by all calls. Page entry points then wrap the content in one or two q ... Q
 * frames. A range coder, when given, receives the first part of those same bytes while they are
 * being made.
 */
#include "pdf/content/content.h"

#include <cmath>
#include <cstring>

#include "codec/flate.h"
#include "core/pdf_profiles.h"
#include "pdf/content/content_arms.h"
#include "pdf/writer/format.h"
#include "pdf/fonts/text.h"

namespace miraloten::pdf {

namespace cmd = canvas::cmd;

// compile_page_content asks this for pages alone, so content compiled with `is_page` false is
// untagged under every profile. Where the answer is false, tag commands write nothing and no
// automatic artifacts are opened.
bool profile_tags_pages(PdfProfile p) {
  switch (p) {
    case PdfProfile::Pdfa1a:
    case PdfProfile::Pdfa2a:
    case PdfProfile::Pdfa3a:
    case PdfProfile::Pdfua1:
    case PdfProfile::Pdfua2:
    case PdfProfile::Wtpdf1r:
    case PdfProfile::Wtpdf1a:
    case PdfProfile::Tagged: return true;
    default: return false;
  }
}

// Refuses under the two PDF/A-1 levels and passes for every other profile. `construct` ends the
// message, as in "... forbids transparency: opacity below 1". Callers ask before they write or
// reserve anything for the construct.
PdfResult<> check_transparency_allowed(const PdfWriter& w, std::string_view construct) {
  if (w.options.profile != PdfProfile::Pdfa1a && w.options.profile != PdfProfile::Pdfa1b) return Unit{};
  std::string text(core::pdf_profile_info(w.options.profile).name);
  text += " forbids transparency: ";
  text += construct;
  return invalid_input(std::move(text));
}

namespace {

// Indexed by the numeric value of canvas::BlendMode, so the order must follow that enum. PDF has
// sixteen standard blend modes; the two values past them, 16 and 17, borrow Lighten and Darken.
constexpr std::string_view kBlendNames[] = {"Normal",     "Multiply",   "Screen",     "Overlay",   "Darken",
                                            "Lighten",    "ColorDodge", "ColorBurn",  "HardLight", "SoftLight",
                                            "Difference", "Exclusion",  "Hue",        "Saturation", "Color",
                                            "Luminosity", "Lighten",    "Darken"};

// Gives 0 to 1000: 0.5 becomes 500, 0.0004 rounds to 0 and 1.7 is capped at 1000. NaN and negative
// values give 0. The range is tested before the cast, since converting a float that does not fit
// into uint16_t is undefined.
uint16_t opacity_thousandths(float v) {
  if (std::isnan(v)) return 0;
  const float m = std::round(v * 1000.0f);
  if (!(m >= 1.0f)) return 0;
  return m >= 1000.0f ? 1000 : uint16_t(m);
}

void append_pt(std::string& out, Pt v) { append_pdf_length(out, v); }

void append_point(std::string& out, Pt H, Pt x, Pt y) {
  append_pt(out, x);
  out.push_back(' ');
  append_pdf_milli(out, flip_milli(H, y));
}

// The PDF `re` operator takes the corner from which a positive height extends upwards, so the flip
// needs the box's height as well as its y.
void append_rect(std::string& out, Pt H, Pt x, Pt y, Pt width, Pt height) {
  append_pt(out, x);
  out.push_back(' ');
  append_pdf_milli(out, flip_box_milli(H, y, height));
  out.push_back(' ');
  append_pt(out, width);
  out.push_back(' ');
  append_pt(out, height);
}

bool is_text_command(const canvas::Command& c) {
  return c.is<cmd::DrawString>() || c.is<cmd::DrawStringTransformed>() || c.is<cmd::DrawGlyphRun>() ||
         c.is<cmd::DrawSyntheticBoldGlyphRun>();
}

bool is_marked_content_command(const canvas::Command& c) {
  return c.is<cmd::BeginTag>() || c.is<cmd::BeginTagActualText>() || c.is<cmd::EndTag>() ||
         c.is<cmd::BeginArtifact>() || c.is<cmd::BeginOptionalContent>() || c.is<cmd::EndMarkedContent>();
}

// The commands before which run may open an automatic artifact. Path construction is included
// because marked-content operators may not stand between a path's first segment and its painting
// operator: the artifact has to begin before MoveTo, not at Fill.
bool is_painting_command(const canvas::Command& c) {
  return c.is<cmd::ApplyBackdropFilter>() || c.is<cmd::ShadingFill>() || c.is<cmd::MoveTo>() || c.is<cmd::LineTo>() ||
         c.is<cmd::CurveTo>() || c.is<cmd::ClosePath>() || c.is<cmd::Fill>() || c.is<cmd::FillEvenOdd>() ||
         c.is<cmd::Stroke>() || c.is<cmd::FillStroke>() || c.is<cmd::FillStrokeEvenOdd>() || c.is<cmd::DrawRect>() ||
         c.is<cmd::DrawImage>() || c.is<cmd::DrawForm>() || c.is<cmd::DrawFilteredForm>() ||
         c.is<cmd::DrawMaskedForm>();
}

// Removes the innermost opener of `kind` from the closing list.
void drop_closer(PageContentState& s, char kind) {
  // The entry need not be the last one, as saves and marked content can be closed out of step.
  // With "QE", dropping 'Q' leaves "E", so run still writes the EMC that is due.
  const size_t at = s.open_closers.rfind(kind);
  if (at != std::string::npos) s.open_closers.erase(at, 1);
}

// The working state of one compile. compile_page_content fills it as an aggregate, so the order of
// the first six fields matters. `overrides` must be sorted by command index, which run checks;
// `slots` and `stream` may be null when the caller wants neither.
struct Compiler {
  PdfWriter& w;
  PageContentState s;
  uint64_t page_index;
  std::span<const CompiledTextOverride> overrides;
  std::vector<TextPaintSlot>* slots;
  codec::ZlibRangeCoder* stream = nullptr;
  // Index of the first override not yet used. It moves forward together with the commands, so
  // finding an override needs no search.
  size_t next_override = 0;
  size_t streamed = 0;  // bytes of s.content appended to `stream`
  // The text object that plain strings share until another command comes.
  OpenTextObject text_object;

  // Whether `c` may follow the open text object's strings inside it: the
  // next plain string (not a bound one, which stands alone), the font
  // commands and markers that write nothing, a fill colour, and structure
  // tags where the page has none (a marked-content sequence must not cross
  // the object's end, so tagged pages close it).
  bool continues_text_object(const canvas::Command& c, const CompiledTextOverride* ov) const {
    if (c.is<cmd::DrawString>()) return shares_text_object(ov);
    if (c.is<cmd::BeginTag>() || c.is<cmd::BeginTagActualText>() || c.is<cmd::EndTag>()) return !s.tagged_page;
    // A change of rendering mode is not in this list and therefore ends the object, so all strings
    // in one text object share the same mode.
    return c.is<cmd::SetFontName>() || c.is<cmd::SetFontSize>() || c.is<cmd::Meta>() || c.is<cmd::SetFillColor>();
  }

  // Bound strings stand alone (their slots are whole objects), and so do
  // strings that add to the clip: a clip takes effect at each object's end.
  bool shares_text_object(const CompiledTextOverride* ov) const { return !ov && s.text_rendering_mode < 4; }

  // Does nothing when no object is open, so run can call it at the end whatever came last.
  void close_text_object() {
    if (!text_object.open) return;
    s.content += "ET\n";
    text_object.open = false;
  }

  // Hands the content made since the last call to `stream` once there is
  // enough of it.
  void feed_stream() {
    constexpr size_t kPiece = 32768;
    // Bytes before `streamed` have already gone to the coder, so later code may append to
    // s.content but must not insert into or change that part. A last piece shorter than 32768
    // bytes is not handed over here; it is found in the bytes that run returns.
    if (!stream || s.content.size() - streamed < kPiece) return;
    stream->append(std::span(reinterpret_cast<const uint8_t*>(s.content.data()) + streamed,
                             s.content.size() - streamed));
    streamed = s.content.size();
  }

  ContentCompile ctx() { return ContentCompile{w, s, s.content, s.content_height}; }

  // `y_milli` must already point the PDF way, upwards: Translate passes its negated ty,
  // CssTransformOrigin a y flipped against the content height.
  void write_cm_translate(Pt x, int64_t y_milli) {
    s.content += "1 0 0 1 ";
    append_pt(s.content, x);
    s.content.push_back(' ');
    append_pdf_milli(s.content, y_milli);
    s.content += " cm\n";
  }

  PdfResult<> set_opacity(const cmd::SetOpacity& o) {
    const uint16_t fill = opacity_thousandths(o.fill), stroke = opacity_thousandths(o.stroke);
    // Compared after rounding, so 0.9996 becomes 1000, counts as opaque and passes under PDF/A-1.
    // The state is written for full opacity too, since it may have to undo a lower one set
    // earlier.
    if (fill < 1000 || stroke < 1000) {
      MQ_TRY(Unit ok, check_transparency_allowed(w, "opacity below 1"));
      (void)ok;
    }
    MQ_TRY(std::string name, write_opacity_ext_gstate(w, fill, stroke));
    s.content += '/';
    s.content += name;
    s.content += " gs\n";
    return Unit{};
  }

  PdfResult<> set_blend_mode(canvas::BlendMode mode) {
    if (mode == canvas::BlendMode::Normal) return Unit{};
    const std::string_view pdf_name = kBlendNames[size_t(mode)];
    MQ_TRY(Unit allowed, check_transparency_allowed(w, "blend mode " + std::string(pdf_name)));
    (void)allowed;
    // Each mode gets one ExtGState object for the whole writer, made at its first use; later uses,
    // also on other pages, write the stored name. The profile was checked above, so a refused mode
    // reserves no object id.
    auto it = w.blend_states.find(mode);
    if (it == w.blend_states.end()) {
      const uint64_t id = reserve_object_ids(w, 1);
      std::string name = "GS" + std::to_string(w.ext_gstate_counter++);
      MQ_TRY(Unit ok, write_dictionary_object(w, id, "<< /Type /ExtGState /BM /" + std::string(pdf_name) + " >>"));
      (void)ok;
      w.extgstates.push_back(ResourceEntry{name, id});
      it = w.blend_states.emplace(mode, std::move(name)).first;
    }
    s.content += '/';
    s.content += it->second;
    s.content += " gs\n";
    return Unit{};
  }

  void meta(const cmd::Meta& m) {
    // A marker applies to the innermost open element. Inside an artifact or a suppressed tag that
    // element lies outside the marked part, so the marker is ignored there.
    if (!s.tagged_page || s.artifact_depth != 0 || s.suppressed_tag_depth != 0 || s.open_elements.empty()) return;
    StructElement& e = w.struct_elements[s.open_elements.back().index];
    if (m.key == canvas::markers::HTML_FIGURE_GROUP) {
      // Only "true" marks a group; any other value leaves the element as it is.
      if (m.value == "true") e.figure_group = e.role == "Figure" && !e.mcid;
    } else if (m.key == "__mq_list_numbering") {
      if (e.role == "L") e.list_numbering = m.value;
    }
  }

  // Elements refer to each other by index, because the writer's vector moves its contents as it
  // grows. `sequence` must be true exactly when the caller has just written a BMC or BDC: it
  // decides whether end_tag writes the matching EMC, and whether run closes the sequence if no end
  // tag comes.
  void push_element(StructElement e, bool sequence) {
    if (!s.open_elements.empty()) e.parent = s.open_elements.back().index;
    e.page_index = page_index;
    e.document_key = w.struct_elements_at_start;
    w.struct_elements.push_back(std::move(e));
    s.open_elements.push_back({w.struct_elements.size() - 1, sequence});
    if (sequence) s.open_closers.push_back('E');
  }

  // Adds a structure element and, depending on the tag, opens a sequence: a group gets a plain
  // BMC, a tag with an MCID gets a BDC carrying it, and a tag with neither becomes an element
  // without writing to the stream.
  void begin_tag(const cmd::BeginTag& t) {
    if (!s.tagged_page) return;
    // Tags inside an artifact are counted instead of written, so that their end tags can be
    // matched. Two nested tags take the count to 2, and their ends bring it back to 0. While it is
    // above 0, further tags are counted even if the artifact has ended meanwhile.
    if (s.artifact_depth != 0 || s.suppressed_tag_depth != 0) {
      ++s.suppressed_tag_depth;
      return;
    }
    bool sequence = true;
    if (t.group_only) {
      s.content += '/' + escape_pdf_name(t.role) + " BMC\n";
    } else if (t.mcid) {
      s.content += '/' + escape_pdf_name(t.role) + " <</MCID " + std::to_string(*t.mcid) + ">> BDC\n";
    } else {
      sequence = false;
    }
    StructElement e;
    e.role = t.role;
    e.alt = t.alt;
    e.scope = t.scope;
    e.mcid = t.mcid;
    e.column_span = t.column_span;
    e.row_span = t.row_span;
    e.table_semantics = t.table_semantics;
    push_element(std::move(e), sequence);
  }

  // Follows the same suppression rule as begin_tag. The MCID is not optional here, so a sequence
  // is written whenever the tag is not suppressed, and the replacement text goes both into its
  // properties and into the structure element.
  void begin_tag_actual_text(const cmd::BeginTagActualText& t) {
    if (!s.tagged_page) return;
    if (s.artifact_depth != 0 || s.suppressed_tag_depth != 0) {
      ++s.suppressed_tag_depth;
      return;
    }
    s.content += '/' + escape_pdf_name(t.role) + " <</MCID " + std::to_string(t.mcid) +
                 " /ActualText " + encode_pdf_text_string(t.actual_text) + ">> BDC\n";
    StructElement e;
    e.role = t.role;
    e.mcid = t.mcid;
    e.actual_text = t.actual_text;
    push_element(std::move(e), true);
  }

  void end_tag() {
    if (!s.tagged_page) return;
    // Suppressed tags were begun last, so they are ended first; otherwise an end tag inside an
    // artifact would close an element opened outside it.
    if (s.suppressed_tag_depth != 0) {
      --s.suppressed_tag_depth;
      return;
    }
    if (s.open_elements.empty()) return;  // nothing to close
    const bool sequence = s.open_elements.back().sequence;
    s.open_elements.pop_back();
    if (sequence) {
      s.content += "EMC\n";
      drop_closer(s, 'E');
    }
  }

  PdfResult<> text(const canvas::Command& c, const CompiledTextOverride* ov, uint64_t index) {
    TextPlacement placement;
    Pt x;
    std::string_view str;
    if (auto* d = c.get_if<cmd::DrawString>()) {
      placement.y = d->y;
      x = d->x;
      str = d->text;
    } else {
      // The pointer needs no check: dispatch sends just cases 33 and 34 here, and the first was
      // handled above.
      const auto& t = *c.get_if<cmd::DrawStringTransformed>();
      placement = TextPlacement{true, t.m00, t.m01, t.m10, t.m11, t.y};
      x = t.x;
      str = t.text;
    }
    const ShapedRun* run = nullptr;
    // An override replaces the x, the text and, if it has one, the shaped run. The y and the
    // matrix still come from the command.
    if (ov) {
      x = ov->x;
      str = ov->text;
      if (ov->shaped_run) run = &*ov->shaped_run;
    }
    const size_t start = s.content.size();
    MQ_TRY(bool drawn, emit_text_operators(w, s.content, s.font_name, s.font_size, s.content_height, placement, x, str,
                                           run, shares_text_object(ov) ? &text_object : nullptr));
    // A string that drew nothing leaves no slot. The offsets count from the start of the unframed
    // content, so they hold for what compile_page_content returns and not for bytes that a page
    // frame has been put around.
    if (ov && drawn && slots) {
      TextPaintSlot slot;
      slot.font_name = s.font_name;
      slot.transformed = placement.transformed;
      slot.m00 = placement.m00;
      slot.m01 = placement.m01;
      slot.m10 = placement.m10;
      slot.m11 = placement.m11;
      slot.y = placement.y;
      slot.command_index = index;
      slot.font_size = s.font_size;
      slot.content_start = start;
      slot.content_end = s.content.size();
      slots->push_back(std::move(slot));
    }
    return Unit{};
  }

  // Case numbers are positions of the alternatives in canvas::Command. Adding or moving an
  // alternative shifts those behind it: cases that use std::get would then throw, while cases such
  // as 27 to 32 would quietly write the wrong operator.
  PdfResult<> dispatch(const canvas::Command& c, const CompiledTextOverride* ov, uint64_t index) {
    std::string& out = s.content;
    const Pt H = s.content_height;
    switch (c.index()) {
      case 0:  // SaveState
        out += "q\n";
        // PDF restores its own graphics state at Q; this copy lets the compiler's view of font,
        // colour and rendering mode go back at the same moment.
        s.saved_states.push_back({s.font_name, s.font_size, s.fill_color, s.text_rendering_mode});
        s.open_closers.push_back('Q');
        break;
      case 1:  // RestoreState: only a matched one is written
        if (!s.saved_states.empty()) {
          out += "Q\n";
          PageContentState::Saved& saved = s.saved_states.back();
          // `saved` refers into the vector, so everything is taken out of it before pop_back.
          s.font_name = std::move(saved.font_name);
          s.font_size = saved.font_size;
          s.fill_color = saved.fill_color;
          s.text_rendering_mode = saved.text_rendering_mode;
          s.saved_states.pop_back();
          drop_closer(s, 'Q');
        }
        break;
      case 2: {
        const auto& t = std::get<cmd::Translate>(c);
        // Canvas y grows downwards and PDF y upwards, so a shift needs just its sign changed: ty
        // of 10 points is written as -10.
        write_cm_translate(t.tx, -t.ty.to_milli());
        break;
      }
      case 3: {
        const auto& t = std::get<cmd::CssTransformOrigin>(c);
        // An origin is a point on the page, not a shift, so it is flipped against the content
        // height. The inverse negates the same two numbers and so cancels the forward move
        // exactly: 100 600 is undone by -100 -600.
        const int64_t fy = flip_milli(H, t.y);
        if (t.inverse) {
          out += "1 0 0 1 ";
          append_pdf_milli(out, -t.x.to_milli());
          out.push_back(' ');
          append_pdf_milli(out, -fy);
          out += " cm\n";
        } else {
          write_cm_translate(t.x, fy);
        }
        break;
      }
      case 4: {
        const auto& t = std::get<cmd::Scale>(c);
        append_pdf_real6(out, t.sx);
        out += " 0 0 ";
        append_pdf_real6(out, t.sy);
        out += " 0 0 cm\n";
        break;
      }
      case 5: {
        const float a = std::get<cmd::Rotate>(c).angle;
        // The angle is in radians. The sines have the opposite signs from the usual PDF rotation
        // because y is flipped: a quarter turn writes 0 -1 1 0, which sends the x axis downwards,
        // so positive angles turn clockwise on the page.
        const float co = std::cos(a), si = std::sin(a);
        append_pdf_real6(out, co);
        out.push_back(' ');
        append_pdf_real6(out, -si);
        out.push_back(' ');
        append_pdf_real6(out, si);
        out.push_back(' ');
        append_pdf_real6(out, co);
        out += " 0 0 cm\n";
        break;
      }
      case 6: {
        // Flipping y on both sides of a matrix negates b, c and f and leaves a, d and e alone: 1 2
        // 3 4 5 6 is written as 1 -2 -3 4 5 -6.
        const auto& m = std::get<cmd::ConcatMatrix>(c);
        append_pdf_real6(out, m.a);
        out.push_back(' ');
        append_pdf_real6(out, -m.b);
        out.push_back(' ');
        append_pdf_real6(out, -m.c);
        out.push_back(' ');
        append_pdf_real6(out, m.d);
        out.push_back(' ');
        append_pt(out, m.e);
        out.push_back(' ');
        append_pdf_milli(out, -m.f.to_milli());
        out += " cm\n";
        break;
      }
      case 7: meta(std::get<cmd::Meta>(c)); break;
      case 8: {
        const auto& color = std::get<cmd::SetFillColor>(c).color;
        append_fill_color_operator(out, color, writer_cmyk(w));
        s.fill_color = color;
        break;
      }
      case 9: out += stroke_color_operator(std::get<cmd::SetStrokeColor>(c).color, writer_cmyk(w)); break;
      case 10:
        append_pt(out, std::get<cmd::SetLineWidth>(c).width);
        out += " w\n";
        break;
      case 11:
        out += std::to_string(std::get<cmd::SetLineCap>(c).cap);
        out += " J\n";
        break;
      case 12:
        out += std::to_string(std::get<cmd::SetLineJoin>(c).join);
        out += " j\n";
        break;
      case 13:
        append_pt(out, std::get<cmd::SetMiterLimit>(c).limit);
        out += " M\n";
        break;
      case 14: {
        const auto& d = std::get<cmd::SetDash>(c);
        out.push_back('[');
        for (size_t i = 0; i < d.pattern.size(); ++i) {
          if (i) out.push_back(' ');
          append_pt(out, d.pattern[i]);
        }
        out += "] ";
        append_pt(out, d.phase);
        out += " d\n";
        break;
      }
      case 15: return set_opacity(std::get<cmd::SetOpacity>(c));
      case 16: return set_blend_mode(std::get<cmd::SetBlendMode>(c).mode);
      case 17: break;  // ApplyBackdropFilter: only its automatic artifact
      // Font name and size are just remembered here; emit_text_operators receives them with each
      // string. That is why they may change while a text object is open.
      case 18: s.font_name = std::get<cmd::SetFontName>(c).name; break;
      case 19: s.font_size = std::get<cmd::SetFontSize>(c).size; break;
      case 20: {
        // PDF defines the modes 0 to 7, so larger values become 7. From 4 up, text also adds to
        // the clip, and shares_text_object tests for that.
        const uint8_t mode = std::min<uint8_t>(std::get<cmd::SetTextRenderingMode>(c).mode, 7);
        s.text_rendering_mode = mode;
        out += std::to_string(mode);
        out += " Tr\n";
        break;
      }
      case 21: {
        const auto& r = std::get<cmd::ClipRect>(c);
        append_rect(out, H, r.x, r.y, r.width, r.height);
        // W marks the path as a clip, which takes effect at the next path-painting operator; n is
        // that operator and paints nothing.
        out += " re\nW\nn\n";
        break;
      }
      // Uses the path built by the commands before it, so nothing may end that path in between.
      case 22: out += std::get<cmd::ClipPath>(c).evenodd ? "W*\nn\n" : "W\nn\n"; break;
      case 23: {
        ContentCompile cc = ctx();
        return shading_fill_command(cc, std::get<cmd::ShadingFill>(c).shading);
      }
      case 24: {
        const auto& m = std::get<cmd::MoveTo>(c);
        append_point(out, H, m.x, m.y);
        out += " m\n";
        break;
      }
      case 25: {
        const auto& m = std::get<cmd::LineTo>(c);
        append_point(out, H, m.x, m.y);
        out += " l\n";
        break;
      }
      case 26: {
        const auto& m = std::get<cmd::CurveTo>(c);
        append_point(out, H, m.x1, m.y1);
        out.push_back(' ');
        append_point(out, H, m.x2, m.y2);
        out.push_back(' ');
        append_point(out, H, m.x, m.y);
        out += " c\n";
        break;
      }
      case 27: out += "h\n"; break;
      case 28: out += "f\n"; break;
      case 29: out += "f*\n"; break;
      case 30: out += "S\n"; break;
      case 31: out += "B\n"; break;
      case 32: out += "B*\n"; break;
      case 33:
      case 34: return text(c, ov, index);
      case 35: {
        ContentCompile cc = ctx();
        draw_glyph_run_command(cc, std::get<cmd::DrawGlyphRun>(c));
        break;
      }
      case 36: {
        ContentCompile cc = ctx();
        return draw_synthetic_bold_command(cc, std::get<cmd::DrawSyntheticBoldGlyphRun>(c));
      }
      case 37: {
        const auto& r = std::get<cmd::DrawRect>(c);
        append_rect(out, H, r.x, r.y, r.width, r.height);
        out += " re\nf\n";
        break;
      }
      case 38: {
        ContentCompile cc = ctx();
        return draw_image_command(cc, std::get<cmd::DrawImage>(c));
      }
      case 39: {
        const auto& d = std::get<cmd::DefineForm>(c);
        // Defining a form writes nothing into this stream. The last argument tells the isolated
        // kind, true in the next case, from the plain one.
        register_form_definition(w, d.resource_id, d.width, d.height, d.commands, false);
        break;
      }
      case 40: {
        const auto& d = std::get<cmd::DefineIsolatedForm>(c);
        register_form_definition(w, d.resource_id, d.width, d.height, d.commands, true);
        break;
      }
      case 41: {
        ContentCompile cc = ctx();
        return draw_form_command(cc, std::get<cmd::DrawForm>(c));
      }
      case 42: {
        ContentCompile cc = ctx();
        return draw_filtered_form_command(cc, std::get<cmd::DrawFilteredForm>(c));
      }
      case 43: {
        ContentCompile cc = ctx();
        return draw_masked_form_command(cc, std::get<cmd::DrawMaskedForm>(c));
      }
      case 44: begin_tag(std::get<cmd::BeginTag>(c)); break;
      case 45: begin_tag_actual_text(std::get<cmd::BeginTagActualText>(c)); break;
      case 46: end_tag(); break;
      case 47: {
        const auto& a = std::get<cmd::BeginArtifact>(c);
        if (a.subtype)
          out += "/Artifact <</Subtype /" + escape_pdf_name(*a.subtype) + ">> BDC\n";
        else
          out += "/Artifact BMC\n";
        // 1 stands for an artifact and 0 for optional content, so EndMarkedContent knows whether
        // to lower artifact_depth. Structure tags are not on this list; end_tag closes them
        // through open_elements.
        s.marked_content_kinds.push_back(1);
        s.artifact_depth = s.artifact_depth == UINT32_MAX ? UINT32_MAX : s.artifact_depth + 1;
        s.open_closers.push_back('E');
        break;
      }
      case 48: {
        const auto& o = std::get<cmd::BeginOptionalContent>(c);
        // The BDC operand names a property list to be looked up in the resources, so the name is
        // also recorded in the writer.
        w.ocg_names.insert(o.name);
        out += "/OC /" + escape_pdf_name(o.name) + " BDC\n";
        s.marked_content_kinds.push_back(0);
        s.open_closers.push_back('E');
        break;
      }
      case 49:  // EndMarkedContent: only a matched one is written
        if (!s.marked_content_kinds.empty()) {
          out += "EMC\n";
          if (s.marked_content_kinds.back() == 1 && s.artifact_depth > 0) --s.artifact_depth;
          s.marked_content_kinds.pop_back();
          drop_closer(s, 'E');
        }
        break;
      default: break;
    }
    return Unit{};
  }

  PdfResult<std::vector<uint8_t>> run(std::span<const canvas::Command> commands) {
    // The cursor in the main loop relies on strictly rising indices: 3, 3 is refused. As the last
    // index is then the largest, testing it alone shows that all are in range. This comes before
    // the return for an empty list, so an override without commands is an error as well.
    for (size_t i = 1; i < overrides.size(); ++i)
      if (overrides[i - 1].command_index >= overrides[i].command_index)
        return invalid_input("compiled flow text overrides are not strictly command-sorted");
    if (!overrides.empty() && overrides.back().command_index >= commands.size())
      return invalid_input("compiled flow text overrides are not strictly command-sorted");
    if (commands.empty()) return std::vector<uint8_t>();
    s.content.reserve(commands.size() * 24);

    for (size_t i = 0; i < commands.size(); ++i) {
      const canvas::Command& c = commands[i];
      const CompiledTextOverride* ov = nullptr;
      if (next_override < overrides.size() && overrides[next_override].command_index == i) {
        ov = &overrides[next_override++];
        // An override must target the kind of string it was made for, as the placement is read
        // from the command itself.
        const bool ok = ov->transformed ? c.is<cmd::DrawStringTransformed>() : c.is<cmd::DrawString>();
        if (!ok) return invalid_input("compiled flow override does not target its expected text command");
      }
      // Goes ahead of the artifact steps below, so that ET is written before any BMC or EMC and no
      // marked-content sequence crosses the end of the text object.
      if (text_object.open && !continues_text_object(c, ov)) close_text_object();
      if (s.tagged_page) {
        // Other commands, such as colours and line widths, leave the artifact open, so
        // neighbouring shapes share one. Two DrawRects and a DrawString give one BMC, both
        // rectangles, EMC and then the text.
        if (s.auto_artifact_open && (is_text_command(c) || is_marked_content_command(c))) {
          s.content += "EMC\n";
          s.auto_artifact_open = false;
          drop_closer(s, 'A');
        }
        if (!s.auto_artifact_open && is_painting_command(c) && s.artifact_depth == 0) {
          bool in_mcid = false;
          // Looks at every open element, not just the innermost: drawing inside an outer element
          // with an MCID already belongs to that element's content. Painting under no MCID has to
          // be marked as an artifact in tagged PDF.
          for (const auto& e : s.open_elements) in_mcid = in_mcid || w.struct_elements[e.index].mcid.has_value();
          if (!in_mcid) {
            s.content += "/Artifact BMC\n";
            s.auto_artifact_open = true;
            s.open_closers.push_back('A');
          }
        }
      }
      MQ_TRY(Unit ok, dispatch(c, ov, i));
      (void)ok;
      // Called between commands, so a piece ends after the complete output of one.
      feed_stream();
    }
    // Close what is still open, innermost first, so every stream stands alone.
    close_text_object();
    while (!s.open_closers.empty()) {
      // 'E' and 'A' both stand for marked content and end with EMC.
      s.content += s.open_closers.back() == 'Q' ? "Q\n" : "EMC\n";
      s.open_closers.pop_back();
    }
    s.auto_artifact_open = false;
    // Copied as bytes of one type: a block copy, not a loop over chars.
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.content.data());
    return std::vector<uint8_t>(bytes, bytes + s.content.size());
  }
};

// `head` brings the opening q and this adds the matching Q. The newline keeps Q from running into
// the last operator; it, Q and the final newline are the 3 extra bytes reserved.
std::vector<uint8_t> framed(std::string_view head, const std::vector<uint8_t>& content) {
  std::vector<uint8_t> out;
  out.reserve(head.size() + content.size() + 3);
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), content.begin(), content.end());
  if (content.empty() || content.back() != '\n') out.push_back('\n');
  out.push_back('Q');
  out.push_back('\n');
  return out;
}

}  // namespace

PdfResult<std::vector<uint8_t>> compile_page_content(PdfWriter& writer, std::span<const canvas::Command> commands,
                                                     Pt content_height, bool is_page, uint64_t page_index,
                                                     std::span<const CompiledTextOverride> overrides,
                                                     std::vector<TextPaintSlot>* paint_slots,
                                                     codec::ZlibRangeCoder* stream) {
  // Other content leaves the index alone, so the writer keeps pointing at the page it was set to
  // before.
  if (is_page) writer.current_page_index = page_index;
  Compiler c{writer, PageContentState{}, page_index, overrides, paint_slots, stream};
  c.s.content_height = content_height;
  c.s.tagged_page = is_page && profile_tags_pages(writer.options.profile);
  // Held in a named local so that it lives until run has returned, although nothing here reads it.
  const FilterRasterJobs rasters = prepare_filtered_rasters(writer, commands, is_page);
  return c.run(commands);
}

namespace {

// The head of the page transform's frame; none when there is no transform.
std::optional<std::string> page_transform_head(const canvas::PageGeometry& g) {
  Pt b = g.bleed;
  // Printer's marks need a margin of at least 6 points: with marks a bleed of 2 becomes 6 and one
  // of 9 stays. Without marks the bleed is used as it is, and if it is zero on an unturned page no
  // frame is needed.
  if ((g.crop_marks || g.cross_marks) && b < Pt::from_points(6)) b = Pt::from_points(6);
  if (g.orientation == 0 && b == Pt::ZERO) return std::nullopt;
  const int64_t bm = b.to_milli();
  std::string head = "q\n";
  switch (g.orientation) {
    // Orientation 1 turns the page a quarter counterclockwise, 2 clockwise; the shift brings it
    // back into positive coordinates. With height 800 and margin 10, case 1 sends (0, 0) to (810,
    // 10) and (0, 800) to (10, 10).
    case 1:
      head += "0 1 -1 0 ";
      append_pdf_milli(head, g.height.to_milli() + bm);
      head.push_back(' ');
      append_pdf_milli(head, bm);
      break;
    case 2:
      head += "0 -1 1 0 ";
      append_pdf_milli(head, bm);
      head.push_back(' ');
      append_pdf_milli(head, g.width.to_milli() + bm);
      break;
    default:
      head += "1 0 0 1 ";
      append_pdf_milli(head, bm);
      head.push_back(' ');
      append_pdf_milli(head, bm);
      break;
  }
  head += " cm\n";
  return head;
}

std::string edge_scale_head(Pt media_height) {
  // The shift makes up for the shrinking at the top edge: y = H maps to 0.99999996 H + t = H, so
  // the top left corner stays in place. For H = 800, t is about 0.000032.
  const double t = double(media_height.to_f32()) * (1.0 - 0.99999996);
  return "q\n0.99999996 0 0 0.99999996 0 " + format_pdf_shortest(t) + " cm\n";
}

}  // namespace

// Must put the same head in front that compile_page_stream_with_geometry hands to the coder, which
// is why both call page_transform_head. Without a transform the content comes back unframed.
std::vector<uint8_t> wrap_page_content_transform(std::vector<uint8_t> content, const canvas::PageGeometry& g) {
  const std::optional<std::string> head = page_transform_head(g);
  if (!head) return content;
  return framed(*head, content);
}

std::vector<uint8_t> wrap_page_content_edge_scale(std::vector<uint8_t> content, Pt media_height) {
  return framed(edge_scale_head(media_height), content);
}

PdfResult<std::vector<uint8_t>> compile_page_stream_with_geometry(PdfWriter& writer,
                                                                  std::span<const canvas::Command> commands,
                                                                  uint64_t page_index,
                                                                  const canvas::PageGeometry& geometry,
                                                                  codec::ZlibRangeCoder* stream) {
  // The coder has to see the returned bytes from their very first one, so the heads go in before
  // compiling feeds any content, outer frame first as in the nested wraps below. If compiling then
  // fails, the coder already holds part of a stream.
  if (stream) {
    // The heads of both frames come first in the framed bytes.
    std::string heads = edge_scale_head(geometry.media_height);
    if (std::optional<std::string> t = page_transform_head(geometry)) heads += *t;
    stream->append(std::span(reinterpret_cast<const uint8_t*>(heads.data()), heads.size()));
  }
  MQ_TRY(std::vector<uint8_t> bytes,
         compile_page_content(writer, commands, geometry.height, true, page_index, {}, nullptr, stream));
  // The page transform is the inner frame and the edge scale the outer one. Commands were flipped
  // against geometry.height, while the scale works on the media height around the transformed
  // page.
  return wrap_page_content_edge_scale(wrap_page_content_transform(std::move(bytes), geometry), geometry.media_height);
}

PdfResult<std::vector<uint8_t>> compile_page_stream(PdfWriter& writer, std::span<const canvas::Command> commands,
                                                    uint64_t page_index) {
  const canvas::PageGeometry g = canvas::page_size_from_commands(commands, writer.page_width, writer.page_height);
  return compile_page_stream_with_geometry(writer, commands, page_index, g);
}

PdfResult<std::vector<uint8_t>> StreamPageContentCompiler::compile_page_stream(PdfWriter& writer,
                                                                               std::span<const canvas::Command> commands,
                                                                               uint64_t page_index) {
  writer.current_page_index = page_index;
  // The qualified name picks the free function; without it the call would find this member and
  // recurse.
  return pdf::compile_page_stream(writer, commands, page_index);
}

PdfResult<std::vector<uint8_t>> StreamPageContentCompiler::compile_and_stream_page(
    PdfWriter& writer, std::span<const canvas::Command> commands, uint64_t page_index,
    const canvas::PageGeometry& geometry, codec::ZlibRangeCoder& stream) {
  // Takes the geometry from the caller, where the function above derives it from the commands.
  writer.current_page_index = page_index;
  return compile_page_stream_with_geometry(writer, commands, page_index, geometry, &stream);
}

}  // namespace miraloten::pdf
