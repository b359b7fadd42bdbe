/*
 * Checks how pages, the page tree and name trees become PDF objects, by writing into memory and
 * comparing the text of the objects. A typical case takes a writer from fresh_writer, feeds it
 * canvas documents through write_single_stream with a content compiler, then looks objects up by
 * id through the writer's offset table. The expected ids follow from allocation order: 2 is the
 * page tree root, 3 the resources, and 4 the first id handed out. A change in when ids are
 * reserved therefore breaks many literals here, even if the written file is still well formed.
 */
#include <gtest/gtest.h>

#include "helpers.h"
#include "pdf/content/content.h"
#include "pdf/content/pages.h"
#include "pdf/document/document.h"
#include "parallel/parallel.h"

using namespace miraloten;
using namespace miraloten::pdf;
using namespace miraloten::pdf::testing;

namespace {

// The text of object `id` as written ("id 0 obj\n" up to "\nendobj").
std::string object_text(const Bytes& out, const PdfWriter& w, uint64_t id) {
  std::string_view t = text_of(out);
  // The offset points at the "id 0 obj" line, so the text begins after the first newline from
  // there. at() throws for an id beyond the table, which fails the test instead of reading out of
  // bounds.
  size_t start = t.find('\n', w.xref_offsets.at(id)) + 1;
  // Both newlines are part of the pattern, so the word endobj in the middle of a line does not cut
  // the text short.
  return std::string(t.substr(start, t.find("\nendobj\n", start) - start));
}

// Sizes are in thousandths of a point and give the whole sheet: the bleed is stored beside them,
// not added. sheet(595276, 841890, 3000) is a 595.276 x 841.89 sheet whose trim lies 3 pt inside
// it.
canvas::PageGeometry sheet(int64_t w_milli, int64_t h_milli, int64_t bleed_milli, bool crop = false) {
  canvas::PageGeometry g;
  g.media_width = Pt::from_milli(w_milli);
  g.media_height = Pt::from_milli(h_milli);
  g.width = g.media_width;
  g.height = g.media_height;
  g.bleed = Pt::from_milli(bleed_milli);
  g.crop_marks = crop;
  return g;
}

}  // namespace

// One page in a fresh writer takes the ids in a fixed order: leaf 4, content stream 5, page 6. The
// three rows show what a profile adds to the dictionary: nothing for None, the structure keys for
// Pdfua1, and the three boxes for Pdfx4, which writes them even though this page has no bleed.
TEST(PdfPages, FirstPageNumbersAndDictionary) {
  struct Case {
    PdfProfile profile;
    const char* text;
  } cases[] = {
      {PdfProfile::None, "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 595.276 841.89] /Resources 3 0 R /Contents 5 0 R >>"},
      {PdfProfile::Pdfua1,
       "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 595.276 841.89] /Resources 3 0 R /Contents 5 0 R /StructParents 0 "
       "/Tabs /S >>"},
      {PdfProfile::Pdfx4,
       "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 595.276 841.89] /TrimBox [0 0 595.276 841.89] /BleedBox [0 0 "
       "595.276 841.89] /CropBox [0 0 595.276 841.89] /Resources 3 0 R /Contents 5 0 R >>"},
  };
  for (const auto& c : cases) {
    Bytes out;
    PdfWriter w = fresh_writer(out, options_for(c.profile));
    PathCompiler compiler;
    ASSERT_TRUE(write_single_stream(w, 0, a4_document(1), compiler).ok());
    EXPECT_EQ(w.page_ids, std::vector<uint64_t>{6});
    // The leaf is still open here. It has its id, which the page already names as /Parent, but is
    // not written until the page tree is.
    EXPECT_EQ(w.current_leaf->object_id, 4u);
    EXPECT_EQ(object_text(out, w, 6), c.text);
    // The 24 characters end right after the stream keyword, so this pins the length and the
    // absence of a filter but not the drawing operators.
    EXPECT_EQ(object_text(out, w, 5).substr(0, 24), "<< /Length 31 >>\nstream\n");
    EXPECT_EQ(w.stats.page_content_streams, 1u);
  }
}

// TrimBox is the sheet inset on all four sides, while BleedBox and CropBox stay at the full sheet.
// With a 3 pt bleed the far corner is 595.276 - 3 = 592.276 and 841.89 - 3 = 838.89. Crop marks
// without bleed inset by 6, but a 7 pt bleed with crop marks gives 7, so the two are not added
// together. Profile None writes no boxes when there is nothing to inset, whereas Pdfx4 and Pdfvt1
// write them regardless.
TEST(PdfPages, PageBoxes) {
  struct Case {
    PdfProfile profile;
    canvas::PageGeometry g;
    const char* boxes;
  } cases[] = {
      {PdfProfile::Pdfx4, sheet(595276, 841890, 3000),
       " /TrimBox [3 3 592.276 838.89] /BleedBox [0 0 595.276 841.89] /CropBox [0 0 595.276 841.89]"},
      {PdfProfile::Pdfx4, sheet(595276, 841890, 0, true),
       " /TrimBox [6 6 589.276 835.89] /BleedBox [0 0 595.276 841.89] /CropBox [0 0 595.276 841.89]"},
      {PdfProfile::Pdfvt1, sheet(100000, 200000, 0),
       " /TrimBox [0 0 100 200] /BleedBox [0 0 100 200] /CropBox [0 0 100 200]"},
      {PdfProfile::None, sheet(595276, 841890, 0), ""},
      {PdfProfile::None, sheet(100000, 200000, 2500),
       " /TrimBox [2.5 2.5 97.5 197.5] /BleedBox [0 0 100 200] /CropBox [0 0 100 200]"},
      {PdfProfile::Pdfua1, sheet(100000, 200000, 7000, true),
       " /TrimBox [7 7 93 193] /BleedBox [0 0 100 200] /CropBox [0 0 100 200]"},
  };
  for (const auto& c : cases) EXPECT_EQ(write_page_boxes(c.profile, c.g), c.boxes);
}

TEST(PdfPages, GeometryComesFromThePageMarkers) {
  // A 100 x 200 pt page with a 3 pt bleed: the sheet is 106 x 206.
  canvas::Document doc = a4_document(0);
  // Both markers carry thousandths of a point. The first gives the trimmed page, and the leading
  // 3000 of the second is the bleed, which goes on both sides: 100 + 2 * 3 = 106 wide and 200 + 2
  // * 3 = 206 high. TrimBox then runs from 3 to 103 and from 3 to 203.
  doc.pages.push_back(path_page({canvas::cmd::Meta{"__mq_page_size", "100000,200000"},
                                 canvas::cmd::Meta{"__mq_page_presentation", "3000,0,0,0"}}));
  Bytes out;
  PdfWriter w = fresh_writer(out, options_for(PdfProfile::Pdfx4));
  PathCompiler compiler;
  ASSERT_TRUE(write_single_stream(w, 0, doc, compiler).ok());
  EXPECT_EQ(object_text(out, w, 6),
            "<< /Type /Page /Parent 4 0 R /MediaBox [0 0 106 206] /TrimBox [3 3 103 203] /BleedBox [0 0 106 206] "
            "/CropBox [0 0 106 206] /Resources 3 0 R /Contents 5 0 R >>");
}

TEST(PdfPages, MixedPageSizesAreRefused) {
  // The tolerance is 10 thousandths of a point, inclusive: 9 and 10 pass, 11 does not. The -11
  // case makes sure that the difference is taken without its sign.
  for (int64_t extra : {9, 10, 11, -11}) {
    canvas::Document doc = a4_document(2);
    doc.page_size.height = Pt::from_milli(841890 + extra);
    Bytes out;
    PdfWriter w = fresh_writer(out, PdfWriterOptions{});
    PathCompiler compiler;
    auto r = write_single_stream(w, 0, doc, compiler);
    if (std::abs(extra) <= 10) {
      EXPECT_TRUE(r.ok()) << extra;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, "mixed page sizes are not supported in a single PDF stream");
      // Fifteen bytes are too few to hold any page object, and the compiler has seen no page, so
      // the refusal comes before page output starts. A check made page by page could leave half a
      // document behind.
      EXPECT_EQ(out.size(), 15u);
      EXPECT_TRUE(compiler.pages_seen.empty());
    }
  }
}

TEST(PdfPages, FontCheckRunsBeforeAnyPage) {
  canvas::Document doc = a4_document(2);
  // The text is on the second page and sets no font, so it falls back to Helvetica. If fonts were
  // checked as each page is reached, the first page would already be in the output when the error
  // came back.
  doc.pages[1].commands.push_back(canvas::cmd::DrawString{Pt(), Pt(), "hi"});
  Bytes out;
  PdfWriter w = fresh_writer(out, options_for(PdfProfile::Pdfa2b));
  // A lookup that resolves no family, so any text at all is enough to trigger the refusal.
  w.font_registry = FontFamilyLookup([](std::string_view) { return false; });
  PathCompiler compiler;
  auto r = write_single_stream(w, 0, doc, compiler);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message,
            "pdfa2b requires embedded fonts; unresolved font 'Helvetica'. register an embeddable font asset.");
  EXPECT_EQ(out.size(), 15u);
}

TEST(PdfPages, BatchesCountPagesAcrossDocuments) {
  Bytes out;
  PdfWriter w = fresh_writer(out, options_for(PdfProfile::Tagged));
  PathCompiler compiler;
  ASSERT_TRUE(write_single_stream(w, 0, a4_document(3), compiler).ok());
  // Stands in for the elements a tagged first document would leave behind. The next call has to
  // record this count as the point where its own elements begin.
  w.struct_elements.resize(5);
  ASSERT_TRUE(write_single_stream(w, 1, a4_document(2), compiler).ok());
  EXPECT_EQ(compiler.pages_seen, (std::vector<uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(w.document_index, 1u);
  EXPECT_EQ(w.struct_elements_at_start, 5u);
  // Index 3 is the first page of the second document. Its /StructParents is 3 and not 0, because
  // the number is a key into one parent tree shared by the whole file; restarting it would make
  // two pages claim the same entry.
  const std::string fourth = object_text(out, w, w.page_ids[3]);
  EXPECT_NE(fourth.find("/StructParents 3 /Tabs /S >>"), std::string::npos) << fourth;
}

TEST(PdfPages, AGivenUpDocumentLosesEachPagesCommandsAsItIsWritten) {
  // The same bytes as a document kept by the caller; the given-up one is
  // left with its pages and no commands, the kept one untouched.
  const canvas::Document kept = a4_document(3);
  Bytes kept_out, given_out;
  PdfWriter kept_writer = fresh_writer(kept_out, options_for(PdfProfile::None));
  PdfWriter given_writer = fresh_writer(given_out, options_for(PdfProfile::None));
  StreamPageContentCompiler compiler;
  ASSERT_TRUE(write_single_stream(kept_writer, 0, kept, compiler).ok());
  canvas::Document given = a4_document(3);
  // The rvalue selects the form that may consume the document. It is read again below on purpose:
  // the call promises to leave the pages in place and empty just their command lists.
  ASSERT_TRUE(write_single_stream(given_writer, 0, std::move(given), compiler).ok());
  EXPECT_EQ(given_out, kept_out);
  // Without this check the loop below would pass on an empty page list.
  ASSERT_EQ(given.pages.size(), 3u);
  for (const canvas::Page& page : given.pages) EXPECT_TRUE(page.commands.empty());
  for (const canvas::Page& page : kept.pages) EXPECT_FALSE(page.commands.empty());
}

TEST(PdfPages, PagesCompressedOnWorkersKeepTheirPlaceInTheFile) {
  // Pages long enough to go to workers, every other one writing a graphics
  // state object while it compiles: the same bytes for every thread budget,
  // each page's content and page objects written before the next page's.
  canvas::Document d;
  d.page_size = canvas::Size{kA4Width, kA4Height};
  for (int k = 0; k < 7; ++k) {
    std::vector<canvas::Command> extra;
    // Pages 1, 3 and 5 each ask for a different opacity (0.1, 0.3 and 0.5), so no state can be
    // shared and exactly three state objects are expected.
    if (k % 2) extra.push_back(cmd::SetOpacity{0.1f * float(k), 1});
    for (int i = 0; i < 3000; ++i)
      extra.push_back(cmd::DrawRect{Pt::from_points(i % 50), Pt::from_points(k + i), Pt::from_points(5),
                                    Pt::from_points(1)});
    d.pages.push_back(path_page(std::move(extra)));
  }
  std::vector<Bytes> outs;
  std::vector<uint64_t> offsets, page_ids, states;
  for (size_t threads : {1u, 2u, 8u}) {
    // Sets the thread budget for this pass of the loop; one thread gives the reference output that
    // the passes with 2 and 8 are compared with.
    miraloten::parallel::detail::Restore<size_t> budget(miraloten::parallel::detail::parallel_thread_budget(),
                                                        threads);
    Bytes out;
    PdfWriterOptions compressed = options_for(PdfProfile::None);
    compressed.compress_streams = true;
    // A threshold of zero lets no stream off for being short, which is why the count of compressed
    // streams must equal the seven pages.
    compressed.compress_threshold = 0;
    PdfWriter w = fresh_writer(out, compressed);
    StreamPageContentCompiler compiler;
    ASSERT_TRUE(write_single_stream(w, 0, d, compiler).ok());
    EXPECT_EQ(w.stats.content_stream_compressed, 7u);
    outs.push_back(out);
    // Overwritten in each pass, so the tables used further down come from the run with 8 threads.
    // They hold for the other outputs too, since those are required to be identical.
    offsets = w.xref_offsets;
    page_ids = w.page_ids;
    states.clear();
    for (const ResourceEntry& e : w.extgstates) states.push_back(e.object_id);
  }
  EXPECT_EQ(outs[1], outs[0]);
  EXPECT_EQ(outs[2], outs[0]);
  // The state made while page k compiles lies between page k - 1's page
  // object and page k's content (numbered page object less one).
  ASSERT_EQ(states.size(), 3u);
  for (size_t i = 0; i < states.size(); ++i) {
    // States 0, 1 and 2 belong to pages 1, 3 and 5.
    const size_t k = 2 * i + 1;
    EXPECT_LT(offsets[page_ids[k - 1]], offsets[states[i]]) << k;
    EXPECT_LT(offsets[states[i]], offsets[page_ids[k] - 1]) << k;
  }
  // An output that refuses part way: the failure comes back (no page waits
  // for ever), the bytes before it are those of the whole file, and nothing
  // is written after it.
  for (size_t limit : {size_t(100), outs[0].size() / 3, outs[0].size() - 200}) {
    miraloten::parallel::detail::Restore<size_t> budget(miraloten::parallel::detail::parallel_thread_budget(), 8);
    ScriptedOutput output(limit, 1 << 20, false);
    PdfWriterOptions compressed = options_for(PdfProfile::None);
    compressed.compress_streams = true;
    compressed.compress_threshold = 0;
    auto begun = begin_pdf_output(PdfSink::stream(output, 4096), kA4Width, kA4Height, all_fonts(), compressed);
    ASSERT_TRUE(begun.ok());
    PdfWriter w = std::move(begun).value();
    StreamPageContentCompiler compiler;
    PdfResult<> r = write_single_stream(w, 0, d, compiler);
    // With the last limit the refused bytes may still be held back by the sink when the pages are
    // done, so r can be ok here. Finishing the document then has to bring the failure out. The
    // message is a filler that nothing compares.
    if (r.ok()) r = write_pdf_document(w).ok() ? PdfResult<>(Unit{}) : PdfResult<>(invalid_input("x"));
    EXPECT_FALSE(r.ok()) << limit;
    EXPECT_EQ(output.taken, Bytes(outs[0].begin(), outs[0].begin() + limit)) << limit;
    EXPECT_EQ(output.calls_after_refusal, 0u) << limit;
  }
}

// Checks both sides of the leaf limit: 256 pages fill one leaf, and page 257 opens a second one.
TEST(PdfPages, PageTreeLeavesHold256Pages) {
  for (size_t pages : {size_t(256), size_t(257)}) {
    Bytes out;
    PdfWriter w = fresh_writer(out, PdfWriterOptions{});
    PathCompiler compiler;
    ASSERT_TRUE(write_single_stream(w, 0, a4_document(pages), compiler).ok());
    // write_single_stream leaves the last leaf open for further pages, so it is closed here by
    // hand. The reset is needed because moving from the value leaves the optional engaged.
    w.page_tree_leaves.push_back(std::move(*w.current_leaf));
    w.current_leaf.reset();
    ASSERT_TRUE(write_page_tree(w).ok());
    if (pages == 256) {
      ASSERT_EQ(w.page_tree_leaves.size(), 1u);
      EXPECT_EQ(object_text(out, w, 2), "<< /Type /Pages /Count 256 /Kids [4 0 R] >>");
    } else {
      ASSERT_EQ(w.page_tree_leaves.size(), 2u);
      // Leaf 4 is followed by two ids per page, so page 256 ends at 4 + 2 * 256 = 516 and the
      // second leaf gets 517. Its one page then has content 518 and page object 519, which is the
      // second + 2 expected below.
      const uint64_t second = w.page_tree_leaves[1].object_id;
      EXPECT_EQ(second, 4u + 1 + 2 * 256);  // reserved when page 257 needed it
      EXPECT_EQ(object_text(out, w, 2),
                "<< /Type /Pages /Count 257 /Kids [4 0 R " + std::to_string(second) + " 0 R] >>");
      EXPECT_EQ(object_text(out, w, second), "<< /Type /Pages /Parent 2 0 R /Count 1 /Kids [" +
                                                 std::to_string(second + 2) + " 0 R] >>");
    }
    EXPECT_EQ(object_text(out, w, 4).substr(0, 48), "<< /Type /Pages /Parent 2 0 R /Count 256 /Kids [");
  }
  // No pages: a root without leaves.
  Bytes out;
  PdfWriter w = fresh_writer(out, PdfWriterOptions{});
  ASSERT_TRUE(write_page_tree(w).ok());
  EXPECT_EQ(object_text(out, w, 2), "<< /Type /Pages /Count 0 /Kids [] >>");
}

TEST(PdfPages, PageWithSharedContent) {
  Bytes out;
  PdfWriter w = fresh_writer(out, PdfWriterOptions{});  // compression on: own streams stay raw
  // The shared stream takes id 4 before any page exists, which moves the leaf to 5, the page's own
  // stream to 6 and the page to 7.
  ASSERT_TRUE(write_stream_object(w, reserve_object_ids(w, 1), "", Bytes(5000, ' ')).ok());
  const Bytes own = bytes_of("0 0 m 1 1 l S");
  ASSERT_TRUE(write_page_with_content(w, 4, own, sheet(100000, 100000, 0)).ok());
  EXPECT_EQ(object_text(out, w, 6), "<< /Length 13 >>\nstream\n0 0 m 1 1 l S\nendstream");
  // The order within /Contents matters: a reader runs the streams as one, so the page's own
  // drawing comes after, and on top of, the shared content.
  EXPECT_EQ(object_text(out, w, 7),
            "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 100 100] /Resources 3 0 R /Contents [4 0 R 6 0 R] >>");
  // 5000 shared bytes plus the 13 of the page's own stream. The stream count below stays at 1, so
  // the shared stream is not counted as a page's.
  EXPECT_EQ(w.stats.content_stream_raw_bytes, 5013u);
  EXPECT_EQ(w.stats.page_content_streams, 1u);
}

TEST(PdfPages, NameTrees) {
  // The zero padding makes the map's string order equal to the numeric order, so the key at any
  // position is known. Key i points at object 1000 + i.
  auto keys = [](size_t n) {
    std::map<std::string, uint64_t> m;
    for (size_t i = 0; i < n; ++i) {
      char k[16];
      std::snprintf(k, sizeof k, "k%05zu", i);
      m[k] = 1000 + i;
    }
    return m;
  };
  {
    Bytes out;
    PdfWriter w = fresh_writer(out, PdfWriterOptions{});
    const uint64_t root = reserve_object_ids(w, 1);
    ASSERT_TRUE(write_name_tree(w, root, keys(64)).ok());
    // 64 keys still fit into the root itself: id 4 is the only one used. A root carries no
    // /Limits, as those describe a node to its parent.
    EXPECT_EQ(w.next_object_id, 5u);
    const std::string text = object_text(out, w, root);
    EXPECT_EQ(text.substr(0, 30), "<< /Names [(k00000) 1000 0 R (");
    EXPECT_EQ(text.find("/Limits"), std::string::npos);
  }
  {
    Bytes out;
    PdfWriter w = fresh_writer(out, PdfWriterOptions{});
    const uint64_t root = reserve_object_ids(w, 1);
    // One key more and the root turns into a parent: leaf 5 holds keys 0 to 63 and leaf 6 the
    // single key 64, whose limits are therefore the same key twice.
    ASSERT_TRUE(write_name_tree(w, root, keys(65)).ok());
    EXPECT_EQ(object_text(out, w, 6), "<< /Names [(k00064) 1064 0 R] /Limits [(k00064) (k00064)] >>");
    EXPECT_EQ(object_text(out, w, root), "<< /Kids [5 0 R 6 0 R] >>");
  }
  {
    Bytes out;
    PdfWriter w = fresh_writer(out, PdfWriterOptions{});
    const uint64_t root = reserve_object_ids(w, 1);  // 4
    // 4097 is 64 * 64 + 1, the smallest count that needs a level between the leaves and the root.
    ASSERT_TRUE(write_name_tree(w, root, keys(4097)).ok());
    // 65 leaves (5..69), two middle nodes (70: 64 leaves, 71: 1 leaf), the root.
    EXPECT_EQ(w.next_object_id, 72u);
    EXPECT_EQ(object_text(out, w, 71), "<< /Kids [69 0 R] /Limits [(k04096) (k04096)] >>");
    EXPECT_EQ(object_text(out, w, 70).substr(0, 25), "<< /Kids [5 0 R 6 0 R 7 0");
    // The first middle node spans 64 leaves of 64 keys, so its last key is number 4095.
    EXPECT_NE(object_text(out, w, 70).find("/Limits [(k00000) (k04095)]"), std::string::npos);
    EXPECT_EQ(object_text(out, w, root), "<< /Kids [70 0 R 71 0 R] >>");
  }
  {
    // Keys stay one string whatever they hold.
    Bytes out;
    PdfWriter w = fresh_writer(out, PdfWriterOptions{});
    // The key holds a closing parenthesis and one backslash. Unescaped, the first would end the
    // PDF string early and the second would swallow the character after it.
    ASSERT_TRUE(write_name_tree(w, reserve_object_ids(w, 1), {{"a)b\\", 9}}).ok());
    EXPECT_EQ(object_text(out, w, 4), "<< /Names [(a\\)b\\\\) 9 0 R] >>");
  }
}
