// The render-time structure trace: what the tagged-structure marked content
// of the pages would give a PDF, counted from the draw commands.
#include <unordered_map>

#include "trace/pdf_text.h"
#include "trace/render_traces.h"
#include "trace/text_blocks.h"

namespace miraloten::trace {

namespace {

namespace cmd = canvas::cmd;
using core::OpValue;

// Limits the sample list of a single page; the counters go on past it, so totals stay complete on
// long pages.
constexpr size_t kMaxSampleEvents = 32;

// Open marked content of one page: true entries are artifacts. Closing
// optional content opened inside an artifact leaves the artifact open.
struct MarkedContent {
  // One entry for each open artifact or optional content, innermost last. Tags are not kept here,
  // since they are closed by EndTag and not by EndMarkedContent.
  std::vector<bool> open;
  // Equals the number of true entries in `open`; begin() and end() must change both together.
  uint64_t artifact_depth = 0;

  void begin(bool artifact) {
    open.push_back(artifact);
    if (artifact) bump(artifact_depth);
  }
  // An end with nothing open is ignored. After begin(true) and begin(false), the first end() pops
  // the false entry and leaves the depth at 1, and the second brings it to 0.
  void end() {
    if (open.empty()) return;
    if (open.back() && artifact_depth > 0) --artifact_depth;
    open.pop_back();
  }
  // Follows the marked-content commands; true when the command was one.
  bool follow(const canvas::Command& command) {
    if (command.is<cmd::BeginArtifact>())
      begin(true);
    else if (command.is<cmd::BeginOptionalContent>())
      begin(false);
    else if (command.is<cmd::EndMarkedContent>())
      end();
    else
      return false;
    return true;
  }
};

OpValue optional_u64(const std::optional<uint64_t>& v) { return v ? OpValue(*v) : OpValue(); }

// Dereferences tag.table_semantics without a test, so the caller must have checked that it is set.
OpValue table_semantics_value(const canvas::EmittedTableStructure& emitted, const cmd::BeginTag& tag,
                              bool in_artifact) {
  const canvas::TableSemanticNode& node = *tag.table_semantics;
  canvas::TableSemanticNode resolved = canvas::resolve_header_cells(emitted, node);
  // Stays an empty value when the resolved node has no header list, which keeps that case apart
  // from a list with no cells in it.
  OpValue header_cells;
  if (resolved.header_cells) {
    OpValue::List cells;
    cells.reserve(resolved.header_cells->size());
    for (uint64_t k : *resolved.header_cells) cells.emplace_back(k);
    header_cells = std::move(cells);
  }
  // The row span found from the emitted rows wins; the span declared on the tag is used only when
  // there is none.
  std::optional<uint32_t> span = canvas::rendered_row_span(emitted, node);
  if (!span) span = tag.row_span;
  return OpValue::Dict{{"table_key", node.table_key},
                       {"cell_key", optional_u64(node.cell_key)},
                       {"row_key", optional_u64(node.row_key)},
                       {"group_key", optional_u64(node.group_key)},
                       {"header_cells", std::move(header_cells)},
                       {"header_issues", OpValue::str_list(std::move(resolved.header_issues))},
                       {"logical_row_span", span},
                       {"pagination_artifact", in_artifact}};
}

}  // namespace

// Has to finish over all pages before header cells are resolved, because resolve_header_cells and
// rendered_row_span work from the structure collected here.
canvas::EmittedTableStructure structure_trace_collect_pages(std::span<const canvas::Page> pages) {
  canvas::EmittedTableStructure emitted;
  for (const canvas::Page& page : pages) {
    // Starts afresh on each page, so an artifact left open at the end of one page does not hide
    // the cells of the next.
    MarkedContent marked;
    for (const canvas::Command& command : page.commands) {
      if (marked.follow(command)) continue;
      const auto* tag = command.get_if<cmd::BeginTag>();
      if (tag && tag->table_semantics && marked.artifact_depth == 0) emitted.record_tag(tag->role, *tag->table_semantics);
    }
  }
  // Called once, after the last tag is recorded and before the structure is handed out for
  // lookups.
  emitted.finish_rows();
  return emitted;
}

// Goes over the pages three times: to collect the emitted table structure, to resolve header links
// against it, and to count commands and take samples. The first two skip table tags inside
// artifacts, while the counting pass includes them.
OpValue build_structure_trace(const canvas::Document& document) {
  const canvas::EmittedTableStructure emitted = structure_trace_collect_pages(document.pages);

  // Header pass: the links and issues of every cell drawn outside artifacts.
  uint64_t explicit_cells = 0, resolved_links = 0;
  // An ordered map, so the issues come out sorted by their text, whatever order the cells were
  // drawn in.
  std::map<std::string, uint64_t> issue_counts;
  for (const canvas::Page& page : document.pages) {
    MarkedContent marked;
    for (const canvas::Command& command : page.commands) {
      if (marked.follow(command)) continue;
      const auto* tag = command.get_if<cmd::BeginTag>();
      if (!tag || !tag->table_semantics || marked.artifact_depth != 0) continue;
      const canvas::TableSemanticNode resolved = canvas::resolve_header_cells(emitted, *tag->table_semantics);
      // A cell whose header list is empty still counts as explicit but adds no links: two cells
      // with 2 and 0 headers give 2 explicit cells and 2 links.
      if (resolved.header_cells) {
        bump(explicit_cells);
        bump(resolved_links, resolved.header_cells->size());
      }
      // Counted outside the test above, so a cell without a header list can still contribute
      // issues.
      for (const std::string& issue : resolved.header_issues) bump(issue_counts[issue]);
    }
  }

  // Counting pass.
  uint64_t begin_tags = 0, actual_texts = 0, end_tags = 0, begin_artifacts = 0, end_marked = 0, tagged_text = 0,
           untagged_text = 0, artifact_text = 0, tagged_pages = 0, underflows = 0;
  OpValue::Dict token_counts;
  std::unordered_map<std::string, size_t> token_index;
  // Keeps the roles in the order they are first seen, with the map giving each role's position.
  // The roles P, TD, P give P 2 and TD 1. Positions are stored and not pointers, because push_back
  // may move the entries.
  auto count_token = [&](const std::string& role) {
    // The size before the insertion is the position the new entry will get, so the push_back must
    // follow directly.
    auto [it, fresh] = token_index.try_emplace(role, token_counts.size());
    if (fresh) token_counts.push_back({core::DictKey(role), OpValue(uint64_t(0))});
    // std::get needs the stored alternative to be uint64_t, which is why the entry starts as
    // uint64_t(0) and not a plain 0.
    bump(std::get<uint64_t>(token_counts[it->second].value.v));
  };
  OpValue::List pages;
  pages.reserve(document.pages.size());
  for (size_t p = 0; p < document.pages.size(); ++p) {
    const std::vector<canvas::Command>& commands = document.pages[p].commands;
    MarkedContent marked;
    // Views of role names held by the commands, which stay in place while the page is read. The
    // stack belongs to one page, so a tag left open does not count as open on the next.
    std::vector<std::string_view> tags;
    OpValue::List samples;
    uint64_t page_begin_tags = 0, page_text = 0, page_tagged_text = 0;
    for (size_t i = 0; i < commands.size(); ++i) {
      const canvas::Command& command = commands[i];
      if (command.is<cmd::DrawString>() || command.is<cmd::DrawStringTransformed>()) {
        bump(page_text);
        // The artifact test comes first, so each text draw lands in just one of the three totals:
        // text under an open tag but inside an artifact counts as artifact text alone.
        if (marked.artifact_depth != 0) {
          bump(artifact_text);
        } else if (tags.empty()) {
          bump(untagged_text);
        } else {
          bump(tagged_text);
          bump(page_tagged_text);
        }
      } else if (const auto* tag = command.get_if<cmd::BeginTag>()) {
        bump(begin_tags);
        bump(page_begin_tags);
        count_token(tag->role);
        tags.push_back(tag->role);
        if (samples.size() < kMaxSampleEvents) {
          OpValue::Dict event{{"command_index", i},
                              {"kind", "begin_tag"},
                              {"role", tag->role},
                              {"mcid", tag->mcid},
                              {"alt_present", tag->alt.has_value()},
                              {"scope", tag->scope.to_optional()},
                              {"column_span", tag->column_span},
                              {"row_span", tag->row_span}};
          // The key is added only when the tag has table semantics. The artifact state is passed
          // along because tags inside artifacts are sampled too.
          if (tag->table_semantics)
            event.push_back({"table_semantics", table_semantics_value(emitted, *tag, marked.artifact_depth != 0)});
          samples.emplace_back(std::move(event));
        }
      } else if (const auto* actual = command.get_if<cmd::BeginTagActualText>()) {
        bump(begin_tags);
        bump(page_begin_tags);
        // Such a tag is counted in begin_tags as well, so actual_text_count is a part of
        // begin_tag_count and not an addition to it.
        bump(actual_texts);
        count_token(actual->role);
        tags.push_back(actual->role);
        if (samples.size() < kMaxSampleEvents)
          samples.push_back(OpValue::Dict{{"command_index", i},
                                          {"kind", "begin_tag_actual_text"},
                                          {"role", actual->role},
                                          {"mcid", actual->mcid},
                                          {"actual_text_present", !actual->actual_text.empty()}});
      } else if (command.is<cmd::EndTag>()) {
        bump(end_tags);
        // An end with no tag open on this page is an underflow. A tag begun on page 1 and ended on
        // page 2 therefore counts as one.
        if (tags.empty())
          bump(underflows);
        else
          tags.pop_back();
      } else if (const auto* artifact = command.get_if<cmd::BeginArtifact>()) {
        bump(begin_artifacts);
        marked.begin(true);
        if (samples.size() < kMaxSampleEvents)
          samples.push_back(OpValue::Dict{{"command_index", i}, {"kind", "begin_artifact"}, {"subtype", artifact->subtype}});
      } else if (command.is<cmd::BeginOptionalContent>()) {
        marked.begin(false);
      } else if (command.is<cmd::EndMarkedContent>()) {
        // Counted even when nothing is open, although marked.end() then changes nothing.
        bump(end_marked);
        marked.end();
      }
    }
    if (page_begin_tags > 0) bump(tagged_pages);
    pages.push_back(OpValue::Dict{{"page_index", p},
                                  {"page", p + 1},
                                  {"begin_tag_count", page_begin_tags},
                                  {"text_draw_count", page_text},
                                  {"tagged_text_draw_count", page_tagged_text},
                                  {"sample_events", std::move(samples)}});
  }

  OpValue::Dict issues;
  for (auto& [text, count] : issue_counts) issues.push_back({core::DictKey(text), OpValue(count)});
  // One begin tag anywhere, even inside an artifact, sets all three presence answers in the
  // summary.
  const bool tagged = begin_tags > 0;
  // The language and title answers stay empty, as the passes above gather nothing about them. The
  // balance test accepts tags left open: 3 begins and 2 ends without an underflow are ok, while a
  // single underflow is not, even if the totals match.
  OpValue summary = OpValue::Dict{{"page_count", document.pages.size()},
                                  {"struct_tree_root_present", tagged},
                                  {"mark_info_present", tagged},
                                  {"marked_true_present", tagged},
                                  {"lang_token_present", OpValue()},
                                  {"title_token_present", OpValue()},
                                  {"begin_tag_count", begin_tags},
                                  {"actual_text_count", actual_texts},
                                  {"end_tag_count", end_tags},
                                  {"begin_artifact_count", begin_artifacts},
                                  {"end_marked_content_count", end_marked},
                                  {"tagged_text_draw_count", tagged_text},
                                  {"untagged_text_draw_count", untagged_text},
                                  {"artifact_text_draw_count", artifact_text},
                                  {"tagged_pages", tagged_pages},
                                  {"tag_balance_underflow_count", underflows},
                                  {"explicit_table_header_cell_count", explicit_cells},
                                  {"resolved_table_header_link_count", resolved_links},
                                  {"table_header_issue_counts", std::move(issues)},
                                  {"tag_balance_ok", end_tags <= begin_tags && underflows == 0}};
  return OpValue::Dict{{"schema", "miraloten.pdf.structure_trace.v1"},
                       {"schema_version", 1},
                       {"seed_only", true},
                       {"extractor", "render_time_commands"},
                       {"source", "engine_render_time"},
                       {"ok", true},
                       {"summary", std::move(summary)},
                       {"token_counts", std::move(token_counts)},
                       {"pages", std::move(pages)},
                       {"warnings", OpValue::List{}},
                       {"generated_at_unix_ms", unix_time_ms()}};
}

}  // namespace miraloten::trace
