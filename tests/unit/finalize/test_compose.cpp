/*
 * Exercises the merging of template pages with overlay pages, from the catalog and plan to the PDF
 * that is written. The larger tests put their inputs into a TempFolder, run
 * compose_template_overlay and either read the output back or compare the whole error text and
 * check that no output file exists. Each plan item gives one output page. Catalog building, mode
 * parsing, annotation carrying and document import are also called directly, which lets a test set
 * up object numbers and annotations by hand.
 */
#include <gtest/gtest.h>

#include <limits>

#include "compose_files.h"
#include "finalize/compose.h"

using namespace miraloten;
using namespace miraloten::finalize;
using namespace miraloten::finalize::testing;
using pdfread::Dictionary;
using pdfread::ObjectId;
using pdfread::PdfObject;

namespace {

// One page with a CropBox inside a larger MediaBox and some content.
RawPdf letterhead() {
  // The two boxes differ, so a test can tell which one was used. The result is copied from the
  // reference that stream() gives to the temporary RawPdf, which lives until the return statement
  // ends.
  return pages_pdf(1, [](size_t) {
    return std::string("/CropBox [10 10 110 110] /MediaBox [0 0 200 200] /Contents 9 0 R");
  }).stream(9, "", "0 1 0 rg 0 0 50 50 re f");
}

// Throws on a refused entry, so it serves only catalogs that must build. Paths are not opened at
// this stage, which lets a case name a missing file.
ComposeCatalog catalog_of(std::vector<std::pair<std::string, std::string>> items) {
  ComposeCatalog catalog;
  for (const auto& item : items) {
    auto r = build_template_catalog_map(catalog, item);
    if (!r.ok()) throw std::runtime_error(r.error().to_string());
  }
  return catalog;
}

std::vector<int64_t> ints(const PdfObject& array) {
  std::vector<int64_t> out;
  // Each element must be a direct integer, because the result of as_int() is read without a check.
  for (const PdfObject& e : *array.as_array()) out.push_back(*e.as_int());
  return out;
}

}  // namespace

TEST(Compose, EveryPlanItemGetsItsOwnFormsAndPage) {
  TempFolder dir("mq_compose_shape");
  // Template "a" is in the catalog but no item uses it, so the three output pages must follow the
  // plan and not the catalog.
  ComposeCatalog catalog = catalog_of({{"b", dir.write("b.pdf", letterhead())}, {"a", dir.write("a.pdf", plain_pdf(1))}});
  std::string overlay = dir.write("o.pdf", plain_pdf(2));
  // An item holds a template id, a template page, an overlay page and the x and y offsets, with
  // pages counted from 0. Items 0 and 2 use the same two pages and still expect forms under their
  // own names, MQ_TPL_1 and MQ_TPL_3.
  std::vector<ComposePlanItem> plan{{"b", 0, 0, 0, 0}, {"b", 0, 1, 10, -2.5f}, {"b", 0, 0, 0.1f, 3}};
  auto r = compose_template_overlay(catalog, overlay, dir.path("out.pdf"), plan, AnnotationMode::LinkOnly);
  // Opening the output below would throw if nothing was written, so the test stops here on an
  // error and shows its text.
  ASSERT_EQ(error_text(r), "ok");
  EXPECT_EQ(*r, 3u);

  pdfread::PdfDocument out = open_written(dir.path("out.pdf"));
  EXPECT_EQ(out.version, "1.7");
  std::vector<std::string> trailer_keys;
  for (const auto& [k, v] : out.trailer.entries()) trailer_keys.push_back(k);
  EXPECT_EQ(trailer_keys, (std::vector<std::string>{"Root", "Size"}));
  ASSERT_EQ(pdfread::collect_pdf_pages(out).size(), 3u);
  // The offsets are the last two numbers of the matrix, written in short form: 10 without a
  // fraction, and 0.1f as 0.1 instead of the float's longer decimal value.
  const char* lines[] = {"q 1 0 0 1 0 0 cm /MQ_OVL_1 Do Q\n", "q 1 0 0 1 10 -2.5 cm /MQ_OVL_2 Do Q\n",
                         "q 1 0 0 1 0.1 3 cm /MQ_OVL_3 Do Q\n"};
  for (uint32_t n = 1; n <= 3; ++n) {
    const Dictionary& page = page_dict(out, n);
    const std::string tpl = "MQ_TPL_" + std::to_string(n), ovl = "MQ_OVL_" + std::to_string(n);
    // The template is drawn first and unmoved, then the overlay on top; the other order would let
    // the template cover the overlay. Each q and Q pair keeps one matrix from reaching the next
    // drawing.
    EXPECT_EQ(decoded_text(out, *page.get("Contents")), "q 1 0 0 1 0 0 cm /" + tpl + " Do Q\n" + lines[n - 1]);
    // The page takes the template page's CropBox as its MediaBox.
    EXPECT_EQ(ints(*page.get("MediaBox")), (std::vector<int64_t>{10, 10, 110, 110}));
    const Dictionary& xobjects = *page.get("Resources")->as_dict()->get("XObject")->as_dict();
    // Two entries mean that a page lists its own pair and not the forms of the other pages.
    ASSERT_EQ(xobjects.size(), 2u);
    const auto& tpl_form = *out.objects.at(*xobjects.get(tpl)->as_ref()).as_stream();
    const auto& ovl_form = *out.objects.at(*xobjects.get(ovl)->as_ref()).as_stream();
    // The closing line break comes from decoding; the template's stream has none.
    EXPECT_EQ(decoded_text(out, *xobjects.get(tpl)), "0 1 0 rg 0 0 50 50 re f\n");
    // The template form is bounded by the CropBox. The overlay form gets the MediaBox, since
    // plain_pdf writes no CropBox.
    EXPECT_EQ(ints(*tpl_form.dict.get("BBox")), (std::vector<int64_t>{10, 10, 110, 110}));
    EXPECT_EQ(ints(*ovl_form.dict.get("BBox")), (std::vector<int64_t>{0, 0, 612, 792}));
  }
}

TEST(Compose, RefusalsComeBeforeAnythingIsBuilt) {
  TempFolder dir("mq_compose_errors");
  std::string one = dir.write("one.pdf", plain_pdf(1));
  std::string two = dir.write("two.pdf", plain_pdf(2));
  std::string empty = dir.write("empty.pdf", plain_pdf(0));
  RawPdf encrypted = plain_pdf(1);
  // The trailer key alone brings the refusal; object 99 is not in the file.
  encrypted.trailer += " /Encrypt 99 0 R";
  std::string enc = dir.write("enc.pdf", encrypted);
  const std::string missing = dir.path("missing.pdf");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Template "u" has no pages and is refused although the plan does not name it. Where both page
  // numbers are too high, as with 2 and 9 against files of two pages, the template page is the one
  // reported. Ids are compared with their spaces, so " t" does not match "t".
  struct Case {
    ComposeCatalog catalog;
    std::string overlay;
    std::vector<ComposePlanItem> plan;
    // The largest 64-bit page number must be printed whole; a conversion to 32 bits before the
    // check would turn it into 4294967295.
    std::string expected;
  } cases[] = {
      {catalog_of({{"t", one}}), two, {}, "invalid configuration: compose plan cannot be empty"},
      {{}, two, {{"t", 0, 0, 0, 0}}, "invalid configuration: template catalog cannot be empty"},
      // Offsets are refused before any file is read.
      {catalog_of({{"t", missing}}), missing, {{"t", 0, 0, 0, 0}, {"t", 0, 0, 1, nan}},
       "invalid configuration: plan item 1 overlay offset must be finite (dx=1, dy=NaN)"},
      {catalog_of({{"t", one}, {"u", empty}}), two, {{"t", 0, 0, 0, 0}},
       "invalid configuration: pdf compose error: template PDF has no pages"},
      {catalog_of({{"t", enc}}), two, {{"t", 0, 0, 0, 0}}, "invalid configuration: template PDF is encrypted"},
      {catalog_of({{"t", one}}), missing, {{"t", 0, 0, 0, 0}},
       "invalid configuration: pdf compose error: No such file or directory"},
      {catalog_of({{"t", one}}), two, {{"t", 0, 0, 0, 0}, {" t", 0, 0, 0, 0}},
       "invalid configuration: plan item 1 references unknown template_id:  t"},
      {catalog_of({{"t", two}}), two, {{"t", 2, 9, 0, 0}},
       "invalid configuration: plan item 0 template_page out of range: 2 (allowed 0..1)"},
      {catalog_of({{"t", two}}), one, {{"t", 1, 0, 0, 0}, {"t", 0, std::numeric_limits<uint64_t>::max(), 0, 0}},
       "invalid configuration: plan item 1 overlay_page out of range: 18446744073709551615 (allowed 0..0)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(compose_template_overlay(c.catalog, c.overlay, dir.path("out.pdf"), c.plan,
                                                  AnnotationMode::LinkOnly)),
              c.expected);
    // The rows share one output path, so a file left by one row would also fail the rows after it.
    EXPECT_FALSE(dir.exists("out.pdf")) << c.expected;
  }
}

TEST(Compose, CatalogMapKeepsIdsAsGiven) {
  ComposeCatalog catalog;
  EXPECT_TRUE(build_template_catalog_map(catalog, {"a", "p1"}).ok());
  // A leading space makes a different id. The path is made up and still accepted, because no file
  // is opened here.
  EXPECT_TRUE(build_template_catalog_map(catalog, {" a", "p2"}).ok());
  EXPECT_EQ(build_template_catalog_map(catalog, {"   ", "p3"}).error().to_string(),
            "invalid configuration: template_id cannot be empty");
  // The id is reported as taken, with no complaint about the empty path.
  EXPECT_EQ(build_template_catalog_map(catalog, {"a", ""}).error().to_string(),
            "invalid configuration: duplicate template_id in catalog: a");
  // Refused entries leave the catalog as it was.
  ASSERT_EQ(catalog.size(), 2u);
  EXPECT_EQ(catalog.begin()->first, " a");  // byte order
  EXPECT_EQ(catalog.at(" a").path, "p2");
}

TEST(Compose, AnnotationModes) {
  EXPECT_EQ(parse_annotation_mode(std::nullopt), AnnotationMode::LinkOnly);
  struct Mode {
    const char* text;
    std::optional<AnnotationMode> mode;
  } modes[] = {{" Link-Only ", AnnotationMode::LinkOnly},   {"", AnnotationMode::LinkOnly},
               {"default", AnnotationMode::LinkOnly},       {"WIDGETS", AnnotationMode::CarryWidgets},
               {"link_and_widgets", AnnotationMode::CarryWidgets}, {"carry-widgets", AnnotationMode::CarryWidgets},
               {"off", AnnotationMode::NoAnnotations},      {"\tNONE\n", AnnotationMode::NoAnnotations},
               {"links", std::nullopt}};
  // Case and surrounding white space do not matter, and an empty text means LinkOnly. An unknown
  // word such as "links" gives no mode instead of falling back to the default.
  for (const Mode& m : modes) EXPECT_EQ(parse_annotation_mode(std::string(m.text)), m.mode) << m.text;

  // Annotations as stored in a document: a Link, a Widget stream, a Text
  // note, a Link whose Subtype is a reference, one named "/Link", one without
  // Subtype and an element that is not a dictionary.
  pdfread::PdfDocument doc;
  // A null `subtype` leaves the key out. /P starts at object 1 so that the change to the new page
  // can be seen later.
  auto annot = [](const char* subtype) {
    Dictionary d;
    d.set("Type", PdfObject::name("Annot"));
    if (subtype) d.set("Subtype", PdfObject::name(subtype));
    d.set("P", PdfObject(ObjectId{1, 0}));
    return d;
  };
  doc.objects[{10, 0}] = PdfObject(annot("Link"));
  pdfread::PdfStream widget{annot("Widget"), {'x'}};
  doc.objects[{11, 0}] = PdfObject(widget);
  doc.objects[{12, 0}] = PdfObject(annot("Text"));
  Dictionary indirect_subtype = annot(nullptr);
  indirect_subtype.set("Subtype", PdfObject(ObjectId{16, 0}));
  doc.objects[{13, 0}] = PdfObject(indirect_subtype);
  doc.objects[{14, 0}] = PdfObject(annot("/Link"));
  doc.objects[{15, 0}] = PdfObject(annot(nullptr));
  doc.objects[{16, 0}] = PdfObject::name("Link");
  doc.objects[{17, 0}] = PdfObject(pdfread::PdfArray{ObjectId{10, 0}, ObjectId{11, 0}, ObjectId{12, 0},
                                                     ObjectId{13, 0}, ObjectId{14, 0}, ObjectId{15, 0}, PdfObject(7)});
  doc.objects[{18, 0}] = PdfObject(ObjectId{17, 0});  // Annots through a chain of references
  // Filling the map by hand does not update this number, and new objects are numbered above it. If
  // it were lower, carried annotations could take numbers already in use.
  doc.max_object_number = 18;
  Dictionary page;
  page.set("Annots", PdfObject(ObjectId{18, 0}));

  struct Case {
    AnnotationMode mode;
    // A Subtype that refers to the name Link passes as a link, and so does the name "/Link". The
    // Text note, the dictionary without a Subtype and the number 7 are dropped in each mode.
    std::vector<std::string> carried;  // subtypes written, in order
  } cases[] = {{AnnotationMode::NoAnnotations, {}},
               {AnnotationMode::LinkOnly, {"Link", "ref", "/Link"}},
               {AnnotationMode::CarryWidgets, {"Link", "Widget", "ref", "/Link"}}};
  for (const Case& c : cases) {
    // Carrying adds objects to the document, so each mode starts from a fresh copy.
    pdfread::PdfDocument copy = doc;
    auto r = carry_annotations(copy, page, 99, c.mode);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    std::vector<std::string> carried;
    // The list may be absent, which counts here as nothing carried.
    if (*r) {
      for (const PdfObject& ref : **r) {
        const Dictionary& d = *copy.objects.at(*ref.as_ref()).as_dict();  // a stream became a dictionary
        EXPECT_EQ(*d.get("P")->as_ref(), (ObjectId{99, 0}));
        const PdfObject* s = d.get("Subtype");
        // An indirect Subtype must still be a reference in the carried dictionary, and is recorded
        // as "ref".
        carried.push_back(s->as_ref() ? "ref" : s->as_name()->bytes);
        // The document ended at 18, so a higher number shows that the annotation was stored as a
        // new object.
        EXPECT_GT(ref.as_ref()->number, 18u);
      }
    }
    EXPECT_EQ(carried, c.carried);
  }
}

TEST(Compose, AnnotationReferencesThatLoopOrLeadNowhere) {
  const std::string kLoop =
      "invalid configuration: pdf compose error: reference chain loops back to an object already visited";
  TempFolder dir("mq_compose_annots");
  std::string overlay = dir.write("o.pdf", plain_pdf(1));
  struct Case {
    std::string annots;
    std::string expected;
  } cases[] = {
      {"/Annots 20 0 R", kLoop},
      {"/Annots [22 0 R]", kLoop},
      {"/Annots [23 0 R 50 0 R]", "invalid configuration: pdf compose error: missing PDF object 50 0"},
  };
  for (const Case& c : cases) {
    RawPdf t = pages_pdf(1, [&](size_t) { return "/MediaBox [0 0 10 10] " + c.annots; });
    // 20 and 21 point at each other and 22 points at itself, while 50 is not defined. The rows
    // meet a loop at the Annots value and at one of its elements. In the third, one missing
    // element fails the whole call although 23 is a valid Link.
    t.add(20, "21 0 R").add(21, "20 0 R").add(22, "22 0 R");
    t.add(23, "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >>");
    ComposeCatalog catalog = catalog_of({{"t", dir.write("t.pdf", t)}});
    std::vector<ComposePlanItem> plan{{"t", 0, 0, 0, 0}};
    EXPECT_EQ(error_text(compose_template_overlay(catalog, overlay, dir.path("out.pdf"), plan,
                                                  AnnotationMode::CarryWidgets)),
              c.expected);
    EXPECT_FALSE(dir.exists("out.pdf"));
    // Without annotations nothing of them is read.
    EXPECT_EQ(error_text(compose_template_overlay(catalog, overlay, dir.path("none.pdf"), plan,
                                                  AnnotationMode::NoAnnotations)),
              "ok");
  }
}

TEST(Compose, ObjectNumbersPastTheLastAreRefused) {
  // A template numbered up to 4294967295 is renumbered on import.
  std::string file =
      "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [4294967295 0 R] /Count 1 >>\nendobj\n"
      "4294967295 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>\nendobj\n"
      "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
  // The template is written by hand because RawPdf::build() would compute its size as 4294967295 +
  // 1, which wraps to 0 in 32 bits.
  TempFolder dir("mq_compose_numbers");
  ComposeCatalog catalog = catalog_of({{"t", dir.write("t.pdf", file)}});
  std::vector<ComposePlanItem> plan{{"t", 0, 0, 0, 0}};
  EXPECT_EQ(error_text(compose_template_overlay(catalog, dir.write("o.pdf", plain_pdf(1)), dir.path("out.pdf"), plan,
                                                AnnotationMode::LinkOnly)),
            "ok");

  pdfread::PdfDocument target;
  // Leaves room for one more number, while the document to import has more than one object, as the
  // assertion below makes sure.
  target.max_object_number = 4294967294u;
  pdfread::PdfDocument source = open_written(dir.path("out.pdf"));
  // Counted before the move, since the contents of `source` cannot be relied on afterwards.
  const size_t count = source.objects.size();
  ASSERT_GT(count, 1u);
  auto r = import_document(target, std::move(source));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(),
            "invalid configuration: pdf compose error: object numbers exhausted: the output would need an object "
            "number above 4294967295");
  // The refusal must come before any object is stored, so that the target is not left half filled.
  EXPECT_TRUE(target.objects.empty());

  // The tightest fit that must still work: with 10 objects the target would start at 4294967285,
  // and the imported ones would take 4294967286 to 4294967295.
  target.max_object_number = uint32_t(4294967295u - count);
  // Opened again because the earlier document was given away to the refused import.
  auto pages = import_document(target, open_written(dir.path("out.pdf")));
  ASSERT_TRUE(pages.ok());
  EXPECT_EQ(target.max_object_number, 4294967295u);
  EXPECT_EQ(pages->size(), 1u);
}
