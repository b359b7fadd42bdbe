/*
 * Turns the option items read from a Python call into a configured EngineBuilder and builds the
 * engine from it. The small readers convert one value each: an absent item reaches them as a null
 * pointer, and for dimensions None counts as absent too. build_engine_from_options calls them in a
 * fixed order, and MQ_TRY hands the first error straight back, so the order decides which of
 * several bad options is reported. The builder is a local, so a failed call leaves no
 * half-configured engine behind. Items are addressed by position, and several strings are moved
 * out of them, so the item set is spent afterwards.
 */
#include "python/engine_options.h"

#include <cmath>
#include <limits>

#include "core/text_tools.h"
#include "engine/options.h"
#include "pdf/writer/pdf_time.h"
#include "python/pdf_vt_job.h"

namespace miraloten::python {

namespace {

using engine::EngineBuilder;
using engine::Margins;
using engine::Pt;
using engine::Rgb;

// Reported for an object that is neither None, a number nor a str. A str that fails to parse gets
// the "Invalid length" message of length_text_arg instead.
constexpr const char* kDimensionType =
    "page_width/page_height must be a number (points) or a string like '8.5in'/'210mm'";
constexpr const char* kMarginType =
    "page_margins values must be a number (points) or a dict like "
    "{'top':'20mm','right':'10mm','bottom':'10mm','left':'10mm'}";
constexpr const char* kPageMarginsType =
    "page_margins must be a dict like {1: {'top':'30mm',...}, 2: 24, 'n': {'top':'20mm',...}}";
// For keys that are neither an unsigned 64-bit integer nor a str, such as -1 or a tuple. A str key
// that makes no sense gets its own message, which quotes it.
constexpr const char* kPageMarginsKeys = "page_margins keys must be integers (1, 2, ...) or strings ('n'/'each')";
constexpr const char* kVersionType = "pdf_version must be a string like '1.6', '1.7' or '2.0'";
constexpr const char* kProfileType =
    "pdf_profile must be a string like 'pdfua1', 'pdfua2', 'pdfa2a', 'pdfa2u', 'pdfa4', 'pdfa4e', 'pdfa4f', "
    "'pdfvt1', 'wtpdf1r', 'wtpdf1a', 'tagged', or 'pdfx4'";

// Header and footer text colour when the colour item is absent or does not parse as a hex colour.
constexpr Rgb kBandGrey{0.333f, 0.333f, 0.333f};
constexpr Rgb kWatermarkGrey{0.6f, 0.6f, 0.6f};

// An engine-side error value as ValueError.
template <class T>
PyResult<T> checked(Result<T, Error> result) {
  if (!result.ok()) return err(PyErr::value_error(std::move(result).error().message));
  return std::move(result).value();
}

// The pointer is borrowed: it stays usable only while the item keeps its reference.
PyObject* object_of(const std::optional<PyRef>& item) { return item ? item->get() : nullptr; }

// The number an object converts to, trying a float then a 64-bit integer
// conversion; the errors of the attempts are dropped.
std::optional<float> number_of(PyObject* object) {
  if (auto f = py_extract_f64(object); f.ok()) return core::narrow_f32(*f);
  if (auto i = py_extract_i64(object); i.ok()) return static_cast<float>(*i);
  return std::nullopt;
}

PyResult<float> length_text_arg(PyObject* object) {
  MQ_TRY(std::string text, py_extract_str(object));
  std::optional<float> length = engine::parse_length_text(text);
  if (!length) return err(PyErr::value_error("Invalid length: " + core::quote_debug_text(text)));
  return *length;
}

// The fallback, in points, stands in for an absent item or None only. A value of the wrong kind or
// an unreadable length text is still an error.
PyResult<float> dimension_or(PyObject* object, float fallback) {
  MQ_TRY(std::optional<float> value, parse_page_dimension_arg(object));
  return value.value_or(fallback);
}

float clamp_unit(float v) { return std::fmin(1.0f, std::fmax(0.0f, v)); }

// A str key of page_margins, trimmed and lower-cased: digits with an
// optional "+" that fit 64 bits give a page number.
std::optional<uint64_t> digit_page(std::string_view key) {
  if (key.starts_with('+')) key.remove_prefix(1);
  // Catches a lone "+" as well as an empty key, which would otherwise pass the loop and count as
  // page 0.
  if (key.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    // Both steps are checked before a digit counts: 18446744073709551615 still fits, while
    // 18446744073709551616 overflows in the addition and gives none, so the caller refuses it as
    // an unknown key.
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, uint64_t(c - '0'), &value))
      return std::nullopt;
  }
  return value;
}

// A failed conversion means "not an integer key" here, not an error; the callers go on to try the
// key as a str.
std::optional<uint64_t> int_key(PyObject* key) {
  auto value = py_extract_u64(key);
  if (!value.ok()) return std::nullopt;
  return *value;
}

// Lets ' N ' and 'Each' match the lower-case words the caller compares with.
PyResult<std::string> lowered_str_key(PyObject* key) {
  MQ_TRY(std::string_view text, py_str_view(key));
  return core::fold_ascii_lower(core::trim_unicode_whitespace(text));
}

// Works in two passes, because 'n' stands for the page after the highest numbered one and may come
// before the numbers in the dict. The first pass finds that number, the second resolves each key,
// parses its value and passes both to the builder. For keys 1, 2 and 'n' the last one becomes page
// 3.
PyResult<Unit> apply_page_margins(EngineBuilder& builder, PyObject* object) {
  auto is_dict = py_is_instance_of_builtin(object, "dict");
  if (!is_dict.ok() || !*is_dict) return err(PyErr::value_error(kPageMarginsType));
  // A snapshot of the entries: reading a value may run Python code that
  // changes the dict.
  PyObject* entries = PyDict_Items(object);
  if (!entries) return err(fetch_python_error());
  // Holds the snapshot until the function returns. The keys and values below are borrowed from it,
  // so they stay alive even if the dict drops them meanwhile.
  PyRef list(entries);
  const Py_ssize_t count = PyList_Size(entries);
  // Starting at 1 means 'n' resolves to page 2 when the dict holds no page number, or none above
  // 1.
  uint64_t highest = 1;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* key = PyTuple_GetItem(PyList_GetItem(entries, i), 0);  // borrowed
    if (std::optional<uint64_t> page = int_key(key)) {
      highest = std::max(highest, *page);
    } else if (PyUnicode_Check(key)) {
      auto text = lowered_str_key(key);
      // Unreadable and unknown keys are passed over here; reporting them is left to the second
      // pass, which meets the entries in dict order.
      if (!text.ok()) continue;
      if (std::optional<uint64_t> page = digit_page(*text)) highest = std::max(highest, *page);
    }
  }
  // Stays at the largest value instead of wrapping round to page 0.
  const uint64_t next = highest == std::numeric_limits<uint64_t>::max() ? highest : highest + 1;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* entry = PyList_GetItem(entries, i);
    PyObject* key = PyTuple_GetItem(entry, 0);
    PyObject* value = PyTuple_GetItem(entry, 1);
    uint64_t page;
    if (std::optional<uint64_t> k = int_key(key)) {
      // Pages count from 1, so key 0 is taken as page 1. Keys 0, 1 and '+1' thus all name page 1,
      // and the builder gets one call for each, in dict order.
      page = std::max<uint64_t>(*k, 1);
    } else if (PyUnicode_Check(key)) {
      PyResult<std::string> lowered = lowered_str_key(key);
      if (!lowered.ok()) return err(std::move(lowered).error());
      const std::string& text = *lowered;
      if (text == "n" || text == "each") {
        page = next;
      } else if (std::optional<uint64_t> k = digit_page(text)) {
        page = std::max<uint64_t>(*k, 1);
      } else {
        return err(PyErr::value_error("page_margins key must be an int page number or 'n'/'each', got " +
                                      core::quote_debug_text(text)));
      }
    } else {
      return err(PyErr::value_error(kPageMarginsKeys));
    }
    // Parsing the value may run Python code, which is why it works on the snapshot's entry and not
    // on the live dict.
    MQ_TRY(Margins margins, parse_page_margins_arg(value));
    builder.page_margin(page, margins);
  }
  return Unit{};
}

// Absent gives none, so the caller leaves the builder's default version alone. The conversion
// error of a non-str is replaced by the message listing accepted forms.
PyResult<std::optional<core::PdfVersion>> read_pdf_version(PyObject* object) {
  if (!object) return std::optional<core::PdfVersion>();
  auto text = py_extract_str(object);
  if (!text.ok()) return err(PyErr::value_error(kVersionType));
  return checked(engine::parse_pdf_version_text(*text));
}

PyResult<std::optional<core::PdfProfile>> read_pdf_profile(PyObject* object) {
  if (!object) return std::optional<core::PdfProfile>();
  auto text = py_extract_str(object);
  if (!text.ok()) return err(PyErr::value_error(kProfileType));
  MQ_TRY(core::PdfProfile profile, or_value_error(core::match_pdf_profile(*text)));
  return std::optional<core::PdfProfile>(profile);
}

// Tests presence, not content: an empty string counts as given.
bool any_given(const std::optional<std::string>& a, const std::optional<std::string>& b,
               const std::optional<std::string>& c) {
  return a || b || c;
}

}  // namespace

PyResult<std::optional<float>> parse_page_dimension_arg(PyObject* object) {
  if (!object || py_is_none(object)) return std::optional<float>();
  // Numbers go first; an object without a numeric conversion falls through to the str test and
  // then to the type error.
  if (std::optional<float> number = number_of(object)) return number;
  if (PyUnicode_Check(object)) {
    MQ_TRY(float length, length_text_arg(object));
    return std::optional<float>(length);
  }
  return err(PyErr::value_error(kDimensionType));
}

// The slots run top, right, bottom, left, the order in which Margins is filled at the end. A plain
// 24 gives 24 points on each side; {'top': 30, 'left': None} gives 30, 0, 0, 0.
PyResult<Margins> parse_page_margins_arg(PyObject* object) {
  float sides[4] = {0, 0, 0, 0};
  if (std::optional<float> number = number_of(object)) {
    std::fill(std::begin(sides), std::end(sides), *number);
  } else if (PyUnicode_Check(object)) {
    MQ_TRY(float length, length_text_arg(object));
    std::fill(std::begin(sides), std::end(sides), length);
  } else if (auto is_dict = py_is_instance_of_builtin(object, "dict"); is_dict.ok() && *is_dict) {
    static constexpr std::string_view kSides[] = {"top", "right", "bottom", "left"};
    // Only the four known names are looked up, so other keys in the dict go unnoticed. A missing
    // side keeps its 0, and None is read as 0 too.
    for (size_t i = 0; i < 4; ++i) {
      MQ_TRY(std::optional<PyRef> value, py_dict_get_item(object, kSides[i]));
      if (!value) continue;
      MQ_TRY(std::optional<float> side, parse_page_dimension_arg(value->get()));
      sides[i] = side.value_or(0.0f);
    }
  } else {
    return err(PyErr::value_error(kMarginType));
  }
  return Margins{Pt::from_f32(sides[0]), Pt::from_f32(sides[1]), Pt::from_f32(sides[2]), Pt::from_f32(sides[3])};
}

PyResult<engine::Watermark> build_watermark_spec(const WatermarkRecord& record) {
  MQ_TRY(engine::WatermarkLayer layer, checked(engine::parse_watermark_layer(record.layer)));
  MQ_TRY(engine::WatermarkKind kind, checked(engine::parse_watermark_kind(record.kind)));
  // The text spec serves as the base for every kind; the kind is overwritten just below. Fields
  // the record leaves out, such as font or colour, keep what this base set.
  engine::Watermark w = engine::watermark_text_spec(record.value);
  w.kind = kind;
  w.layer = layer;
  w.opacity = clamp_unit(record.opacity);
  w.rotation_deg = record.rotation_deg;
  if (record.semantics) {
    MQ_TRY(w.semantics, checked(engine::parse_watermark_semantics(*record.semantics)));
  }
  if (record.font_name) w.font_name = *record.font_name;
  if (record.font_size) w.font_size = Pt::from_f32(*record.font_size);
  if (record.color) {
    std::optional<Rgb> rgb = engine::parse_hex_color(*record.color);
    if (!rgb)
      return err(PyErr::value_error("Invalid watermark color: " + core::quote_debug_text(*record.color) +
                                    ". Expected '#RRGGBB'."));
    w.color = *rgb;
  }
  return w;
}

PyResult<engine::PdfEngine> build_engine_from_options(Items<reads::kEngineOptions>& items) {
  EngineBuilder b = EngineBuilder::default_builder();

  // Page size: applied only when both dimensions are given.
  MQ_TRY(std::optional<float> width, parse_page_dimension_arg(object_of(items.at<0>())));
  MQ_TRY(std::optional<float> height, parse_page_dimension_arg(object_of(items.at<1>())));
  if (width && height) {
    b.page_width = Pt::from_f32(*width);
    b.page_height = Pt::from_f32(*height);
    b.page_size_set = true;
  }
  // The flag is set beside the value, so the builder can tell margins that were given from its
  // defaults.
  if (PyObject* margin = object_of(items.at<2>())) {
    MQ_TRY(b.margins, parse_page_margins_arg(margin));
    b.margins_set = true;
  }
  if (PyObject* page_margins = object_of(items.at<3>())) {
    MQ_TRY(Unit applied, apply_page_margins(b, page_margins));
    (void)applied;
  }

  b.writer_options.share_identical_resources = items.at<6>();
  b.svg_as_form = items.at<7>();
  b.svg_raster_fallback = items.at<8>();
  b.writer_options.glyph_fonts = items.at<9>();
  b.writer_options.text_shaping = items.at<10>();
  b.shaped_measurement = items.at<11>();

  MQ_TRY(std::optional<core::PdfVersion> version, read_pdf_version(object_of(items.at<12>())));
  if (version) b.writer_options.version = *version;
  MQ_TRY(std::optional<core::PdfProfile> profile, read_pdf_profile(object_of(items.at<13>())));
  if (profile) b.writer_options.profile = *profile;
  MQ_TRY(std::optional<engine::OutputIntentOptions> intent,
         checked(engine::parse_output_intent_options(items.at<14>(), items.at<15>(), items.at<16>(), items.at<17>())));
  if (intent) b.set_output_intent(std::move(*intent));
  if (const auto& color_space = items.at<18>()) {
    MQ_TRY(b.writer_options.color_space, checked(engine::parse_color_space_option(*color_space)));
  }
  b.writer_options.lang = items.at<19>();
  b.writer_options.title = items.at<20>();
  if (const auto& timestamp = items.at<66>()) {
    auto parsed = pdf::parse_document_timestamp(*timestamp);
    if (!parsed.ok()) return err(PyErr::value_error("PDF_TIMESTAMP_INVALID: " + parsed.error().message));
    b.writer_options.document_timestamp = std::move(parsed).value();
  }
  MQ_TRY(std::optional<pdf::PdfVtJob> job, read_pdf_vt_job(object_of(items.at<67>())));
  if (job) b.set_pdf_vt_job(std::move(*job));

  // Header: the HTML block wins, and then the text items are not read.
  if (any_given(items.at<29>(), items.at<30>(), items.at<31>())) {
    // Default box in points: 36 from x, 18 from y, 540 wide and 42 high. It is read before the
    // strings are moved out in the call below.
    MQ_TRY(float x, dimension_or(object_of(items.at<32>()), 36));
    MQ_TRY(float y, dimension_or(object_of(items.at<33>()), 18));
    MQ_TRY(float w, dimension_or(object_of(items.at<34>()), 540));
    MQ_TRY(float h, dimension_or(object_of(items.at<35>()), 42));
    b.set_header_html(std::move(items.at<29>()), std::move(items.at<30>()), std::move(items.at<31>()), x, y, w, h);
  } else {
    // Position items are checked even when no header text follows, so a bad one fails the call
    // either way.
    MQ_TRY(float x, dimension_or(object_of(items.at<24>()), 36));
    MQ_TRY(float y, dimension_or(object_of(items.at<25>()), 18));
    std::string font = items.at<26>().value_or(std::string(engine::default_font_name));
    const float size = items.at<27>().value_or(9.0f);
    // A colour text that does not parse falls back to the grey without an error, unlike the
    // watermark colour further down.
    const Rgb color = items.at<28>() ? engine::parse_hex_color(*items.at<28>()).value_or(kBandGrey) : kBandGrey;
    if (any_given(items.at<21>(), items.at<22>(), items.at<23>()))
      b.set_header(std::move(items.at<21>()), std::move(items.at<22>()), std::move(items.at<23>()), std::move(font),
                   x, y, size, color);
  }
  {
    MQ_TRY(float x, dimension_or(object_of(items.at<39>()), 36));
    MQ_TRY(float y, dimension_or(object_of(items.at<40>()), 24));
    std::string font = items.at<41>().value_or(std::string(engine::default_font_name));
    const float size = items.at<42>().value_or(9.0f);
    const Rgb color = items.at<43>() ? engine::parse_hex_color(*items.at<43>()).value_or(kBandGrey) : kBandGrey;
    if (any_given(items.at<36>(), items.at<37>(), items.at<38>()))
      b.set_footer(std::move(items.at<36>()), std::move(items.at<37>()), std::move(items.at<38>()), std::move(font),
                   x, y, size, color);
  }

  // Watermark: the semantics item is checked on every call.
  MQ_TRY(engine::WatermarkSemantics semantics, checked(engine::parse_watermark_semantics(items.at<49>())));
  // The spec record wins over the separate watermark items and brings its own layer, semantics,
  // opacity and rotation; the semantics parsed above serve only the other branch.
  if (const auto& spec = items.at<44>()) {
    MQ_TRY(engine::Watermark w, build_watermark_spec(*spec));
    b.set_watermark(std::move(w));
  } else if (items.at<45>() || items.at<46>() || items.at<47>()) {
    MQ_TRY(engine::WatermarkLayer layer, checked(engine::parse_watermark_layer(items.at<48>())));
    // Text comes before HTML and HTML before image; the later ones are ignored if several are
    // given. The enclosing test ensures the image item is present when the last arm is reached.
    engine::Watermark w = items.at<45>()   ? engine::watermark_text_spec(std::move(*items.at<45>()))
                          : items.at<46>() ? engine::watermark_html_spec(std::move(*items.at<46>()))
                                           : engine::watermark_image_spec(std::move(*items.at<47>()));
    w.layer = layer;
    w.semantics = semantics;
    w.opacity = clamp_unit(items.at<50>());
    w.rotation_deg = items.at<51>();
    if (items.at<52>()) w.font_name = std::move(*items.at<52>());
    if (items.at<53>()) w.font_size = Pt::from_f32(*items.at<53>());
    if (const auto& color = items.at<54>()) {
      std::optional<Rgb> rgb = engine::parse_hex_color(*color);
      if (!rgb)
        return err(PyErr::value_error("Invalid watermark_color: " + core::quote_debug_text(*color) +
                                      ". Expected '#RRGGBB'."));
      w.color = *rgb;
    }
    b.set_watermark(std::move(w));
  }

  if (const auto& context = items.at<55>()) {
    std::unordered_map<std::string, engine::PageDataOp> ops;
    ops.reserve(context->size());
    for (const auto& [key, text] : *context) {
      // One bad operation refuses the whole context: the builder receives the map only after each
      // entry has parsed.
      std::optional<engine::PageDataOp> op = engine::parse_paginated_context_op(text);
      if (!op)
        return err(PyErr::value_error("Invalid paginated_context op for key " + core::quote_debug_text(key) + ": " +
                                      core::quote_debug_text(text) +
                                      ". Expected one of: 'every', 'count', 'sum', 'sum:<scale>'"));
      ops.emplace(key, *op);
    }
    b.set_paginated_context(std::move(ops));
  }
  if (PyObject* binding = object_of(items.at<56>())) {
    MQ_TRY(finalize::TemplateBinding parsed, parse_template_binding(binding));
    b.set_template_binding(std::move(parsed));
  }
  if (const auto& strategy = items.at<57>()) {
    MQ_TRY(b.layout_strategy, checked(engine::parse_layout_strategy_option(*strategy)));
  }
  b.accept_lazy_layout_cost = items.at<58>();
  b.lazy_max_passes = items.at<59>();
  b.lazy_budget_ms = items.at<60>();
  if (const auto& mode = items.at<61>()) {
    MQ_TRY(b.jit_mode, checked(engine::parse_jit_mode(*mode)));
  }
  // A log path alone does not turn this log on: item 63 is looked at only when item 62 is set.
  if (items.at<62>()) b.jit_log_path = items.at<63>().value_or(std::string(engine::default_jit_log_path));
  // Here either item is enough: a path switches the log on by itself, and the flag without a path
  // uses the default one.
  if (items.at<64>() || items.at<65>()) {
    b.perf_log_path = items.at<65>().value_or(std::string(engine::default_perf_log_path));
    b.perf_log_enabled = true;
  }
  // Directories are added before single files, each in the order given, and the strings are moved
  // out of the items.
  if (auto& dirs = items.at<4>())
    for (std::string& dir : *dirs) b.add_font_dir(std::move(dir));
  if (auto& files = items.at<5>())
    for (std::string& file : *files) b.add_font_file(std::move(file));

  // The builder is given away here, so every setting has to be in place before this call.
  return or_value_error(engine::PdfEngine::build(std::move(b)));
}

}  // namespace miraloten::python
