/*
 * Checks overlay stamping, where a chosen pair of pages turns the overlay page into a form XObject
 * that an added content stream paints on the template page at an offset. Two fixtures supply
 * four-page PDFs whose pages differ in contents, boxes and resources. The stamping tests write
 * them to a temporary folder, run stamp_overlay_pages, then reopen the output and compare content
 * entries, resource names and form boxes. Expected texts depend on the fixtures' exact streams and
 * page order, so a change to a fixture must be carried into the tables. The offset formatting, the
 * count of open saves and the object number limit are also tested directly, without a file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "compose_files.h"
#include "core/numbers.h"
#include "finalize/stamp.h"

using namespace miraloten;
using namespace miraloten::finalize;
using namespace miraloten::finalize::testing;
using pdfread::PdfObject;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Four pages sharing resources inherited from the page tree; their contents
// are a single reference, an array of three, nothing, and a reference to an
// array. The first two leave q's open.
RawPdf template_pdf() {
  RawPdf pdf;
  pdf.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // Resources sit on the page tree node only, and XObject is a reference, so the shape test can
  // tell a copy made for a page from a change to the shared dictionary.
  pdf.add(2,
          "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 /MediaBox [0 0 300 300] "
          "/Resources << /Font << /F1 20 0 R >> /XObject 21 0 R >> >>");
  pdf.add(3, "<< /Type /Page /Parent 2 0 R /Contents 10 0 R >>");
  pdf.add(4, "<< /Type /Page /Parent 2 0 R /Contents [11 0 R 12 0 R 13 0 R] >>");
  pdf.add(5, "<< /Type /Page /Parent 2 0 R >>");
  pdf.add(6, "<< /Type /Page /Parent 2 0 R /Contents 14 0 R >>");
  pdf.stream(10, "", "q 2 0 0 2 0 0 cm 0 0 10 10 re f");
  // Objects 11 to 13 balance only when read together: two q and one Q leave one save open for the
  // whole page, though the last stream alone has a Q without its q.
  pdf.stream(11, "", "q");
  pdf.stream(12, "", "q 0 0 5 5 re W n");
  pdf.stream(13, "", "Q");
  pdf.add(14, "[15 0 R]");
  pdf.stream(15, "", "0 0 1 rg");
  pdf.add(20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  // Keep is a form that no page paints; it is there so that a test sees existing entries survive
  // when an overlay form is added.
  pdf.add(21, "<< /Keep 22 0 R >>");
  pdf.stream(22, "/Type /XObject /Subtype /Form /BBox [0 0 1 1]", "");
  return pdf;
}

// Four pages: without any box, with a CropBox, with an indirect MediaBox
// (not followed), and a plain one.
RawPdf overlay_pdf() {
  RawPdf pdf;
  pdf.add(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.add(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>");
  pdf.add(3, "<< /Type /Page /Parent 2 0 R /Contents 10 0 R /Resources << /Font << /F9 11 0 R >> >> >>");
  // The two boxes differ in size so that the form's BBox shows which one was taken.
  pdf.add(4, "<< /Type /Page /Parent 2 0 R /Contents 10 0 R /CropBox [0 0 100 100] /MediaBox [0 0 200 200] >>");
  pdf.add(5, "<< /Type /Page /Parent 2 0 R /Contents 10 0 R /MediaBox 12 0 R >>");
  pdf.add(6, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 60] >>");
  pdf.stream(10, "", "1 0 0 rg 0 0 20 20 re f");
  pdf.add(11, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>");
  pdf.add(12, "[0 0 400 400]");
  return pdf;
}

// Returns one text per entry of Contents, so tests see the stream boundaries as well as the
// operators. The page must have Contents, since the pointer is used unchecked. Each text ends on a
// line break added by decoded_text, which is why expected strings end in \n even where the
// fixture's stream does not.
std::vector<std::string> content_texts(const pdfread::PdfDocument& doc, const pdfread::Dictionary& page) {
  std::vector<std::string> texts;
  const PdfObject* contents = page.get("Contents");
  if (const pdfread::PdfArray* a = contents->as_array()) {
    for (const PdfObject& e : *a) {
      EXPECT_TRUE(e.as_ref() && doc.objects.at(*e.as_ref()).as_stream()) << "every entry names a stream";
      texts.push_back(decoded_text(doc, e));
    }
  } else {
    texts.push_back(decoded_text(doc, *contents));
  }
  return texts;
}

// Keys come in the order entries() yields them, and callers compare whole vectors, so that order
// is part of what they check.
std::vector<std::string> names(const pdfread::Dictionary& d) {
  std::vector<std::string> out;
  for (const auto& [k, v] : d.entries()) out.push_back(k);
  return out;
}

// Follows the layout stamping gives a page: Resources and XObject are direct dictionaries on the
// page itself, and the form is an indirect stream. It suits stamped pages only, because template
// pages inherit their resources. The result refers into doc, which must outlive it.
const pdfread::PdfStream& form_named(const pdfread::PdfDocument& doc, const pdfread::Dictionary& page,
                                     const std::string& name) {
  const auto& xobjects = *page.get("Resources")->as_dict()->get("XObject")->as_dict();
  return *doc.objects.at(*xobjects.get(name)->as_ref()).as_stream();
}

}  // namespace

// PDF numbers have no exponent form, so 1e-7 is spelled out in decimals and 1e20f as all 21 digits
// of the value the float really holds. 0.1f gives 0.1, not the longer expansion of its binary
// value, and negative zero keeps its sign.
TEST(Stamp, OffsetsAreWrittenInTheirShortestForm) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {{2, "2"},         {0.5f, "0.5"},   {-12.25f, "-12.25"},
               {0.1f, "0.1"},    {-0.0f, "-0"},   {1e-7f, "0.0000001"},
               {1e20f, "100000002004087734272"}};
  for (const Case& c : cases) {
    std::string out;
    append_offset(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  // The matrix 1 0 0 1 10 -2.5 only translates, and the surrounding q and Q keep that shift from
  // reaching whatever is painted next.
  EXPECT_EQ(form_paint_line(10, -2.5f, "MQ_OVL_1"), "q 1 0 0 1 10 -2.5 cm /MQ_OVL_1 Do Q\n");
}

// The count decides how many Q operators must follow a page's content before an overlay is
// painted. It never drops below zero: in "Q q" the first Q is ignored and the q leaves 1, where
// plain subtraction would give 0.
TEST(Stamp, CountsTheSavesAPageLeavesOpen) {
  struct Case {
    const char* content;
    uint64_t open;
  } cases[] = {
      {"", 0},
      {"q q Q", 1},
      {"Q q", 1},                        // a Q with nothing open counts for nothing
      {"q (Q) Tj [(Q)] TJ /Q gs", 1},    // operands are not operators
      {"q BI /W 1 /H 1 ID \xff) EI q", 2},  // inline image data skipped
      {"q ) Q", 0},                      // does not tokenize
  };
  for (const Case& c : cases) EXPECT_EQ(unclosed_save_count(pdfread::as_bytes(c.content)), c.open) << c.content;
}

TEST(Stamp, PagesKeepTheirContentWrappedAndGainOneFormPerPair) {
  TempFolder dir("mq_stamp_shape");
  std::string t = dir.write("t.pdf", template_pdf());
  std::string o = dir.write("o.pdf", overlay_pdf());
  // Without a map, pages pair up by position, which needs equal page counts; both fixtures have
  // four.
  ASSERT_EQ(error_text(stamp_overlay_pages(t, o, dir.path("out.pdf"), 10, -2.5f, std::nullopt)), "ok");
  pdfread::PdfDocument out = open_written(dir.path("out.pdf"));
  EXPECT_EQ(out.version, "1.7");

  const std::string ovl = "q 1 0 0 1 10 -2.5 cm /MQ_OVL_";
  // A page's own content is enclosed in q and Q so that the overlay starts from the initial
  // graphics state. Page 1 leaves one save open, so two Q follow, one for that save and one for
  // the wrapper; with a single Q its doubling matrix would still scale the overlay. Page 4 leaves
  // none open, so one Q is enough to undo its blue fill.
  struct Case {
    uint32_t page;
    std::vector<std::string> contents;
  } cases[] = {
      {1, {"q\n", "q 2 0 0 2 0 0 cm 0 0 10 10 re f\n", "Q\nQ\n", ovl + "1 Do Q\n"}},
      {2, {"q\n", "q\n", "q 0 0 5 5 re W n\n", "Q\n", "Q\nQ\n", ovl + "2 Do Q\n"}},
      {3, {ovl + "3 Do Q\n"}},  // no content of its own: nothing to wrap
      {4, {"q\n", "0 0 1 rg\n", "Q\n", ovl + "4 Do Q\n"}},  // the referenced array is spliced in
  };
  for (const Case& c : cases) {
    const pdfread::Dictionary& page = page_dict(out, c.page);
    EXPECT_EQ(content_texts(out, page), c.contents) << "page " << c.page;
    // The inherited resources are copied onto the page, with the form added.
    const auto& resources = *page.get("Resources")->as_dict();
    EXPECT_EQ(names(resources), (std::vector<std::string>{"Font", "XObject"}));
    // Each page lists only its own form beside Keep. A form added to the shared dictionary would
    // show up on the other pages too.
    EXPECT_EQ(names(*resources.get("XObject")->as_dict()),
              (std::vector<std::string>{"Keep", "MQ_OVL_" + std::to_string(c.page)}));
  }
  // The shared resources themselves are unchanged.
  const auto& parent = *out.objects.at(*page_dict(out, 1).get("Parent")->as_ref()).as_dict();
  const auto& shared = *parent.get("Resources")->as_dict();
  EXPECT_EQ(names(*out.objects.at(*shared.get("XObject")->as_ref()).as_dict()), (std::vector<std::string>{"Keep"}));

  // Forms: the overlay page's box (CropBox first, direct arrays only) and resources.
  struct Form {
    // Overlay pages 1 and 3 fall back to 612 by 792, the first having no box and the third only a
    // MediaBox given by reference. Page 2 takes its CropBox of 100 over its MediaBox of 200. A
    // page without resources still gets a Resources dictionary, an empty one.
    uint32_t page;
    std::vector<int64_t> bbox;
    std::vector<std::string> resources;
  } forms[] = {{1, {0, 0, 612, 792}, {"Font"}}, {2, {0, 0, 100, 100}, {}}, {3, {0, 0, 612, 792}, {}},
               {4, {0, 0, 50, 60}, {}}};
  for (const Form& f : forms) {
    const pdfread::PdfStream& form = form_named(out, page_dict(out, f.page), "MQ_OVL_" + std::to_string(f.page));
    std::vector<int64_t> bbox;
    for (const PdfObject& e : *form.dict.get("BBox")->as_array()) bbox.push_back(*e.as_int());
    EXPECT_EQ(bbox, f.bbox) << f.page;
    EXPECT_EQ(names(*form.dict.get("Resources")->as_dict()), f.resources) << f.page;
    EXPECT_TRUE(form.dict.get("Subtype")->is_name("Form"));
    EXPECT_EQ(*form.dict.get("FormType")->as_int(), 1);
  }
}

TEST(Stamp, PageMapsChooseThePairs) {
  TempFolder dir("mq_stamp_map");
  std::string t = dir.write("t.pdf", template_pdf());
  std::string o = dir.write("o.pdf", overlay_pdf());
  // Pairs are template index then overlay index, both counted from 0, while page_dict counts pages
  // from 1. So {0, 1} puts the second overlay page on page 1, and {2, 2} lands on page 3.
  std::vector<PagePair> two_on_two{{0, 0}, {0, 1}, {2, 2}, {2, 3}};
  auto r = stamp_overlay_pages(t, o, dir.path("out.pdf"), 0, 0, two_on_two);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  EXPECT_EQ(*r, 4u);
  pdfread::PdfDocument out = open_written(dir.path("out.pdf"));
  // Two overlays on one page share a single wrapper and are painted in map order, the later one on
  // top. The form number follows the pair's place in the map, not the page, so page 3 gets
  // MQ_OVL_3 and MQ_OVL_4.
  EXPECT_EQ(content_texts(out, page_dict(out, 1)),
            (std::vector<std::string>{"q\n", "q 2 0 0 2 0 0 cm 0 0 10 10 re f\n", "Q\nQ\n",
                                      "q 1 0 0 1 0 0 cm /MQ_OVL_1 Do Q\n", "q 1 0 0 1 0 0 cm /MQ_OVL_2 Do Q\n"}));
  // A page without content of its own gets its overlays alone, unwrapped.
  EXPECT_EQ(content_texts(out, page_dict(out, 3)),
            (std::vector<std::string>{"q 1 0 0 1 0 0 cm /MQ_OVL_3 Do Q\n", "q 1 0 0 1 0 0 cm /MQ_OVL_4 Do Q\n"}));
  EXPECT_EQ(page_dict(out, 2).get("Contents")->as_array()->size(), 3u);  // untouched

  // An empty map writes the template unchanged in content.
  ASSERT_EQ(error_text(stamp_overlay_pages(t, o, dir.path("same.pdf"), 0, 0, std::vector<PagePair>{})), "ok");
  pdfread::PdfDocument same = open_written(dir.path("same.pdf"));
  EXPECT_EQ(content_texts(same, page_dict(same, 2)),
            (std::vector<std::string>{"q\n", "q 0 0 5 5 re W n\n", "Q\n"}));
  // An unstamped page gets no resources of its own and goes on inheriting those of the page tree.
  EXPECT_EQ(page_dict(same, 1).get("Resources"), nullptr);
}

// Several rows would fail more than one check, so the expected message also fixes the order of the
// checks. The encrypted template has one page against four, yet encryption is reported rather than
// the count mismatch; likewise an overlay without pages is reported as such.
TEST(Stamp, FailuresWriteNothing) {
  TempFolder dir("mq_stamp_errors");
  std::string t = dir.write("t.pdf", template_pdf());
  std::string o = dir.write("o.pdf", overlay_pdf());
  RawPdf encrypted = plain_pdf(1);
  encrypted.trailer += " /Encrypt 99 0 R";
  std::string enc = dir.write("enc.pdf", encrypted);
  std::string empty = dir.write("empty.pdf", plain_pdf(0));
  std::string three = dir.write("three.pdf", plain_pdf(3));
  std::string two = dir.write("two.pdf", plain_pdf(2));
  std::string text = dir.write("notes.txt", "not a pdf");
  // The overlay opens and has a page, but its content stream does not exist, so the failure comes
  // only when that page's objects are needed. Its row passes a map because one page against the
  // template's four would otherwise stop at the count mismatch.
  RawPdf dangling = plain_pdf(1);
  dangling.objects[3] = "<< /Type /Page /Parent 2 0 R /Contents 99 0 R >>";
  std::string broken = dir.write("broken.pdf", dangling);
  const std::string missing = dir.path("missing.pdf");
  // The largest 64-bit index must appear in the message in full, which shows that it is not
  // narrowed before the range check.
  const uint64_t huge = std::numeric_limits<uint64_t>::max();
  using Map = std::optional<std::vector<PagePair>>;

  struct Case {
    std::string template_path, overlay_path;
    float dx, dy;
    Map map;
    std::string expected;
  } cases[] = {
      // Offsets are checked before any file is read; 1e39 narrows to infinity.
      {missing, missing, kNaN, 0, {}, "invalid configuration: overlay offset must be finite (dx=NaN, dy=0)"},
      {missing, missing, 1.5f, core::narrow_f32(1e39), {},
       "invalid configuration: overlay offset must be finite (dx=1.5, dy=inf)"},
      {missing, missing, -kInf, 0, {}, "invalid configuration: overlay offset must be finite (dx=-inf, dy=0)"},
      {missing, o, 0, 0, {}, "invalid configuration: pdf compose error: No such file or directory"},
      {t, text, 0, 0, {}, "invalid configuration: pdf compose error: PDF parse error: missing PDF header"},
      {enc, o, 0, 0, {}, "invalid configuration: template PDF is encrypted"},
      {t, empty, 0, 0, {}, "invalid configuration: pdf compose error: overlay PDF has no pages"},
      {three, two, 0, 0, {},
       "invalid configuration: template/overlay page count mismatch without explicit page map (template=3, "
       "overlay=2)"},
      {t, o, 0, 0, Map({{0, 0}, {4, 0}}),
       "invalid configuration: page_map item 1 template index out of range: 4 (allowed 0..3)"},
      {t, o, 0, 0, Map({{0, huge}}),
       "invalid configuration: page_map item 0 overlay index out of range: 18446744073709551615 (allowed 0..3)"},
      {t, broken, 0, 0, Map({{0, 0}}), "invalid configuration: pdf compose error: missing PDF object 99 0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(stamp_overlay_pages(c.template_path, c.overlay_path, dir.path("out.pdf"), c.dx, c.dy, c.map)),
              c.expected);
    // The cases share one output path, so a file left behind by any of them would fail this check.
    EXPECT_FALSE(dir.exists("out.pdf")) << c.expected;
  }
  // Both inputs are valid here, so the error comes from writing the output into a folder that does
  // not exist.
  EXPECT_EQ(error_text(stamp_overlay_pages(t, o, dir.path("no/such/dir/out.pdf"), 0, 0, std::nullopt)),
            "invalid configuration: pdf compose error: I/O error: No such file or directory");
}

TEST(Stamp, ObjectNumbersPastTheLastAreRefused) {
  // A template whose page is object 4294967295 (recovered by the rescan: the
  // file has no usable cross-reference table) leaves no number for the overlay.
  std::string file =
      "%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [4294967295 0 R] /Count 1 >>\nendobj\n"
      "4294967295 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>\nendobj\n"
      "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
  TempFolder dir("mq_stamp_numbers");
  std::string t = dir.write("t.pdf", file);
  std::string o = dir.write("o.pdf", plain_pdf(1));
  // Confirms that the rescan found the page under its extreme number; otherwise the refusal below
  // would not be testing the limit.
  ASSERT_EQ(open_written(t).max_object_number, 4294967295u);
  EXPECT_EQ(error_text(stamp_overlay_pages(t, o, dir.path("out.pdf"), 0, 0, std::nullopt)),
            "invalid configuration: pdf compose error: object numbers exhausted: the output would need an object "
            "number above 4294967295");
  EXPECT_FALSE(dir.exists("out.pdf"));

  pdfread::PdfDocument doc;
  // One number is still free: the first add takes 4294967295, the largest 32-bit value. The second
  // is refused and must leave both the object table and the maximum as they were.
  doc.max_object_number = 4294967294u;
  ASSERT_TRUE(add_object(doc, PdfObject(1)).ok());
  auto full = add_object(doc, PdfObject(2));
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(doc.objects.size(), 1u);
  EXPECT_EQ(doc.max_object_number, 4294967295u);
}
