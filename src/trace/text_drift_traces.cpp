// The typography drift and region text alignment traces: the text blocks of
// a render scored one by one, and the blocks of table cells grouped into
// visual rows.
#include <algorithm>
#include <cmath>

#include "canvas/packed.h"
#include "trace/pdf_text.h"
#include "trace/render_traces.h"
#include "trace/text_blocks.h"

namespace miraloten::trace {

namespace {

using core::OpValue;

// Share of the page width a block must reach: on a page 600 wide, a box 450 wide gives 0.75 and
// passes.
constexpr float kWrapDriftWidthRatio = 0.72f;
// Bounds on the average character width divided by the font size: at size 10, averages below about
// 1.8 or above about 9.5 are suspicious.
constexpr float kNarrowCharWidthRatio = 0.18f;
constexpr float kWideCharWidthRatio = 0.95f;
constexpr float kLockupUppercaseRatio = 0.45f;
// Applied only to pages without any table-like block.
constexpr size_t kDenseTextPageBlocks = 24;

// Doubling the count avoids integer division: "T o tal sum" has 4 tokens, 2 of them single, and 2
// * 2 >= 4 holds. Texts of up to three tokens do not qualify, even "a b c".
bool fragmented(const TextTokenStats& s) { return s.token_count >= 4 && 2 * s.single_char_token_count >= s.token_count; }
// Written as v > 0 so that NaN as well as negative values become 0.
float positive(float v) { return v > 0 ? v : 0.0f; }

OpValue box_value(float x, float y, float w, float h) {
  return OpValue::Dict{{"x", x}, {"y", y}, {"w", positive(w)}, {"h", positive(h)}};
}

// Reads the commands as they lie in the page and does not unpack them; a packed page must go
// through canvas::unpack_page first.
TextBlockScan page_blocks(const canvas::Document& document, size_t i, const font::FontRegistry& fonts) {
  const auto& commands = document.pages[i].commands;
  return collect_diag_scope_events(commands, page_height_of(commands, document.page_size), fonts);
}

bool is_table_role(std::string_view role) { return role == "TR" || role == "TH" || role == "TD" || role == "TABLE"; }

}  // namespace

// Walks on from the cursor and leaves it one past the match, so repeated calls visit each match
// once until null. The tag path matters for text nested deeper: under TABLE, TR, TD, Span the top
// role is Span, yet the block still belongs to a table. The result points into `blocks`, which
// must stay alive and unchanged while it is used.
const TextBlock* next_table_like_block(std::span<const TextBlock> blocks, size_t& cursor) {
  while (cursor < blocks.size()) {
    const TextBlock& b = blocks[cursor++];
    if (b.top_role == "TH" || b.top_role == "TD" || std::any_of(b.tag_path.begin(), b.tag_path.end(), is_table_role))
      return &b;
  }
  return nullptr;
}

// Consumes the document: each page is unpacked, scanned and emptied before the next one, so the
// unpacked commands do not pile up. The pages themselves remain, and the summary still reads their
// number.
OpValue build_typography_drift_trace(canvas::Document&& document, const font::FontRegistry& fonts) {
  // The floor of 1 keeps the width ratio below from dividing by zero.
  const float page_width = std::max(document.page_size.width.to_f32(), 1.0f);
  // A block can raise several risk counters but flagged_total only once, so the risk counts may
  // add up to more than the flagged blocks.
  uint64_t blocks_total = 0, flagged_total = 0, fallback = 0, fragmentation = 0, wrap = 0, lockup = 0, width_odd = 0;
  OpValue::List pages;
  pages.reserve(document.pages.size());
  for (size_t i = 0; i < document.pages.size(); ++i) {
    canvas::unpack_page(document.pages[i]);
    const TextBlockScan scan = page_blocks(document, i, fonts);
    // Safe at this point because the blocks hold their own strings and `kind` views a literal, so
    // the scan does not need the commands any more.
    release_page_commands(document.pages[i]);
    OpValue::List flagged;
    for (const TextBlock& b : scan.blocks) {
      bump(blocks_total);
      const float width = positive(b.bbox[2] - b.bbox[0]);
      const TextTokenStats s = text_token_stats(b.text);
      // The whole box width is shared among the letters alone if there are any, so digits and
      // spaces raise the average: "Total 2024" at width 50 gives 50 / 5 = 10, not 5. At size 10
      // the ratio is 1.0, above the wide bound.
      const float avg_char_width = s.alpha_char_count > 0 ? width / float(s.alpha_char_count)
                                   : s.char_count > 0     ? width / float(s.char_count)
                                                          : 0.0f;
      // Sizes between 0 and 1 divide by 1, and a size of 0 or less gives a ratio of 0. The width
      // is taken after the matrix and the font size before it, so a scale on the page moves this
      // ratio.
      const float char_width_ratio = b.font_size > 0 ? avg_char_width / std::max(b.font_size, 1.0f) : 0.0f;
      const float uppercase_ratio =
          s.alpha_char_count > 0 ? float(s.uppercase_char_count) / float(s.alpha_char_count) : 0.0f;
      const float whitespace_ratio = s.char_count > 0 ? float(s.whitespace_char_count) / float(s.char_count) : 0.0f;
      // Tests that a marker was present, not what it holds; either of the two is enough.
      const bool fallback_sensitive = b.requested_font_name || b.fallback_reason;
      const bool token_fragmentation = fragmented(s);
      // Needs at least 8 tokens, one of them with 6 or more characters, in a box that fills most
      // of the page width.
      const bool wrap_drift = s.token_count > 7 && s.longest_token_chars > 5 && width / page_width >= kWrapDriftWidthRatio;
      // Includes fallback_sensitive, so this code comes together with that one. "TOTAL Due" has 6
      // capitals among 8 letters, 0.75, and qualifies once a font marker is present; text without
      // letters has ratio 0 and does not.
      const bool short_lockup = s.token_count >= 1 && s.token_count <= 6 && s.char_count < 43 && fallback_sensitive &&
                                uppercase_ratio >= kLockupUppercaseRatio;
      // Three letters are required so that the average rests on letters and not on one or two
      // strays. A font size of 0 yields ratio 0 and so counts as narrow.
      const bool odd_width = s.alpha_char_count >= 3 &&
                             (char_width_ratio < kNarrowCharWidthRatio || char_width_ratio > kWideCharWidthRatio);
      std::vector<std::string> risks;
      // The comma joins both actions under one unbraced if; splitting it into two statements would
      // make the counter run for every block.
      if (fallback_sensitive) risks.emplace_back("fallback_sensitive"), bump(fallback);
      if (token_fragmentation) risks.emplace_back("token_fragmentation"), bump(fragmentation);
      if (wrap_drift) risks.emplace_back("wrap_drift_risk"), bump(wrap);
      if (short_lockup) risks.emplace_back("short_label_lockup_risk"), bump(lockup);
      if (odd_width) risks.emplace_back("suspicious_char_width"), bump(width_odd);
      // Blocks without a risk are left out of the list but remain in block_count.
      if (risks.empty()) continue;
      bump(flagged_total);
      // `page` counts from 1, while index, command_index and the page's page_index count from 0.
      flagged.push_back(OpValue::Dict{{"page", i + 1},
                                      {"index", b.index},
                                      {"command_index", b.command_index},
                                      {"kind", b.kind},
                                      {"text", text_preview(b.text)},
                                      {"bbox", box_value(b.bbox[0], b.bbox[1], width, b.bbox[3] - b.bbox[1])},
                                      {"font_size", b.font_size},
                                      {"resolved_font_name", b.font_name},
                                      {"requested_font_name", b.requested_font_name},
                                      {"fallback_reason", b.fallback_reason},
                                      {"owner", owner_metadata_dict(b.owner)},
                                      {"token_count", s.token_count},
                                      {"single_char_token_count", s.single_char_token_count},
                                      {"char_count", s.char_count},
                                      {"alpha_char_count", s.alpha_char_count},
                                      {"uppercase_ratio", uppercase_ratio},
                                      {"whitespace_ratio", whitespace_ratio},
                                      {"avg_char_width", avg_char_width},
                                      {"char_width_ratio", char_width_ratio},
                                      {"risk_codes", OpValue::str_list(std::move(risks))}});
    }
    // Read before the list is moved into the dict, after which its size can't be relied on.
    const size_t flagged_count = flagged.size();
    pages.push_back(OpValue::Dict{{"page_index", i},
                                  {"page", i + 1},
                                  {"block_count", scan.blocks.size()},
                                  {"flagged_block_count", flagged_count},
                                  {"flagged_blocks", std::move(flagged)}});
  }
  OpValue::List warnings;
  // Only these two risks raise a warning; the others show in the summary alone. The counts are
  // blocks, not pages.
  if (fragmentation > 0)
    warnings.push_back(OpValue::Dict{{"code", "TOKEN_FRAGMENTATION_DETECTED"}, {"count", fragmentation}});
  if (wrap > 0) warnings.push_back(OpValue::Dict{{"code", "TYPOGRAPHY_WRAP_DRIFT_DETECTED"}, {"count", wrap}});
  return OpValue::Dict{{"schema", "miraloten.typography_drift_trace.v1"},
                       {"schema_version", 1},
                       {"extractor", "render_time_commands"},
                       {"source", "engine_render_time"},
                       {"pages", std::move(pages)},
                       {"summary", OpValue::Dict{{"page_count", document.pages.size()},
                                                 {"block_count", blocks_total},
                                                 {"flagged_block_count", flagged_total},
                                                 {"fallback_sensitive_block_count", fallback},
                                                 {"token_fragmentation_block_count", fragmentation},
                                                 {"wrap_drift_block_count", wrap},
                                                 {"short_label_lockup_block_count", lockup},
                                                 {"suspicious_char_width_block_count", width_odd}}},
                       {"warnings", std::move(warnings)},
                       {"generated_at_unix_ms", unix_time_ms()}};
}

// Leaves the document as it is, unlike the drift trace, so its commands can still be read
// afterwards.
OpValue build_region_text_alignment_trace(const canvas::Document& document, const font::FontRegistry& fonts) {
  uint64_t table_pages = 0, rows_total = 0, dense_rows = 0, fragmented_cells = 0, dense_pages = 0;
  OpValue::List pages;
  pages.reserve(document.pages.size());
  for (size_t i = 0; i < document.pages.size(); ++i) {
    const TextBlockScan scan = page_blocks(document, i, fonts);
    // Pointers into scan.blocks, valid for this turn of the page loop.
    std::vector<const TextBlock*> cells;
    size_t cursor = 0;
    while (const TextBlock* b = next_table_like_block(scan.blocks, cursor)) cells.push_back(b);
    OpValue::List rows_out, candidates;
    // The dense page test is a fallback: once a page has a single table-like block it gets rows
    // and no candidates, however much text it holds.
    if (cells.empty()) {
      if (scan.blocks.size() >= kDenseTextPageBlocks) {
        bump(dense_pages);
        candidates.push_back(OpValue::Dict{
            {"page", i + 1}, {"text_block_count", scan.blocks.size()}, {"kind", "dense_text_page"}});
      }
    } else {
      bump(table_pages);
      // The grouping below compares a block with the last row only, so blocks must arrive from top
      // to bottom; ties keep their draw order.
      std::stable_sort(cells.begin(), cells.end(), [](const TextBlock* a, const TextBlock* b) {
        if (a->bbox[1] != b->bbox[1]) return a->bbox[1] < b->bbox[1];
        return a->bbox[0] < b->bbox[0];
      });
      // Rows: a block joins the last row when its vertical centre is within
      // the tolerance of the row's mean centre.
      std::vector<std::vector<const TextBlock*>> rows;
      // Sum of the centres in the last row only; it has to change together with rows.back(), whose
      // size turns it into the mean.
      double centre_sum = 0;
      for (const TextBlock* b : cells) {
        const float centre = (b->bbox[1] + b->bbox[3]) / 2;
        if (!rows.empty()) {
          const float mean = float(centre_sum / double(rows.back().size()));
          // Uses the size of the incoming block: 10 gives 8, while 7 gives 5.6 and is raised to 6.
          // With row centres 100 and 104 the mean is 102, so a size 10 block centred at 109 joins
          // and the mean moves to about 104.3.
          const float tol = std::max(0.8f * b->font_size, 6.0f);
          // The negated test lets a NaN distance join the row instead of opening a new one.
          if (!(std::fabs(centre - mean) > tol)) {
            rows.back().push_back(b);
            centre_sum += centre;
            continue;
          }
        }
        rows.push_back({b});
        centre_sum = centre;
      }
      for (size_t r = 0; r < rows.size(); ++r) {
        std::vector<const TextBlock*>& row = rows[r];
        // The first sort put height before x, so a cell at x = 300 with top 100 came ahead of one
        // at x = 50 with top 101; this restores left to right.
        std::stable_sort(row.begin(), row.end(),
                         [](const TextBlock* a, const TextBlock* b) { return a->bbox[0] < b->bbox[0]; });
        // Rows are created with a block in them, so front() exists.
        std::array<float, 4> box = row.front()->bbox;
        uint64_t chars = 0, tokens = 0, row_fragmented = 0;
        OpValue::List cell_values;
        for (const TextBlock* b : row) {
          box[0] = std::fmin(box[0], b->bbox[0]);
          box[1] = std::fmin(box[1], b->bbox[1]);
          box[2] = std::fmax(box[2], b->bbox[2]);
          box[3] = std::fmax(box[3], b->bbox[3]);
          const TextTokenStats s = text_token_stats(b->text);
          bump(chars, s.char_count);
          bump(tokens, s.token_count);
          const bool frag = fragmented(s);
          if (frag) {
            // One count is for this row, the other for the whole document.
            bump(row_fragmented);
            bump(fragmented_cells);
          }
          cell_values.push_back(OpValue::Dict{
              {"text", text_preview(b->text)},
              {"kind", b->kind},
              {"top_role", b->top_role},
              {"owner", owner_metadata_dict(b->owner)},
              {"bbox", box_value(b->bbox[0], b->bbox[1], b->bbox[2] - b->bbox[0], b->bbox[3] - b->bbox[1])},
              {"token_count", s.token_count},
              {"char_count", s.char_count},
              {"fragmentation_risk", frag}});
        }
        // Any one limit suffices: 80 characters, 6 blocks or 18 tokens. The row size counts text
        // draws, so a table cell drawn in several pieces counts several times.
        const bool dense = chars > 79 || row.size() > 5 || tokens > 17;
        if (dense) bump(dense_rows);
        bump(rows_total);
        // row_index starts again at 0 on each page, unlike rows_total.
        rows_out.push_back(OpValue::Dict{{"row_index", r},
                                         {"page", i + 1},
                                         {"bbox", box_value(box[0], box[1], box[2] - box[0], box[3] - box[1])},
                                         {"cell_count", row.size()},
                                         {"char_count", chars},
                                         {"token_count", tokens},
                                         {"dense_row_risk", dense},
                                         {"fragmented_cell_count", row_fragmented},
                                         {"cells", std::move(cell_values)}});
      }
    }
    const size_t row_count = rows_out.size();
    pages.push_back(OpValue::Dict{{"page_index", i},
                                  {"page", i + 1},
                                  {"text_block_count", scan.blocks.size()},
                                  {"table_row_count", row_count},
                                  {"table_rows", std::move(rows_out)},
                                  {"dense_region_candidates", std::move(candidates)}});
  }
  OpValue::List warnings;
  // Despite its code, this warning is driven by dense rows alone; fragmented cells and dense pages
  // appear only in the page lists and the summary.
  if (dense_rows > 0)
    warnings.push_back(OpValue::Dict{{"code", "SEMANTIC_TABLE_ALIGNMENT_DRIFT"}, {"count", dense_rows}});
  return OpValue::Dict{{"schema", "miraloten.region_text_alignment_trace.v1"},
                       {"schema_version", 1},
                       {"extractor", "render_time_commands"},
                       {"source", "engine_render_time"},
                       {"pages", std::move(pages)},
                       {"summary", OpValue::Dict{{"page_count", document.pages.size()},
                                                 {"table_like_page_count", table_pages},
                                                 {"row_count", rows_total},
                                                 {"dense_row_risk_count", dense_rows},
                                                 {"fragmented_cell_count", fragmented_cells},
                                                 {"dense_region_candidate_page_count", dense_pages}}},
                       {"warnings", std::move(warnings)},
                       {"generated_at_unix_ms", unix_time_ms()}};
}

}  // namespace miraloten::trace
