/*
 * Tests how the DPart tree of a PDF/VT file is read and judged. VtFile writes a small file from
 * editable strings, and identify() inspects it and returns the profile. The flags and parts
 * helpers then turn that profile into short strings that the case tables compare. The cases change
 * one aspect of a sound tree at a time, covering its structure, level names, record level, depth
 * limit and DPM metadata. The last test calls the page lookup directly on an object table built by
 * hand.
 */
#include <gtest/gtest.h>

#include "finalize/pdf_vt_parts.h"
#include "raw_pdf.h"

using namespace miraloten;
using namespace miraloten::finalize;
using namespace miraloten::finalize::testing;

namespace {

// A file whose catalog has /DPartRoot 10 0 R (unless `catalog` says
// otherwise), with the root dictionary, the nodes and one page per entry of
// `page_parts` pointing at that node (0: no DPart entry).
struct VtFile {
  // NodeNameList is indexed by depth: the root node 11 at depth 0 is a Job, and its children at
  // depth 1 are Docs.
  std::string root = "<< /Type /DPartRoot /DPartRootNode 11 0 R /NodeNameList [/Job /Doc] >>";
  // Pages are objects 3, 4 and 5, so leaf 12 covers pages 1 to 2. Leaf 13 has no End and covers
  // page 3 alone.
  std::map<uint32_t, std::string> nodes = {
      {11, "<< /Type /DPart /Parent 10 0 R /DParts [12 0 R 13 0 R] >>"},
      {12, "<< /Type /DPart /Parent 11 0 R /Start 3 0 R /End 4 0 R >>"},
      {13, "<< /Type /DPart /Parent 11 0 R /Start 5 0 R >>"},
  };
  // Entry i belongs to page i + 1 and must agree with the leaf ranges above, so a case that
  // changes one side alone creates a mismatch.
  std::vector<uint32_t> page_parts = {12, 12, 13};
  std::string catalog = "/DPartRoot 10 0 R";

  // Builds the file afresh from the current fields on each call. Nodes are added after the root,
  // under their map keys as object numbers, so a case can also put other objects into the map.
  PdfProfileIdentification identify() const {
    RawPdf pdf = pages_pdf(
        page_parts.size(),
        [&](size_t i) {
          return page_parts[i] ? "/DPart " + std::to_string(page_parts[i]) + " 0 R" : std::string();
        },
        catalog);
    pdf.add(10, root);
    for (const auto& [number, body] : nodes) pdf.add(number, body);
    return inspect(pdf.build()).profile;
  }
};

// The ten flags in record order: root, part, page parts, root node, parents,
// names, leaves, ranges, graph, metadata.
std::string flags(const PdfProfileIdentification& p) {
  // A string of digits shows at once which flags differ when a comparison fails, where ten
  // separate checks would not.
  std::string s;
  for (bool b : {p.dpart_root_present, p.dpart_present, p.page_dpart_present, p.pdfvt_dpart_root_node_valid,
                 p.pdfvt_dpart_parent_valid, p.pdfvt_dpart_node_name_list_valid, p.pdfvt_dpart_leaf_valid,
                 p.pdfvt_dpart_page_range_valid, p.pdfvt_dpart_graph_valid, p.pdfvt_dpm_valid})
    s.push_back(b ? '1' : '0');
  return s;
}

// "number/depth/name/first-last" per part.
std::string parts(const PdfProfileIdentification& p) {
  std::string s;
  for (const PdfVtPart& part : p.pdfvt_parts) {
    if (!s.empty()) s += ' ';
    s += std::to_string(part.object_id) + "/" + std::to_string(part.depth) + "/" + part.name;
    // Only first_page is tested before both are read, so this relies on the two being set
    // together. A part without a range ends after its name, as in "11/0/Job".
    if (part.first_page) s += "/" + std::to_string(*part.first_page) + "-" + std::to_string(*part.last_page);
  }
  return s;
}

}  // namespace

TEST(PdfVtParts, SoundTree) {
  // The root node has no page range of its own, so its entry stops at the name. Without a
  // RecordLevel there is no level and the record count stays 0.
  PdfProfileIdentification p = VtFile{}.identify();
  EXPECT_EQ(flags(p), "1111111111");
  EXPECT_EQ(parts(p), "11/0/Job 12/1/Doc/1-2 13/1/Doc/3-3");
  EXPECT_EQ(p.pdfvt_document_count, 2u);
  EXPECT_EQ(p.pdfvt_record_count, 0u);
  EXPECT_FALSE(p.pdfvt_record_level.has_value());
  EXPECT_TRUE(p.claims.empty());  // the tree is checked whatever the file claims
  EXPECT_TRUE(p.seed_blockers.empty());
}

TEST(PdfVtParts, TreeDefects) {
  // Each case starts from its own fresh VtFile, so a change cannot leak into the next row.
  auto with = [](auto change) {
    VtFile f;
    change(f);
    return f;
  };
  // Read the flags by position. For the swapped leaves, "1111111001" has zeros in places 8 and 9:
  // the page ranges are out of order and so the graph is invalid, while parents, names and leaves
  // still hold. Place 9, the graph, is 0 in every row, since any single defect spoils it.
  struct Case {
    const char* what;
    VtFile file;
    std::string flags, parts;
  } cases[] = {
      {"no DPartRoot", with([](VtFile& f) { f.catalog = ""; }), "0000000000", ""},
      {"direct DPartRoot", with([](VtFile& f) { f.catalog = "/DPartRoot << /Type /DPartRoot >>"; }), "0000000000", ""},
      {"DPartRoot of the wrong kind", with([](VtFile& f) { f.root = "[1]"; }), "0000000000", ""},
      {"no root node", with([](VtFile& f) { f.root = "<< /Type /DPartRoot /NodeNameList [/Job /Doc] >>"; }),
       "1000010000", ""},
      {"untyped root", with([](VtFile& f) { f.root.replace(f.root.find("/Type /DPartRoot"), 16, ""); }),
       "0111111101", "11/0/Job 12/1/Doc/1-2 13/1/Doc/3-3"},
      {"leaves swapped", with([](VtFile& f) { f.nodes[11] = "<< /Type /DPart /Parent 10 0 R /DParts [13 0 R 12 0 R] >>"; }),
       "1111111001", "11/0/Job 13/1/Doc/3-3 12/1/Doc/1-2"},
      {"leaf listed twice",
       with([](VtFile& f) { f.nodes[11] = "<< /Type /DPart /Parent 10 0 R /DParts [12 0 R 12 0 R 13 0 R] >>"; }),
       "1111010101", "11/0/Job 12/1/Doc/1-2 13/1/Doc/3-3"},
      {"wrong parent", with([](VtFile& f) { f.nodes[13] = "<< /Type /DPart /Parent 10 0 R /Start 5 0 R >>"; }),
       "1111011101", "11/0/Job 12/1/Doc/1-2 13/1/Doc/3-3"},
      {"cycle back to the root node",
       with([](VtFile& f) { f.nodes[13] = "<< /Type /DPart /Parent 11 0 R /DParts [11 0 R] >>"; f.page_parts = {12, 12}; }),
       "1111010101", "11/0/Job 12/1/Doc/1-2 13/1/Doc"},
      {"start after end", with([](VtFile& f) { f.nodes[12] = "<< /Type /DPart /Parent 11 0 R /Start 4 0 R /End 3 0 R >>"; }),
       "1111111001", "11/0/Job 12/1/Doc 13/1/Doc/3-3"},
      {"start not a page", with([](VtFile& f) { f.nodes[13] = "<< /Type /DPart /Parent 11 0 R /Start 12 0 R >>"; }),
       "1111110001", "11/0/Job 12/1/Doc/1-2 13/1/Doc"},
      {"page pointing elsewhere", with([](VtFile& f) { f.page_parts = {12, 13, 13}; }), "1111111001",
       "11/0/Job 12/1/Doc/1-2 13/1/Doc/3-3"},
      {"page without DPart", with([](VtFile& f) { f.page_parts = {12, 0, 13}; }), "1101111001",
       "11/0/Job 12/1/Doc/1-2 13/1/Doc/3-3"},
      {"no pages", with([](VtFile& f) { f.page_parts = {}; }), "1101110001", "11/0/Job 12/1/Doc 13/1/Doc"},
      {"empty DParts", with([](VtFile& f) { f.nodes[11] = "<< /Type /DPart /Parent 10 0 R /DParts [] >>"; }),
       "1111110001", "11/0/Job"},
      {"intermediate node with Start",
       with([](VtFile& f) { f.nodes[11] = "<< /Type /DPart /Parent 10 0 R /Start 3 0 R /DParts [12 0 R 13 0 R] >>"; }),
       "1111110101", "11/0/Job 12/1/Doc/1-2 13/1/Doc/3-3"},
      {"child that is not a reference",
       with([](VtFile& f) { f.nodes[11] = "<< /Type /DPart /Parent 10 0 R /DParts [12 0 R 13 0 R 7] >>"; }),
       "1111110101", "11/0/Job 12/1/Doc/1-2 13/1/Doc/3-3"},
      {"missing child", with([](VtFile& f) { f.nodes.erase(13); }), "1101110001", "11/0/Job 12/1/Doc/1-2"},
  };
  // The parts are compared as well as the flags, because a defective tree still yields the nodes
  // that could be reached. A leaf listed twice, or a cycle back to node 11, adds no second entry
  // for the same object.
  for (const auto& c : cases) {
    PdfProfileIdentification p = c.file.identify();
    EXPECT_EQ(flags(p), c.flags) << c.what;
    EXPECT_EQ(parts(p), c.parts) << c.what;
  }
}

TEST(PdfVtParts, NamesAndRecordLevel) {
  std::string names64, names65;
  // Builds exactly 64 names, the longest list that is accepted; names65 adds one more to step over
  // the limit.
  for (int i = 0; i < 64; ++i) names64 += "/N" + std::to_string(i) + " ";
  names65 = names64 + "/Extra";
  // The record count is the number of nodes at the record level. Level 1 finds leaves 12 and 13,
  // so 2 records, and level 0 finds the root node, so 1. Level 2 is still reported but has neither
  // a name nor a node, so the count is 0 and the names flag fails. A negative or real number gives
  // no level at all.
  struct Case {
    std::string root_extra;
    bool names_ok;
    std::optional<uint64_t> level;
    uint64_t records;
  } cases[] = {
      {"/NodeNameList [/Job /Doc]", true, std::nullopt, 0},
      {"/NodeNameList [/Job /Doc] /RecordLevel 1", true, 1, 2},
      {"/NodeNameList [/Job /Doc] /RecordLevel 0", true, 0, 1},
      {"/NodeNameList [/Job /Doc] /RecordLevel 2", false, 2, 0},
      {"/NodeNameList [/Job /Doc] /RecordLevel -1", false, std::nullopt, 0},
      {"/NodeNameList [/Job /Doc] /RecordLevel 1.0", false, std::nullopt, 0},
      {"/NodeNameList [" + names64 + "]", true, std::nullopt, 0},
      {"/NodeNameList [" + names65 + "]", false, std::nullopt, 0},
      {"/NodeNameList []", false, std::nullopt, 0},
      {"/NodeNameList [/Job (Doc)]", false, std::nullopt, 0},
      {"/NodeNameList [/Job]", false, std::nullopt, 0},  // depth 1 has no name
      {"", false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    VtFile f;
    f.root = "<< /Type /DPartRoot /DPartRootNode 11 0 R " + c.root_extra + " >>";
    PdfProfileIdentification p = f.identify();
    EXPECT_EQ(p.pdfvt_dpart_node_name_list_valid, c.names_ok) << c.root_extra;
    EXPECT_EQ(p.pdfvt_record_level, c.level) << c.root_extra;
    EXPECT_EQ(p.pdfvt_record_count, c.records) << c.root_extra;
    // The rest of the tree is sound here, so the graph flag must follow the names flag exactly.
    EXPECT_EQ(p.pdfvt_dpart_graph_valid, c.names_ok) << c.root_extra;
  }
}

TEST(PdfVtParts, ChainDeeperThanTheLimit) {
  // Root node 11 at depth 0, each node the only child of the one before,
  // down to node 11 + 64 at depth 64, which is skipped.
  for (uint32_t deepest : {63u, 64u}) {
    VtFile f;
    f.nodes.clear();
    // There is no NodeNameList, so the names and graph flags are not compared in this test.
    f.root = "<< /Type /DPartRoot /DPartRootNode 11 0 R >>";
    for (uint32_t d = 0; d <= deepest; ++d) {
      uint32_t n = 11 + d;
      std::string parent = d == 0 ? "10" : std::to_string(n - 1);
      // The deepest node is a leaf holding the single page, object 3; the others only pass on to
      // the next number.
      f.nodes[n] = d == deepest ? "<< /Type /DPart /Parent " + parent + " 0 R /Start 3 0 R >>"
                                : "<< /Type /DPart /Parent " + parent + " 0 R /DParts [" + std::to_string(n + 1) +
                                      " 0 R] >>";
    }
    // With a deepest depth of 63 the page points at node 11 + 63 = 74, the last one still visited.
    f.page_parts = {11 + deepest};
    PdfProfileIdentification p = f.identify();
    // Both runs give 64 parts: depths 0 to 63 make 64 nodes, and in the longer chain the 65th is
    // dropped. The skipped node shows up only in the leaf and parent flags below.
    EXPECT_EQ(p.pdfvt_parts.size(), std::min<size_t>(deepest + 1, 64)) << deepest;
    EXPECT_EQ(p.pdfvt_dpart_leaf_valid, deepest < 64) << deepest;
    EXPECT_EQ(p.pdfvt_dpart_parent_valid, deepest < 64) << deepest;
  }
}

TEST(PdfVtParts, Metadata) {
  std::string deep18 = "1", deep19 = "1";
  // After this loop deep18 is a number inside 17 arrays, the deepest value accepted under a key.
  // The next line adds an 18th array, which is refused.
  for (int i = 0; i < 17; ++i) deep18 = "[" + deep18 + "]";
  deep19 = "[" + deep18 + "]";
  // The id is taken from /ID inside /Miraloten and only when it is a string, so /ID 7 leaves the
  // metadata valid but gives no id. The bytes FEFF mark UTF-16BE, so FEFF00410042 reads as "AB".
  struct Case {
    std::string dpm;
    bool valid;
    std::string keys;  // the metadata's keys, joined by ","
    std::optional<std::string> id;
  } cases[] = {
      {"<< /Miraloten << /ID (A-1) /Metadata << /b 1 /a (x) >> >> >>", true, "Miraloten", "A-1"},
      {"<< /b 1 /a (x) >>", true, "a,b", std::nullopt},
      {"<< /Miraloten << /ID 7 >> >>", true, "Miraloten", std::nullopt},
      {"<< /Miraloten << /ID <FEFF00410042> >> >>", true, "Miraloten", "AB"},
      {"20 0 R", true, "r", std::nullopt},
      {"[1 2]", false, "", std::nullopt},
      {"21 0 R", false, "", std::nullopt},  // a stream
      {"99 0 R", false, "", std::nullopt},  // missing
      {"<< /k null >>", false, "", std::nullopt},
      {"<< /k [1 null] >>", false, "", std::nullopt},
      {"<< /k 20 0 R >>", false, "", std::nullopt},  // nothing inside is resolved
      {"<< /k " + deep18 + " >>", true, "k", std::nullopt},
      {"<< /k " + deep19 + " >>", false, "", std::nullopt},
      {"<< /#FF 1 >>", false, "", std::nullopt},
      {"<< /k <FEFFD800> >>", false, "", std::nullopt},  // a lone surrogate does not decode
  };
  for (const auto& c : cases) {
    VtFile f;
    // Only leaf 12 carries a DPM, so the node count is 1 in each row, even where the value is
    // invalid or its reference leads nowhere.
    f.nodes[12] = "<< /Type /DPart /Parent 11 0 R /Start 3 0 R /End 4 0 R /DPM " + c.dpm + " >>";
    // Object 20 is not a tree node; it goes through the same map just to get into the file. As the
    // DPM value itself the reference is followed, but below a key it makes the metadata invalid.
    f.nodes[20] = "<< /r true >>";
    f.nodes[21] = "<< /Length 0 >>\nstream\n\nendstream";
    PdfProfileIdentification p = f.identify();
    EXPECT_EQ(p.pdfvt_dpm_node_count, 1u) << c.dpm;
    EXPECT_EQ(p.pdfvt_dpm_valid, c.valid) << c.dpm;
    EXPECT_EQ(p.pdfvt_dpart_graph_valid, c.valid) << c.dpm;
    // Parts come in visiting order, so index 0 is the root node 11 and index 1 is leaf 12.
    const PdfVtPart& part = p.pdfvt_parts.at(1);
    std::string keys;
    // Keys come out sorted, so /b before /a in the file still gives "a,b". Invalid metadata leaves
    // no keys, even if some of its entries were sound.
    for (const auto& [key, value] : part.metadata) keys += (keys.empty() ? "" : ",") + key;
    EXPECT_EQ(keys, c.keys) << c.dpm;
    EXPECT_EQ(part.id, c.id) << c.dpm;
  }
}

TEST(PdfVtParts, MetadataValueForms) {
  VtFile f;
  f.nodes[12] = "<< /Type /DPart /Parent 11 0 R /Start 3 0 R /End 4 0 R /DPM << /n /A#FFb /i 7 /m -7 /r 2.5 "
                "/t false /s (caf\xE9) /a [1 /x] /d << /z 1 >> >> >>";
  PdfProfileIdentification p = f.identify();
  // Stops here if the metadata was rejected, since the lookups below throw on a missing key.
  ASSERT_TRUE(p.pdfvt_dpm_valid);
  const DpmDictionary& m = p.pdfvt_parts.at(1).metadata;
  // The name's byte FF is not valid UTF-8 and becomes U+FFFD. The literal is split because "\xBDb"
  // would be read as one longer hex escape.
  EXPECT_EQ(std::get<std::string>(m.at("n").value), "A\xEF\xBF\xBD" "b");
  EXPECT_EQ(std::get<int64_t>(m.at("i").value), 7);
  EXPECT_EQ(std::get<double>(m.at("m").value), -7.0);  // the reader reads negative numbers as reals
  EXPECT_EQ(std::get<double>(m.at("r").value), 2.5);
  EXPECT_EQ(std::get<bool>(m.at("t").value), false);
  // The single byte E9 of the string is decoded to U+00E9, which takes the two bytes C3 A9 in
  // UTF-8.
  EXPECT_EQ(std::get<std::string>(m.at("s").value), "caf\xC3\xA9");
  const auto& a = std::get<std::vector<DpmValue>>(m.at("a").value);
  // The size must be settled before a[1] is read, as the index itself is not checked.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(std::get<std::string>(a[1].value), "x");
  EXPECT_EQ(std::get<int64_t>(std::get<DpmDictionary>(m.at("d").value).at("z").value), 1);
}

TEST(PdfVtParts, PageDpartReference) {
  // Covers what a file built by VtFile does not: the reference keeps its generation number, here
  // 2, and an integer, a stream in place of the page dictionary and an absent page each give no
  // result.
  pdfread::ObjectTable objects;
  objects[{1, 0}] = pdfread::Dictionary::from_unsorted({{"DPart", pdfread::ObjectId{7, 2}}});
  objects[{2, 0}] = pdfread::Dictionary::from_unsorted({{"DPart", pdfread::PdfObject(int64_t(7))}});
  objects[{3, 0}] = pdfread::PdfStream{pdfread::Dictionary::from_unsorted({{"DPart", pdfread::ObjectId{7, 0}}}), {}};
  EXPECT_EQ(page_dpart_reference(objects, {1, 0}), (pdfread::ObjectId{7, 2}));
  EXPECT_FALSE(page_dpart_reference(objects, {2, 0}));
  EXPECT_FALSE(page_dpart_reference(objects, {3, 0}));
  EXPECT_FALSE(page_dpart_reference(objects, {4, 0}));
}
