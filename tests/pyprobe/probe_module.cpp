// _miraloten_probe: the boundary of _miraloten (its routing, readers, result
// converter and interpreter-lock rule) with a few extra test operations,
// "probe.*", in front of the real operation table. Built with the tests;
// tests/python/test_boundary_results.py drives it.
#include <functional>
#include <limits>

#include "a11y/caller_inputs.h"
#include "engine/engine.h"
#include "finalize/report.h"
#include "finalize/template_binding.h"
#include "python/audit_inputs.h"
#include "python/op_bodies.h"
#include "python/pdf_vt_job.h"
#include "probe_work.h"

namespace miraloten::python {
namespace {

// The lock rule refuses, at compile time, work that could reach Python
// (tests/compile_fail/ holds the shapes that must not compile).
static_assert(!PythonFree<PyObject*>);
static_assert(!PythonFree<PyRef>);
static_assert(!PythonFree<PyErr>);
static_assert(!PythonFree<PyResult<int>>);
// The refusal has to see through wrappers: an optional, or a pair inside a vector, carries its
// Python reference along just as a bare one does.
static_assert(!PythonFree<std::optional<PyRef>>);
static_assert(!PythonFree<std::vector<std::pair<std::string, PyRef>>>);
// The call record holds the raw handle and argument pointers, so even a reference to it is
// refused.
static_assert(!PythonFree<OpCall&>);
static_assert(!PythonFree<Items<reads::kText>>);
static_assert(!PythonFree<Later<ArgKind::OptText>>);
static_assert(!PythonFree<InterpreterCache>);
// A std::function hides the type of what it captured, so nothing can be proved about it at compile
// time and it is refused outright.
static_assert(!PythonFree<std::function<void()>>);
static_assert(PythonFree<const std::string&>);
static_assert(PythonFree<Result<std::vector<std::string>, Error>>);
static_assert(PythonFree<core::OpValue>);
// Here the function itself is the template argument, the same form in which probe_sleep hands it
// to without_gil.
static_assert(EngineWork<&probe::sleep_ms>);

using G = OpGroup;
using namespace reads;

constexpr auto kKind = std::to_array<ArgSpec>({{0, ArgKind::Text}});
constexpr auto kMillis = std::to_array<ArgSpec>({{0, ArgKind::U64}});
// Items 2 and 0 before the body, item 1 by the body after its work.
constexpr auto kMixed =
    std::to_array<ArgSpec>({{2, ArgKind::Text}, {0, ArgKind::U64}, {1, ArgKind::OptText, ReadTime::AfterWork}});

// One result of each kind the tree holds, by name.
PyResult<OpReturn> probe_result(OpCall&, Items<kKind>& items) {
  const std::string& kind = items.at<0>();
  using L = OpValue::List;
  // The names are compared one after another, and one that matches none of them reaches the
  // ValueError at the end.
  if (kind == "none") return OpValue();
  // An empty optional takes another constructor than the plain OpValue() above, so the two cases
  // cover different ways of building a value.
  if (kind == "absent") return OpValue(std::optional<std::string>());
  if (kind == "present") return OpValue(std::optional<std::string>("x"));
  if (kind == "bool") return OpValue(true);
  // The integer cases sit at the ends of their types: -2^63 here, 2^64 - 1 for uint_max, which no
  // signed 64-bit integer can hold, and 2^32 - 1 for u32_max.
  if (kind == "int_min") return OpValue(std::numeric_limits<int64_t>::min());
  if (kind == "negative") return OpValue(-5);
  if (kind == "uint_max") return OpValue(std::numeric_limits<uint64_t>::max());
  if (kind == "u32_max") return OpValue(std::numeric_limits<uint32_t>::max());
  if (kind == "float") return OpValue(-2.5);
  // 0.1f is not the double 0.1: widened exactly it is about 0.10000000149, so a test can tell
  // whether a float was widened or rounded again.
  if (kind == "float32") return OpValue(0.1f);
  // -0.0 compares equal to 0.0, so only its sign shows whether it survived; 1e300 would overflow a
  // 32-bit float.
  if (kind == "float_list") return OpValue(OpValue::FloatList{1.5, -0.0, 1e300});
  // The length is given because the text holds a NUL: the 4 bytes are "a", NUL and the two UTF-8
  // bytes of U+00E9. Without the 4 the string would end after "a".
  if (kind == "str") return OpValue(std::string("a\0\xc3\xa9", 4));
  // Six bytes, again counted because of the leading NUL; 0xff cannot occur in UTF-8, so this value
  // works as bytes but not as text.
  if (kind == "bytes") return OpValue::bytes(std::string("\0\xff%PDF", 6));
  if (kind == "empty_bytes") return OpValue::bytes("");
  if (kind == "str_list") return OpValue::str_list({"a", "b"});
  if (kind == "list") return OpValue(L{1, "two", OpValue()});
  if (kind == "tuple") return OpValue::tuple(L{OpValue::bytes("%PDF"), OpValue(), OpValue(OpValue::Dict{{"n", 1}})});
  // The keys are out of alphabetical order and "z" comes twice, with 1 and then 2, so the result
  // shows how the converter treats order and duplicates.
  if (kind == "dict") return OpValue(OpValue::Dict{{"z", 1}, {"a", L{}}, {"m", OpValue::Dict{}}, {"z", 2}});
  if (kind == "bundle") return native_result<NativeKind::AssetBundle>(AssetList{});
  // A lone 0xff is not valid UTF-8, so this is a text value that cannot be decoded strictly.
  if (kind == "bad_str") return OpValue(std::string("\xff"));
  return err(PyErr::value_error("no such kind: " + kind));
}

// Hands the item back unchanged.
PyResult<OpReturn> probe_object(OpCall&, Items<kAnyObject>& items) { return std::move(items.at<0>()); }

// Sleeps with the interpreter lock released.
PyResult<OpReturn> probe_sleep(OpCall& call, Items<kMillis>& items) {
  // The probe.sleep and probe.sleep_held rows share this body and differ only in the Gil value
  // they declare; `call` carries a pointer to the row it was routed through.
  uint64_t slept = without_gil<&probe::sleep_ms>(call, items.at<0>());
  return slept;
}

// An internal failure that starts while the lock is released.
PyResult<OpReturn> probe_fail_released(OpCall& call, Items<kNoItems>&) {
  without_gil<&probe::fail_internally>(call);
  return OpValue();
}

// Reads the items of kMixed: the values arrive in index order.
PyResult<OpReturn> probe_mixed(OpCall&, Items<kMixed>& items) {
  // The bindings follow the item index, not the order in kMixed, which lists 2, 0, 1. For the
  // arguments (7, "a", "b"), count is 7, later stands for "a" and text is "b", so the result is
  // (7, "b", "a").
  auto& [count, later, text] = items;
  // Item 1 is not read until this call, so an error in it surfaces here, after items 2 and 0 have
  // been accepted.
  MQ_TRY(std::optional<std::string> after, later.read());
  return OpValue::tuple({count, text, after});
}

// Reads the eleven items of a paged-media-rank verification and returns
// None: the cost of reading them (bench/bench_dispatch.py).
PyResult<OpReturn> probe_read_only(OpCall&, Items<kVerifyPagedMediaRank>&) { return OpValue(); }

// The operation table's names with whether their rows release the lock.
PyResult<OpReturn> probe_table(OpCall&, Items<kNoItems>&) {
  OpValue::List rows;
  // This walks the table of the real operations; the probe rows at the end of the file are not
  // part of it and do not appear in the result.
  for (const OpRow& row : operation_table())
    rows.push_back(OpValue::tuple({row.name, row.items, row.gil == Gil::Released, row.available}));
  return rows;
}

// The verification operations' optional inputs: item 0 read as the
// pagination summary, item 1 as the detection flags, item 2 as the claim
// evidence; the records written back as the reports write them (None for an
// absent record) with the 67 claim flags as a list.
constexpr auto kCallerInputs =
    std::to_array<ArgSpec>({{0, ArgKind::OptObject}, {1, ArgKind::OptObject}, {2, ArgKind::OptObject}});
// The summary is parsed before the flags, and each MQ_TRY returns at its first error, so with both
// items bad the caller sees the error of item 0.
PyResult<OpReturn> probe_caller_inputs(OpCall&, Items<kCallerInputs>& items) {
  // Gives a borrowed pointer, or null for an absent item. The reference stays with `items`, which
  // outlives the readers called here.
  auto object = [](std::optional<PyRef>& item) { return item ? item->get() : nullptr; };
  MQ_TRY(std::optional<a11y::PaginationSummary> summary, parse_pagination_summary(object(items.at<0>())));
  MQ_TRY(std::optional<a11y::DetectionFlags> flags, pmr_detection_flags(object(items.at<1>())));
  OpValue::List claims;
  for (bool flag : read_claim_evidence_flags(object(items.at<2>()))) claims.push_back(flag);
  return OpValue::Dict{
      {"pagination_trace_summary", summary ? a11y::pagination_summary_to_dict(*summary) : OpValue()},
      {"diagnostic_signals", flags ? a11y::diagnostic_flags_to_dict(*flags) : OpValue()},
      {"claim_flags", std::move(claims)}};
}

// Reads item 0 as the engine option pdf_vt_job and hands the job back as a
// tree, or None for no job.
constexpr auto kJobOption = std::to_array<ArgSpec>({{0, ArgKind::OptObject}});
// Flattens the job into three nested levels, job, records and documents, each with its id and
// metadata. The lists keep the job's own order.
PyResult<OpReturn> probe_read_pdf_vt_job(OpCall&, Items<kJobOption>& items) {
  std::optional<PyRef>& option = items.at<0>();
  MQ_TRY(std::optional<pdf::PdfVtJob> job, read_pdf_vt_job(option ? option->get() : nullptr));
  // No job is a valid answer and not an error, so it becomes None.
  if (!job) return OpValue();
  // Shared by all three levels; the callers append the child list afterwards, so "records" or
  // "documents" comes after "id" and "metadata".
  auto node = [](const std::string& id, const pdf::DpmDictionary& metadata) {
    return OpValue::Dict{{"id", id}, {"metadata", finalize::dpm_value_to_op_value(pdf::DpmValue{metadata})}};
  };
  OpValue::List records;
  for (const pdf::PdfVtRecord& r : job->records) {
    OpValue::List documents;
    for (const pdf::PdfVtDocument& d : r.documents) documents.push_back(node(d.id, d.metadata));
    OpValue::Dict record = node(r.id, r.metadata);
    record.push_back({"documents", std::move(documents)});
    records.push_back(std::move(record));
  }
  OpValue::Dict out = node(job->id, job->metadata);
  out.push_back({"records", std::move(records)});
  return out;
}

// The engine option `template_binding` (item 0) applied to pages given as
// lists of (Meta key, value) pairs (item 1); the resolutions as the render
// operations hand them to Python.
constexpr auto kBindingProbe = std::to_array<ArgSpec>({{0, ArgKind::AnyObject}, {1, ArgKind::AnyObject}});
// Turns the Python lists into bare pages that carry nothing but Meta commands, then runs the
// binding over them. The binding is parsed first, so an error in it is returned before the pages
// are looked at.
PyResult<OpReturn> probe_template_bindings(OpCall&, Items<kBindingProbe>& items) {
  MQ_TRY(finalize::TemplateBinding binding, parse_template_binding(items.at<0>().get()));
  PyObject* marks = items.at<1>().get();
  Py_ssize_t count = PySequence_Size(marks);
  // PySequence_Size returns -1 with a Python exception set. This has to be caught before the cast
  // below, which would turn -1 into a huge page count.
  if (count < 0) return err(fetch_python_error());
  // All pages are made up front, one for each list, so a page with no pairs still exists and page
  // numbers match the list positions.
  std::vector<canvas::Page> pages(static_cast<size_t>(count));
  for (Py_ssize_t i = 0; i < count; ++i) {
    MQ_TRY(std::vector<TextPair> pairs, arg_text_pairs(marks, i));
    for (auto& [key, value] : pairs)
      pages[static_cast<size_t>(i)].commands.push_back(canvas::cmd::Meta{std::move(key), std::move(value)});
  }
  MQ_TRY(auto resolutions, or_value_error(finalize::apply_template_bindings(pages, binding)));
  return finalize::page_template_feature_hits(resolutions);
}

// The configuration and the built state of an engine (item 0) as a tree;
// lengths in milli-points.
OpValue milli(Pt p) { return p.to_milli(); }
// The order is top, right, bottom, left, as in CSS; readers of the tuple rely on position alone.
OpValue margins_tree(const engine::Margins& m) {
  return OpValue::tuple({milli(m.top), milli(m.right), milli(m.bottom), milli(m.left)});
}
OpValue rgb_tree(const engine::Rgb& c) { return OpValue::FloatList{c[0], c[1], c[2]}; }
// An unset band becomes None rather than a dict of empty fields, so the two can be told apart.
OpValue band_tree(const std::optional<engine::TextBand>& b) {
  if (!b) return OpValue();
  return OpValue::Dict{{"font_name", b->font_name}, {"first", b->first},          {"each", b->each},
                       {"last", b->last},           {"font_size", milli(b->font_size)}, {"x", milli(b->x)},
                       {"y", milli(b->y)},          {"color", rgb_tree(b->color)}};
}
// Reports two things side by side: the settings held by the builder, and under "state" what was
// built from them. The guard must live to the end of the function, because e, c, s and w are all
// references into the engine it locks.
PyResult<OpReturn> probe_engine_config(OpCall&, Items<kAnyObject>& items) {
  MQ_TRY(NativeObjectGuard guard, lock_pdf_engine_capsule(items.at<0>().get()));
  const engine::PdfEngine& e = guard.value<engine::PdfEngine>();
  const engine::EngineBuilder& c = e.config();
  const engine::EngineState& s = e.state();
  const engine::WriterOptions& w = c.writer_options;
  OpValue::Dict d;
  d.push_back({"page_size", OpValue::tuple({milli(c.page_width), milli(c.page_height)})});
  d.push_back({"page_size_set", c.page_size_set});
  d.push_back({"margins", margins_tree(c.margins)});
  d.push_back({"margins_set", c.margins_set});
  OpValue::List pages;
  for (const auto& [page, m] : c.page_margins) pages.push_back(OpValue::tuple({page, margins_tree(m)}));
  d.push_back({"page_margins", std::move(pages)});
  // Six booleans read by position, taken partly from the writer options and partly from the
  // builder. Adding one anywhere but at the end shifts the meaning of those after it.
  d.push_back({"flags", OpValue::tuple({w.share_identical_resources, c.svg_as_form, c.svg_raster_fallback,
                                        w.glyph_fonts, w.text_shaping, c.shaped_measurement})});
  d.push_back({"pdf_version", core::pdf_version_text(w.version)});
  d.push_back({"pdf_profile", core::pdf_profile_info(w.profile).name});
  // Anything other than Cmyk is reported as "rgb", so a further colour space would need its own
  // case here.
  d.push_back({"color_space", w.color_space == pdf::OutputColorSpace::Cmyk ? "cmyk" : "rgb"});
  // Like the other optional settings below, the key is present either way, with None when unset,
  // so the dict has the same keys for each engine.
  if (w.output_intent) {
    const auto& oi = *w.output_intent;
    d.push_back({"output_intent", OpValue::Dict{{"icc", OpValue::bytes(std::string(oi.icc_profile.begin(),
                                                                                    oi.icc_profile.end()))},
                                                {"identifier", oi.identifier},
                                                {"info", oi.info},
                                                {"components", oi.n_components}}});
  } else {
    d.push_back({"output_intent", OpValue()});
  }
  d.push_back({"document_timestamp", w.document_timestamp});
  // Only whether a job is set; probe.read_pdf_vt_job gives the contents of one.
  d.push_back({"pdf_vt_job", w.pdf_vt_job.has_value()});
  d.push_back({"header", band_tree(c.header)});
  d.push_back({"footer", band_tree(c.footer)});
  if (c.header_html) {
    const auto& h = *c.header_html;
    d.push_back({"header_html", OpValue::Dict{{"first", h.first}, {"each", h.each}, {"last", h.last},
                                              {"box", OpValue::tuple({milli(h.x), milli(h.y), milli(h.width),
                                                                      milli(h.height)})}}});
  } else {
    d.push_back({"header_html", OpValue()});
  }
  if (c.watermark) {
    const auto& m = *c.watermark;
    // The enums go out as their numbers, so reordering the enumerators changes what Python sees.
    // The same holds for layer, semantics, the context operations and jit_mode.
    d.push_back({"watermark", OpValue::Dict{{"kind", static_cast<int>(m.kind)},
                                            {"content", m.content},
                                            {"font_name", m.font_name},
                                            {"font_size", milli(m.font_size)},
                                            {"opacity", m.opacity},
                                            {"rotation_deg", m.rotation_deg},
                                            {"color", rgb_tree(m.color)},
                                            {"layer", static_cast<int>(m.layer)},
                                            {"semantics", static_cast<int>(m.semantics)}}});
  } else {
    d.push_back({"watermark", OpValue()});
  }
  if (c.paginated_context) {
    OpValue::Dict ops;
    // Each entry is the operation's kind as a number with its scale, under the key it was
    // registered with.
    for (const auto& [key, op] : *c.paginated_context)
      ops.push_back({core::DictKey(key), OpValue::tuple({static_cast<int>(op.kind), op.scale})});
    d.push_back({"paginated_context", std::move(ops)});
  } else {
    d.push_back({"paginated_context", OpValue()});
  }
  d.push_back({"template_binding", c.template_binding.has_value()});
  d.push_back({"lazy", OpValue::tuple({c.layout_strategy, c.accept_lazy_layout_cost, c.lazy_max_passes,
                                       c.lazy_budget_ms})});
  d.push_back({"jit_mode", static_cast<int>(c.jit_mode)});
  d.push_back({"jit_log_path", c.jit_log_path});
  d.push_back({"perf_log_path", c.perf_log_path});
  d.push_back({"perf_log_enabled", c.perf_log_enabled});
  d.push_back({"font_dirs", OpValue::str_list(c.font_dirs)});
  d.push_back({"font_files", OpValue::str_list(c.font_files)});
  // The names the builder was given; "assets" under "state" lists those of the built asset set, so
  // the two can be compared.
  OpValue::List config_assets;
  for (const Asset& a : c.assets) config_assets.push_back(a.name);
  d.push_back({"assets", std::move(config_assets)});
  // What renders use.
  OpValue::List faces;
  for (const auto& f : s.fonts->faces()) faces.push_back(f.name);
  OpValue::List state_assets;
  for (const Asset& a : s.assets->assets()) state_assets.push_back(a.name);
  // Language and title come from the state's own writer options, not from the builder's `w` used
  // above. The two logs are reported only as open or not.
  d.push_back({"state", OpValue::Dict{{"faces", std::move(faces)},
                                      {"assets", std::move(state_assets)},
                                      {"bundle_css", s.bundle_css},
                                      {"lang", s.writer_options.lang},
                                      {"title", s.writer_options.title},
                                      {"jit_log", s.jit_log != nullptr},
                                      {"perf_log", s.perf_log != nullptr}}});
  return d;
}

// The resolution of reference item 1 against the bundle capsule item 0 (or
// None for no assets), as the render-time trace reports it, plus the
// derived answers of the seams.
constexpr auto kResolveProbe = std::to_array<ArgSpec>({{0, ArgKind::AnyObject}, {1, ArgKind::Text}});
// Puts one reference through four lookups with the same set, so that a single dict shows whether
// the trace, the data URI, the SVG and the raster size agree.
PyResult<OpReturn> probe_resolve_asset(OpCall&, Items<kResolveProbe>& items) {
  // Stays empty when item 0 is None, which makes `list` null below. That is a different input from
  // a bundle with no assets in it, which gives a set that is empty.
  std::optional<assets::AssetSet> set;
  if (!py_is_none(items.at<0>().get())) {
    // The capsule is locked only inside this block, so the set has to be filled before the block
    // ends.
    MQ_TRY(NativeObjectGuard guard, lock_asset_bundle_capsule(items.at<0>().get()));
    set.emplace(guard.value<AssetList>());
  }
  const assets::AssetSet* list = set ? &*set : nullptr;
  const std::string& ref = items.at<1>();
  assets::AssetResolution r = assets::resolve_asset_reference(list, ref);
  // Stays None unless the reference resolves to a raster image with a known size, given as (width,
  // height).
  OpValue raster;
  if (auto size = assets::resolve_raster_image_asset(list, ref)) raster = OpValue::tuple({size->first, size->second});
  return OpValue::Dict{{"source_uri", r.source_uri},
                       {"resolver", r.resolver},
                       {"content_kind", r.content_kind},
                       {"resolved_kind", r.resolved_kind},
                       {"normalized_uri", r.normalized_uri},
                       {"mime", r.mime},
                       {"asset_name", r.asset_name},
                       {"message", r.message},
                       {"success", r.success},
                       {"bytes", OpValue::bytes(r.bytes)},
                       {"data_uri", assets::resolve_asset_data_uri(list, ref)},
                       {"svg", assets::resolve_asset_image(list, ref)},
                       {"raster_size", std::move(raster)}};
}

// Each row gives the name, group, number of items, lock rule and body. The number has to fit the
// item list of the body: kMixed uses indexes 0 to 2, hence 3. probe.pending has the same items as
// probe.mixed but no body behind them.
constexpr OpRow kProbeOperations[] = {
    op("probe.engine_config", G::FreeTool, 1, Gil::Held, body<kAnyObject, probe_engine_config>()),
    op("probe.resolve_asset", G::FreeTool, 2, Gil::Held, body<kResolveProbe, probe_resolve_asset>()),
    op("probe.result", G::FreeTool, 1, Gil::Held, body<kKind, probe_result>()),
    op("probe.object", G::FreeTool, 1, Gil::Held, body<kAnyObject, probe_object>()),
    op("probe.sleep", G::FreeTool, 1, Gil::Released, body<kMillis, probe_sleep>()),
    op("probe.sleep_held", G::FreeTool, 1, Gil::Held, body<kMillis, probe_sleep>()),
    op("probe.fail_released", G::FreeTool, 0, Gil::Released, body<kNoItems, probe_fail_released>()),
    op("probe.mixed", G::FreeTool, 3, Gil::Held, body<kMixed, probe_mixed>()),
    op("probe.pending", G::FreeTool, 3, Gil::Held, not_yet_available<kMixed>()),
    op("probe.table", G::FreeTool, 0, Gil::Held, body<kNoItems, probe_table>()),
    op("probe.read_verify", G::FreeTool, 11, Gil::Held, body<kVerifyPagedMediaRank, probe_read_only>()),
    op("probe.caller_inputs", G::FreeTool, 3, Gil::Held, body<kCallerInputs, probe_caller_inputs>()),
    op("probe.read_pdf_vt_job", G::FreeTool, 1, Gil::Held, body<kJobOption, probe_read_pdf_vt_job>()),
    op("probe.template_bindings", G::FreeTool, 2, Gil::Held, body<kBindingProbe, probe_template_bindings>()),
};

// Looks through the probe rows first and hands any other name, with its arguments unchanged, to
// the real dispatcher. A probe row would therefore hide a real operation of the same name.
PyResult<PyRef> probe_router(PyObject* handle, std::string_view name, PyObject* args) {
  for (const OpRow& row : kProbeOperations) {
    if (row.name != name) continue;
    // The row pointer stays valid for the whole call because kProbeOperations has static storage.
    OpCall call{handle, name, args, &row, nullptr, {}};
    return run_operation(row, call);
  }
  return dispatch_native_op(handle, name, args);
}

// Uses the shared entry point with probe_router as the router, so probe calls pass through the
// same entry code.
PyObject* probe_dispatch(PyObject* module, PyObject* args) { return dispatch_entry(module, args, probe_router); }

}  // namespace
}  // namespace miraloten::python

// The part after PyInit_ must equal the module name given below, since the import system looks the
// function up by it.
PyMODINIT_FUNC PyInit__miraloten_probe(void) {
  using namespace miraloten::python;
  // Static because Python keeps using the definition after this function returns.
  static PyModuleDef* definition =
      module_definition("_miraloten_probe", "The boundary with test operations.", probe_dispatch);
  // Multi-phase initialisation: this returns the definition, not a module, and the import system
  // creates and runs the module from it.
  return PyModuleDef_Init(definition);
}
