/*
 * Checks which error a bad template list gives and what the report says about a good one. Small
 * PDFs are written to a temporary folder, and build_template_catalog reads them by path. The first
 * test compares exact error text; the second hands the catalog to template_catalog_entry_info and
 * walks the nested result with member. Encrypted or pageless PDFs do not fail the build; they are
 * only marked unsupported in the report.
 */
#include <gtest/gtest.h>

#include "compose_files.h"
#include "finalize/template_catalog.h"

using namespace miraloten;
using namespace miraloten::finalize;
using namespace miraloten::finalize::testing;
using core::OpValue;

namespace {

std::string catalog_error(const std::vector<TemplateCatalogItem>& items) {
  auto r = build_template_catalog(items);
  return r.ok() ? "ok" : r.error().to_string();
}

// Searches the pairs in order and returns a reference into `dict`, which must outlive it. A
// missing key throws, and so does a value that is not a Dict, so a wrong report shape fails the
// test.
const OpValue& member(const OpValue& dict, std::string_view key) {
  for (const auto& m : std::get<OpValue::Dict>(dict.v))
    if (m.key.view() == key) return m.value;
  throw std::runtime_error("no key " + std::string(key));
}

}  // namespace

TEST(TemplateCatalog, ItemsAreCheckedInOrder) {
  TempFolder dir("mq_catalog_errors");
  std::string good = dir.write("good.pdf", plain_pdf(1));
  // Nothing is written under this name, so opening it gives the I/O error.
  const std::string missing = dir.path("missing.pdf");
  // Item numbers in the messages count from 0: the blank id in third place is reported as item 2.
  struct Case {
    std::vector<TemplateCatalogItem> items;
    std::string expected;
  } cases[] = {
      {{}, "template catalog cannot be empty"},
      {{{"a", good}, {"b", good}, {" \t", good}}, "template catalog item 2 has empty template_id"},
      // The duplicate is found after trimming, before the second file or path is looked at.
      {{{"a", good}, {" a ", missing}}, "duplicate template_id in template catalog: a"},
      {{{"a", good}, {"a", "  "}}, "duplicate template_id in template catalog: a"},
      {{{"a", good}, {"b", " "}}, "template catalog item 1 has empty pdf_path"},
      {{{"a", missing}}, "PDF_IO_ERROR: No such file or directory"},
      {{{"a", dir.write("notes.txt", "plain text")}}, "PDF_PARSE_FAILED: PDF parse error: missing PDF header"},
  };
  for (const Case& c : cases) EXPECT_EQ(catalog_error(c.items), c.expected);
}

TEST(TemplateCatalog, ReportCountsIncompatibleTemplates) {
  TempFolder dir("mq_catalog_report");
  RawPdf encrypted = plain_pdf(2);
  // The trailer entry is the only change, so it alone must make the file count as encrypted.
  encrypted.trailer += " /Encrypt 99 0 R";
  // Encrypted and without pages at once, to show that both issues are collected instead of
  // stopping at the first.
  RawPdf encrypted_empty = plain_pdf(0);
  encrypted_empty.trailer += " /Encrypt 99 0 R";
  // Kept as bytes so that the reported file size can be compared with what was written.
  std::string plain = plain_pdf(3).build();
  auto catalog = build_template_catalog({{" plain ", " " + dir.write("plain.pdf", plain) + "\n"},
                                         {"enc", dir.write("enc.pdf", encrypted)},
                                         {"both", dir.write("both.pdf", encrypted_empty)}});
  // Stops here on failure, because the next line dereferences the result.
  ASSERT_TRUE(catalog.ok()) << catalog.error().to_string();
  OpValue report = template_catalog_entry_info(*catalog);

  std::vector<std::string> keys;
  for (const auto& m : std::get<OpValue::Dict>(report.v)) keys.emplace_back(m.key.view());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "templates", "metrics"}));
  const auto& templates = std::get<OpValue::List>(member(report, "templates").v);
  ASSERT_EQ(templates.size(), 3u);
  const OpValue& first = templates[0];
  keys.clear();
  for (const auto& m : std::get<OpValue::Dict>(first.v)) keys.emplace_back(m.key.view());
  EXPECT_EQ(keys, (std::vector<std::string>{"template_id", "path", "pdf_version", "page_count", "encrypted",
                                            "file_size_bytes", "warnings", "composition"}));
  EXPECT_EQ(std::get<std::string>(member(first, "template_id").v), "plain");
  // The blank before the path and the newline after it are gone, as are the blanks around the id.
  EXPECT_EQ(std::get<std::string>(member(first, "path").v), dir.path("plain.pdf"));
  EXPECT_EQ(std::get<uint64_t>(member(first, "file_size_bytes").v), plain.size());

  // Rows follow the order in which the items were passed in, and the order of the issues matters
  // as well.
  struct Expected {
    bool supported;
    std::vector<std::string> issues;
  } expected[] = {{true, {}},
                  {false, {"PDF_ENCRYPTED_UNSUPPORTED"}},
                  {false, {"PDF_ENCRYPTED_UNSUPPORTED", "PDF_EMPTY_OR_NO_PAGES"}}};
  for (size_t i = 0; i < 3; ++i) {
    const OpValue& composition = member(templates[i], "composition");
    EXPECT_EQ(std::get<bool>(member(composition, "supported").v), expected[i].supported);
    std::vector<std::string> issues;
    for (const OpValue& v : std::get<OpValue::List>(member(composition, "issues").v))
      issues.push_back(std::get<std::string>(v.v));
    EXPECT_EQ(issues, expected[i].issues);
  }
  const OpValue& metrics = member(report, "metrics");
  EXPECT_EQ(std::get<uint64_t>(member(metrics, "templates").v), 3u);
  EXPECT_EQ(std::get<uint64_t>(member(metrics, "compatible_templates").v), 1u);
  EXPECT_EQ(std::get<uint64_t>(member(metrics, "incompatible_templates").v), 2u);
  // 3 + 2 + 0 pages: the total includes the templates that are not compatible.
  EXPECT_EQ(std::get<uint64_t>(member(metrics, "total_template_pages").v), 5u);
}
