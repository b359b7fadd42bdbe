/*
 * Builds the state that renders read out of a configuration and keeps the two in step when
 * settings change. Settings held in the configuration, such as title and language, go through
 * rebuild, which works on copies and runs build_engine_state in full, so fonts are loaded and log
 * files opened again. The stylesheet settings live in PdfEngine itself and change without that
 * cost. A snapshot shares the loaded fonts and assets but gets its own CSS cache.
 */
#include "engine/engine.h"
#include "core/os_error.h"

#include "engine/compiled_css.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/text_tools.h"
#include "markup/dom_query.h"
#include "pdf/writer/profile_checks.h"

namespace miraloten::engine {

namespace {

EngineError io_failure(int code) {
  return EngineError{EngineError::Kind::IoFailure,
                     core::os_error_text(code)};
}

// Creates or truncates the file (permission bits 0o666 before the umask)
// with an 8192-byte write buffer.
// A performance log also keeps its aggregates for its hot log.
EngineResult<std::shared_ptr<diag::DebugLog>> open_log(const std::string& path, bool performance) {
  // fopen takes a C string and would stop at the NUL, opening a shorter path than the one asked
  // for.
  if (path.find('\0') != std::string::npos)
    return err(EngineError{EngineError::Kind::IoFailure, "file name contained an unexpected NUL byte"});
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return err(io_failure(errno));
  std::setvbuf(f, nullptr, _IOFBF, 8192);
  if (performance) return std::make_shared<diag::DebugLog>(diag::DebugLog::File(f), path);
  return std::make_shared<diag::DebugLog>(diag::DebugLog::File(f));
}

}  // namespace

EngineResult<EngineState> build_engine_state(EngineBuilder config) {
  if (config.layout_strategy) {
    // The lazy settings are checked only when lazy layout is on, though they are copied into the
    // state either way.
    if (!config.accept_lazy_layout_cost)
      return core::invalid_configuration("layout_strategy=lazy requires accept_lazy_layout_cost(true)");
    if (config.lazy_max_passes < 2)
      return core::invalid_configuration("layout_strategy=lazy requires lazy_max_passes >= 2");
    // Infinity is greater than 0 and would pass the second test alone, hence the check for finite
    // values.
    if (!std::isfinite(config.lazy_budget_ms) || !(config.lazy_budget_ms > 0))
      return core::invalid_configuration("layout_strategy=lazy requires lazy_budget_ms > 0");
  }
  if (auto checked = pdf::validate_pdf_profile_options(config.writer_options); !checked.ok())
    return core::invalid_configuration(checked.error().message);

  // Text is shaped only with both items on: layout then measures the glyphs
  // the writer draws, shaped or not.
  const bool shaping = config.shaped_measurement && config.writer_options.text_shaping;
  // Can be changed only in this function: the state holds it as a pointer to const, so every
  // registration has to come before it is moved there.
  auto fonts = std::make_shared<font::FontRegistry>();
  fonts->set_shaping_enabled(shaping);
  fonts->set_system_fallback(true);
  if (!config.font_dirs.empty() || !config.font_files.empty()) {
    const std::vector<std::filesystem::path> dirs(config.font_dirs.begin(), config.font_dirs.end());
    const std::vector<std::filesystem::path> files(config.font_files.begin(), config.font_files.end());
    auto registered = font::register_engine_fonts(*fonts, dirs, files, {});
    if (!registered.ok())
      return err(EngineError{EngineError::Kind::AssetFailure, std::move(registered).error().message});
  }
  for (const assets::Asset& asset : config.assets) {
    if (asset.kind != assets::AssetKind::Font) continue;
    // The bytes are copied because config.assets is still needed for the bundle CSS and the shared
    // asset set.
    auto loaded = font::load_font_collection(*fonts, std::vector<uint8_t>(asset.bytes.begin(), asset.bytes.end()),
                                             asset.name, font::FontSourceKind::Bundle);
    if (!loaded.ok()) return err(EngineError{EngineError::Kind::AssetFailure, std::move(loaded).error().message});
  }

  EngineState state;
  // Must come before the AssetSet below takes config.assets over by move.
  state.bundle_css = assets::bundle_css(config.assets);
  // Opening truncates, so the logs wait until the checks and the font loading have passed; a
  // configuration refused earlier leaves existing files untouched.
  if (config.jit_log_path) {
    MQ_TRY(state.jit_log, open_log(*config.jit_log_path, false));
  }
  if (config.perf_log_path) {
    // A failure here drops (and so closes) the jit log opened above.
    MQ_TRY(state.perf_log, open_log(*config.perf_log_path, true));
  }
  state.watermark = std::move(config.watermark);
  state.writer_options = std::move(config.writer_options);
  // Replaces the writer's own flag with the combined one. With shaping on but shaped measurement
  // off, the writer must not shape either, or the drawn widths would differ from the measured
  // ones.
  state.writer_options.text_shaping = shaping;
  state.header = std::move(config.header);
  state.footer = std::move(config.footer);
  state.template_binding = std::move(config.template_binding);
  state.header_html = std::move(config.header_html);
  state.fonts = std::move(fonts);
  state.assets = std::make_shared<const assets::AssetSet>(std::move(config.assets));
  state.page_width = config.page_width;
  state.page_height = config.page_height;
  state.margins = config.margins;
  state.page_margins = std::move(config.page_margins);
  state.lazy_max_passes = config.lazy_max_passes;
  state.lazy_budget_ms = config.lazy_budget_ms;
  state.paginated_context = std::move(config.paginated_context);
  state.stylesheet_cache = std::make_shared<CompiledCssCache>();
  state.page_size_set = config.page_size_set;
  state.margins_set = config.margins_set;
  state.svg_as_form = config.svg_as_form;
  state.svg_raster_fallback = config.svg_raster_fallback;
  state.layout_strategy = config.layout_strategy;
  state.jit_mode = config.jit_mode;
  return state;
}

EngineResult<PdfEngine> PdfEngine::build(EngineBuilder config) {
  // build_engine_state uses up its argument, so it gets a clone and the original stays whole as
  // the base of later rebuilds.
  MQ_TRY(EngineState state, build_engine_state(config.clone()));
  return PdfEngine(std::move(state), std::move(config));
}

PdfEngine PdfEngine::snapshot() const {
  EngineState state = state_;
  // The copied state would otherwise share its cache with this engine.
  state.stylesheet_cache = std::make_shared<CompiledCssCache>();
  // Renders read the state's shared assets: the configuration's own copy of
  // their bytes is not kept.
  EngineBuilder config = config_.clone();
  // The state's assets serve renders, but a rebuild of the snapshot would start from this empty
  // list.
  config.assets = {};
  PdfEngine copy(std::move(state), std::move(config));
  // These settings are not part of the configuration and must be carried over one by one; a new
  // one has to be added here too.
  copy.css_href_ = css_href_;
  copy.css_source_path_ = css_source_path_;
  copy.css_media_ = css_media_;
  copy.css_required_ = css_required_;
  return copy;
}

EngineResult<Unit> PdfEngine::rebuild(const std::function<void(EngineBuilder&)>& change) {
  EngineBuilder changed = config_.clone();
  change(changed);
  // Building from a second clone leaves `changed` intact to become the new configuration. On an
  // error MQ_TRY returns before either member is assigned.
  MQ_TRY(EngineState state, build_engine_state(changed.clone()));
  state_ = std::move(state);
  config_ = std::move(changed);
  return Unit{};
}

EngineResult<Unit> PdfEngine::register_bundle(const assets::AssetList& assets) {
  return rebuild([&](EngineBuilder& c) { c.assets = assets; });
}

EngineResult<Unit> PdfEngine::set_document_lang(std::optional<std::string> lang) {
  // Moving out of the captured argument relies on rebuild calling `change` only once.
  return rebuild([&](EngineBuilder& c) { c.writer_options.lang = std::move(lang); });
}

EngineResult<Unit> PdfEngine::set_document_title(std::optional<std::string> title) {
  return rebuild([&](EngineBuilder& c) { c.writer_options.title = std::move(title); });
}

void PdfEngine::store_trimmed(std::optional<std::string>& field, const std::optional<std::string>& text) {
  if (!text) {
    field.reset();
    return;
  }
  const std::string_view t = core::trim_unicode_whitespace(*text);
  // A new string is made from the view before the assignment, so `text` may even refer to `field`
  // itself.
  if (t.empty()) field.reset();
  else field = std::string(t);
}

// Absent and blank fields give the same answer, so callers need to test only for none.
std::optional<std::string> PdfEngine::read_trimmed(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  const std::string_view t = core::trim_unicode_whitespace(*field);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Goes through the accessors: stylesheet texts come out trimmed, with none for a blank one, while
// language and title come out as stored.
core::OpValue PdfEngine::document_metadata() const {
  core::OpValue::Dict d;
  d.reserve(6);
  d.push_back({"document_lang", document_lang()});
  d.push_back({"document_title", document_title()});
  d.push_back({"document_css_href", document_css_href()});
  d.push_back({"document_css_source_path", document_css_source_path()});
  d.push_back({"document_css_media", document_css_media()});
  d.push_back({"document_css_required", document_css_required()});
  return d;
}

}  // namespace miraloten::engine
