// The engine: PdfEngine holds the configuration it was built from (an
// EngineBuilder) next to what building it produced (EngineState: the font
// registry, the registered assets, the joined bundle CSS, the open logs and
// copies of the settings renders read), and the document settings callers
// read and change between renders.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "assets/resolve.h"
#include "core/engine_error.h"
#include "core/op_value.h"
#include "core/poison_mutex.h"
#include "core/python_free.h"
#include "diag/debug_log.h"
#include "engine/builder.h"
#include "font/faces/registry.h"
#include "markup/dom.h"
#include "markup/dom_query.h"

namespace miraloten::engine {

using core::EngineError;
using core::EngineResult;

// The compiled CSS of the renders of one engine state (engine/compiled_css.h);
// starts empty at every build.
struct CompiledCssCache;

struct EngineState {
  std::optional<Watermark> watermark;
  std::string bundle_css;
  WriterOptions writer_options;
  std::optional<TextBand> header, footer;
  std::optional<finalize::TemplateBinding> template_binding;
  std::optional<HtmlHeaderBlock> header_html;
  std::shared_ptr<const font::FontRegistry> fonts;
  assets::SharedAssets assets;
  Pt page_width, page_height;
  Margins margins;
  std::map<uint64_t, Margins> page_margins;
  std::shared_ptr<diag::DebugLog> jit_log;
  std::shared_ptr<diag::DebugLog> perf_log;
  uint64_t lazy_max_passes = 0;
  double lazy_budget_ms = 0;
  std::optional<std::unordered_map<std::string, PageDataOp>> paginated_context;
  std::shared_ptr<CompiledCssCache> stylesheet_cache;
  bool page_size_set = false;
  bool margins_set = false;
  bool svg_as_form = false;
  bool svg_raster_fallback = true;
  bool layout_strategy = false;  // lazy when true
  JitMode jit_mode = JitMode::Off;
};

// Checks the configuration (the lazy-layout rules, then the profile rules),
// loads the fonts (directories, files, bundle fonts), joins the bundle CSS
// and opens the log files (created or truncated).
EngineResult<EngineState> build_engine_state(EngineBuilder config);

class PdfEngine {
 public:
  // The engine of a configuration: its state built from a copy of it.
  static EngineResult<PdfEngine> build(EngineBuilder config);

  const EngineState& state() const { return state_; }
  const EngineBuilder& config() const { return config_; }

  // Builds a new state from a copy of the configuration changed by
  // `change`. Configuration and state are replaced together and only when
  // the build succeeds: after a failure the engine is as it was.
  EngineResult<Unit> rebuild(const std::function<void(EngineBuilder&)>& change);

  // A copy for later renders of a compiled document: configuration (less
  // its asset list) and settings copied, fonts, assets and logs shared,
  // caches starting empty.
  PdfEngine snapshot() const;

  // The registered assets become a copy of `assets` (earlier ones dropped).
  EngineResult<Unit> register_bundle(const assets::AssetList& assets);
  // Stored as given (an empty text stays empty; none removes it); rebuilds.
  EngineResult<Unit> set_document_lang(std::optional<std::string> lang);
  EngineResult<Unit> set_document_title(std::optional<std::string> title);
  const std::optional<std::string>& document_lang() const { return config_.writer_options.lang; }
  const std::optional<std::string>& document_title() const { return config_.writer_options.title; }
  const std::optional<std::string>& document_timestamp() const {
    return config_.writer_options.document_timestamp;
  }

  // Stylesheet settings: stored trimmed, a blank text clears; read trimmed,
  // none when blank. No rebuild.
  void set_document_css_href(const std::optional<std::string>& text) { store_trimmed(css_href_, text); }
  void set_document_css_source_path(const std::optional<std::string>& text) { store_trimmed(css_source_path_, text); }
  void set_document_css_media(const std::optional<std::string>& text) { store_trimmed(css_media_, text); }
  void set_document_css_required(bool required) { css_required_ = required; }
  std::optional<std::string> document_css_href() const { return read_trimmed(css_href_); }
  std::optional<std::string> document_css_source_path() const { return read_trimmed(css_source_path_); }
  std::optional<std::string> document_css_media() const { return read_trimmed(css_media_); }
  bool document_css_required() const { return css_required_; }

  // {"document_lang", "document_title", "document_css_href",
  //  "document_css_source_path", "document_css_media", "document_css_required"}
  core::OpValue document_metadata() const;

 private:
  PdfEngine(EngineState state, EngineBuilder config) : state_(std::move(state)), config_(std::move(config)) {}
  static void store_trimmed(std::optional<std::string>& field, const std::optional<std::string>& text);
  static std::optional<std::string> read_trimmed(const std::optional<std::string>& field);

  EngineState state_;
  EngineBuilder config_;
  std::optional<std::string> css_href_;
  std::optional<std::string> css_source_path_;
  std::optional<std::string> css_media_ = std::string("all");
  bool css_required_ = false;

 public:
  MIRALOTEN_FREE_OF_PYTHON(PdfEngine);
};

// The title and language a parsed document declares (read in the markup layer,
// which the accessibility audit shares).
using markup::DocumentMetadata;
using markup::read_document_metadata;

}  // namespace miraloten::engine
