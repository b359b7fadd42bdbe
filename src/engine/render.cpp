#include "engine/render.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "css/rules/page_rules.h"
#include "diag/json_string.h"
#include "layout/paginate.h"
#include "layout/paragraph.h"
#include "layout/simple_flowables.h"
#include "markup/html_parser.h"
#include "page/page_templates.h"
#include "pdf/content.h"
#include "pdf/document.h"
#include "pdf/sink.h"
#include "pdf/writer.h"

namespace miraloten::engine {

namespace {

EngineError io_failure(std::string message) { return EngineError{EngineError::Kind::IoFailure, std::move(message)}; }

std::string system_error_text(int code) { return std::strerror(code); }

// TEMPORARY stand-in for the HTML story compile while it is being built:
// one plain Paragraph per block of body text (headings larger and bold), no
// CSS applied to the body. It only exists so that a render yields a real
// PDF with the document's text; the compile replaces it whole.
namespace standin {

bool is_skipped(std::string_view name) {
  return name == "head" || name == "script" || name == "style" || name == "title" || name == "template" ||
         name == "noscript" || name == "svg" || name == "math";
}

bool is_block(std::string_view name) {
  static constexpr std::string_view kBlocks[] = {
      "p",       "div",    "h1",      "h2",    "h3",     "h4",     "h5",         "h6",     "li",
      "ul",      "ol",     "dl",      "dt",    "dd",     "pre",    "blockquote", "section", "article",
      "header",  "footer", "nav",     "aside", "main",   "figure", "figcaption", "table",  "tr",
      "td",      "th",     "caption", "hr",    "address", "form",  "fieldset",   "body",   "html"};
  for (std::string_view b : kBlocks)
    if (b == name) return true;
  return false;
}

// Font size in points and weight of a block by its element.
std::pair<double, uint16_t> block_font(std::string_view name) {
  if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
    static constexpr double kSizes[] = {24, 18, 14, 12, 10, 8};
    return {kSizes[name[1] - '1'], 700};
  }
  return {12, 400};
}

struct Builder {
  std::shared_ptr<const font::FontRegistry> fonts;
  std::vector<layout::FlowableBox> story;
  std::string text;           // white space collapsed
  std::string_view block = "p";

  void add_text(std::string_view t) {
    for (char c : t) {
      const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
      if (space) {
        if (!text.empty() && text.back() != ' ') text.push_back(' ');
      } else {
        text.push_back(c);
      }
    }
  }

  void flush() {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.empty()) return;
    auto [size, weight] = block_font(block);
    layout::ParagraphSettings settings;
    settings.fonts = fonts;
    settings.style.font_size = Pt::from_f32(static_cast<float>(size));
    settings.style.line_height = Pt::from_f32(static_cast<float>(size * 1.2));
    settings.style.normal_line_height = false;
    settings.style.font_weight = weight;
    story.push_back(std::make_unique<layout::Paragraph>(layout::Paragraph::new_plain_styled(settings, std::move(text))));
    story.push_back(std::make_unique<layout::Spacer>(layout::BreakHints{}, Pt::from_f32(static_cast<float>(size * 0.5))));
    text.clear();
  }
};

std::vector<layout::FlowableBox> compile(const markup::DomNode& document,
                                         std::shared_ptr<const font::FontRegistry> fonts) {
  Builder b;
  b.fonts = std::move(fonts);
  // Iterative walk: a frame per open element; leaving a block flushes it.
  struct Frame {
    const markup::DomNode* node;
    size_t next = 0;
  };
  std::vector<Frame> stack{{&document}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    const auto& children = f.node->child_nodes();
    if (f.next == children.size()) {
      const markup::DomNode* done = f.node;
      stack.pop_back();
      if (done->kind() == markup::DomNodeKind::Element && is_block(done->local_name())) b.flush();
      continue;
    }
    const markup::DomNode* child = children[f.next++].get();
    if (child->kind() == markup::DomNodeKind::Text) {
      b.add_text(child->text());
    } else if (child->kind() == markup::DomNodeKind::Element) {
      const std::string& name = child->local_name();
      if (is_skipped(name)) continue;
      if (name == "br") {
        b.add_text(" ");
        continue;
      }
      if (is_block(name)) {
        b.flush();
        b.block = name;
      }
      stack.push_back({child});
    }
  }
  b.flush();
  return std::move(b.story);
}

}  // namespace standin

page::PageMargins page_margins(const Margins& m) { return {m.top, m.right, m.bottom, m.left}; }

// Flushes through the sink and reports the total.
EngineResult<uint64_t> write_pdf_sink(const PdfEngine& engine, const canvas::Document& document, pdf::PdfSink sink) {
  const EngineState& state = engine.state();
  std::optional<pdf::FontFamilyLookup> lookup;
  if (state.fonts) {
    std::shared_ptr<const font::FontRegistry> registry = state.fonts;
    lookup = pdf::FontFamilyLookup([registry](std::string_view family) { return registry->find_face(family) != nullptr; });
  }
  auto begun = pdf::begin_pdf_output(std::move(sink), document.page_size.width, document.page_size.height, lookup,
                                     state.writer_options, state.jit_log, state.perf_log);
  if (!begun.ok()) return err(io_failure(begun.error().message));
  pdf::PdfWriter writer = std::move(begun).value();
  writer.registry = state.fonts;
  pdf::StreamPageContentCompiler compiler;
  auto pages = pdf::write_single_stream(writer, 0, document, compiler);
  if (!pages.ok()) return err(io_failure(pages.error().message));
  auto total = pdf::write_pdf_document(writer);
  if (!total.ok()) return err(io_failure(total.error().message));
  return total.value();
}

}  // namespace

PreparedRenderInput prepare_render_input(const PdfEngine& engine, std::string_view html, std::string_view css,
                                         uint64_t doc_id) {
  PreparedRenderInput input;
  input.document = markup::parse_html_document(html);
  input.doc_id = doc_id;
  if (!engine.state().bundle_css.empty()) input.stylesheets.push_back({engine.state().bundle_css, std::nullopt});
  input.stylesheets.push_back({std::string(css), std::nullopt});
  return input;
}

std::vector<layout::FlowableBox> compile_story_items(const PdfEngine& engine, const PreparedRenderInput& input) {
  return standin::compile(*input.document, engine.state().fonts);
}

EngineResult<canvas::Document> render_document(const PdfEngine& engine, const PreparedRenderInput& input) {
  const EngineState& state = engine.state();
  std::optional<std::pair<Pt, Pt>> forced_size;
  if (state.page_size_set) forced_size = std::pair{state.page_width, state.page_height};
  const css::PageRuleSet rules =
      css::page_setup_from_stylesheets(input.stylesheets, false, forced_size, state.jit_log.get());
  page::PerPageMargins per_page;
  for (const auto& [page, m] : state.page_margins) per_page.emplace(page, page_margins(m));
  page::PageSetupContext context{state.fonts, nullptr};

  layout::PaginationInput pagination;
  pagination.doc_id = input.doc_id;
  pagination.templates =
      page::select_page_rules(state.page_width, state.page_height, page_margins(state.margins), per_page, rules, context);
  pagination.story = compile_story_items(engine, input);
  pagination.debug_log = state.jit_log;
  auto paginated = layout::paginate_frames(std::move(pagination));
  if (!paginated.ok()) {
    const layout::LayoutError& e = paginated.error();
    if (e.kind == layout::LayoutError::Kind::NoPageTemplate) return err(EngineError{EngineError::Kind::NoPageTemplate, {}});
    return err(EngineError{EngineError::Kind::FlowableCannotFit, e.detail});
  }
  return std::move(paginated).value().document;
}

EngineResult<uint64_t> write_pdf_to_buffer(const PdfEngine& engine, const canvas::Document& document,
                                           std::vector<uint8_t>& buffer) {
  return write_pdf_sink(engine, document, pdf::PdfSink::memory(buffer));
}

EngineResult<uint64_t> write_pdf_stream(const PdfEngine& engine, const canvas::Document& document, int fd) {
  pdf::FdOutput output(fd);
  return write_pdf_sink(engine, document, pdf::PdfSink::stream(output, 1 << 20));
}

EngineResult<std::vector<uint8_t>> render_to_buffer(const PdfEngine& engine, std::string_view html,
                                                    std::string_view css) {
  canvas::Document document;
  {
    PreparedRenderInput input = prepare_render_input(engine, html, css, 0);
    MQ_TRY(canvas::Document rendered, render_document(engine, input));
    document = std::move(rendered);
  }
  std::vector<uint8_t> bytes;
  MQ_TRY(uint64_t written, write_pdf_to_buffer(engine, document, bytes));
  (void)written;
  write_debug_summary(engine, "render_to_buffer");
  return bytes;
}

EngineResult<uint64_t> render_to_file(const PdfEngine& engine, std::string_view html, std::string_view css,
                                      const std::string& output_path) {
  if (output_path.find('\0') != std::string::npos) return err(io_failure(system_error_text(EINVAL)));
  const int fd = ::open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return err(io_failure(system_error_text(errno)));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  canvas::Document document;
  {
    PreparedRenderInput input = prepare_render_input(engine, html, css, 0);
    MQ_TRY(canvas::Document rendered, render_document(engine, input));
    document = std::move(rendered);
  }
  MQ_TRY(uint64_t written, write_pdf_stream(engine, document, fd));
  write_debug_summary(engine, "render_to_writer");
  return written;
}

void write_debug_summary(const PdfEngine& engine, std::string_view context) {
  const std::shared_ptr<diag::DebugLog>& log = engine.state().jit_log;
  if (!log) return;
  const auto counts = log->take_counts();
  std::string line = "{\"type\":\"debug.summary\",\"context\":\"";
  diag::append_json_escaped(line, context);
  line += "\",\"counts\":{";
  bool first = true;
  for (const auto& [name, value] : counts) {
    if (!first) line += ',';
    first = false;
    line += '"';
    diag::append_json_escaped(line, name);
    line += "\":";
    line += std::to_string(value);
  }
  line += "}}";
  log->write_line(line);
}

}  // namespace miraloten::engine
