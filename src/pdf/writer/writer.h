// PdfWriter: the state of one PDF being written over a sink. Bytes go out
// strictly in order and are never rewritten: objects are written as soon as
// they are complete, their offsets are remembered for the cross-reference
// table, and the few objects that must be named before they exist have
// fixed numbers: 1 the Catalog (written last), 2 the page-tree root, 3 the
// resources dictionary shared by every page, and with PDF/VT 4 and 5 the
// document-part root and its top node.
//
// A writer is used by one thread at a time. Counters, byte counts and
// object numbers saturate at the largest u64 instead of wrapping.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "audit/sha256.h"
#include "canvas/command.h"
#include "canvas/meta.h"
#include "core/pt.h"
#include "diag/debug_log.h"
#include "font/faces/registry.h"
#include "pdf/writer/error.h"
#include "pdf/writer/options.h"
#include "pdf/writer/shaped_run.h"
#include "pdf/writer/sink.h"

namespace miraloten::pdf {

inline void add_saturating(uint64_t& counter, uint64_t n) {
  counter = counter > UINT64_MAX - n ? UINT64_MAX : counter + n;
}

// The engine's font lookup as the writer sees it: true when a face is
// registered for the family (surrounding quotes and case as the registry
// treats them).
using FontFamilyLookup = std::function<bool(std::string_view family)>;

// The fixed object numbers.
inline constexpr uint64_t kCatalogObject = 1;
inline constexpr uint64_t kPageTreeRootObject = 2;
inline constexpr uint64_t kResourcesObject = 3;

// Page-tree leaves hold at most this many pages.
inline constexpr size_t kPageTreeLeafSize = 256;

struct PageTreeLeaf {
  std::vector<uint64_t> kids;  // page object numbers in page order
  uint64_t object_id = 0;
};

// One named resource of the shared resources dictionary.
struct ResourceEntry {
  std::string name;
  uint64_t object_id = 0;
};

// Standard: a standard-14 font named, not embedded, WinAnsi (one object).
// SimpleTrueType: an embedded simple font with WinAnsi encoding, for profiles
// that require embedding when glyph fonts are off (font dictionary,
// descriptor, font file). Composite: a Type0 font over Identity-H glyph ids
// (font dictionary, descendant CID font, descriptor, font file, ToUnicode).
enum class PdfFontKind : uint8_t { Standard, SimpleTrueType, Composite };

// A font used by page text, keyed in `fonts_used` by its family key
// (`pdf_font_family_key`). The page compiler makes the entry, reserves its
// objects from `first_object_id` and fills `used_glyphs` (first text of a
// glyph wins); the document writer writes the objects, the subset and the
// ToUnicode map from it.
struct PdfFontResource {
  std::string family_name;
  std::string resource_name;  // "F1", "F2", ...
  uint64_t first_object_id = 0;
  std::map<uint16_t, std::string> used_glyphs;  // glyph id -> the text it stands for
  PdfFontKind kind = PdfFontKind::Standard;
  bool glyph_codes = false;  // text shown as two-byte glyph ids (Composite)
  std::shared_ptr<const std::vector<uint8_t>> face_data;  // Composite only

  // The object the resources dictionary names: the last one reserved.
  uint64_t resource_object_id() const;
};

// Glyph runs show glyph g through the Type3 font of (family key, g >> 8,
// variant 0) with the character code g & 0xFF; the document writer writes
// each font with the matrix [0.001 0 0 -0.001 0 0] and one glyph procedure
// (the outline program in a 1000-unit, y-down glyph space) per used glyph.
struct Type3FontKey {
  std::string family_key;
  uint8_t high_byte = 0;
  uint32_t stroke_width = 0;  // the variant; glyph runs use 0
  auto operator<=>(const Type3FontKey&) const = default;
};

struct PdfType3Font {
  std::string family_name;
  std::string resource_name;  // "T3F1", ...
  uint64_t first_object_id = 0;
  std::set<uint16_t> glyphs;
  uint32_t stroke_width = 0;
};

// One structure record per opened tag, in the order the tags were opened.
// The page compiler fills every field but `id`; `parent` indexes
// `struct_elements`, `page_index` is the page's /StructParents key and
// `document_key` the element count when the current document began.
// `figure_group` is set by a "__mq_html_figure_group" marker of "true" on an
// open Figure without an MCID, `list_numbering` by "__mq_list_numbering"
// on an open L.
struct StructElement {
  std::optional<size_t> parent;
  std::string role;
  std::optional<std::string> alt;
  std::optional<std::string> actual_text;
  std::optional<std::string> scope;
  std::optional<std::string> id;
  std::optional<std::string> list_numbering;
  std::optional<uint32_t> mcid;
  std::optional<uint32_t> column_span;
  std::optional<uint32_t> row_span;
  uint64_t page_index = 0;
  std::shared_ptr<const canvas::TableSemanticNode> table_semantics;
  uint64_t document_key = 0;
  bool figure_group = false;
};

// A form as defined by DefineForm or DefineIsolatedForm.
struct FormDefinition {
  Pt width, height;
  std::shared_ptr<const std::vector<canvas::Command>> commands;
  bool isolated = false;
  uint64_t page_index = 0;  // the page whose compile defined it
  uint64_t content_hash = 0;  // of the canonical dump of its commands
};

// A written form XObject, by its sharing key.
struct SharedForm {
  std::string name;
  uint64_t object_id = 0;
  std::vector<uint8_t> key;  // isolation, size and content, compared on a hash hit
};

// Pixels of a raster fallback: premultiplied RGBA rows top to bottom, with
// the top-left corner in the coordinates of the content being compiled.
struct FormRaster {
  std::vector<uint8_t> pixels;
  Pt x, y;
  uint32_t width = 0, height = 0;
};

// A filtered form's raster, embedded once and placed wherever the same form
// and filter fall on the pixel grid alike (raster::FilteredFormPlacement).
struct SharedFilterRaster {
  std::shared_ptr<const std::vector<canvas::Command>> commands;  // compared on a hash hit
  Pt form_width, form_height, width, height, phase_x, phase_y;
  uint32_t surface_width = 0, surface_height = 0;
  canvas::PaintFilterSpec filter;
  bool css_shadow = false;
  // The image: its name, size and corner from the surface origin; none
  // when the raster draws nothing.
  struct Image {
    std::string name;
    uint32_t width = 0, height = 0;
    Pt dx, dy;
  };
  std::optional<Image> image;
};

// A filtered form's raster made ahead of its draw (forms.cpp).
struct PreparedFilterRaster;

// One coverage byte per pixel of a mask (0 masked out, 255 visible).
struct MaskCoverage {
  std::vector<uint8_t> coverage;
  uint32_t width = 0, height = 0;
};

// The crop of an embedded image (pixels kept out of the decoded source).
struct ImageCrop {
  uint32_t x = 0, y = 0, width = 0, height = 0, source_width = 0, source_height = 0;
};

// Where DrawImage ids that are not data: URIs are read from.
class ImageAssetReader {
 public:
  virtual ~ImageAssetReader() = default;
  virtual std::optional<std::vector<uint8_t>> read_asset_file(std::string_view path) const = 0;
};

struct GlyphPaintKey {
  std::string family_key;
  uint16_t glyph = 0;
  uint32_t stroke_ratio = 0;  // millionths of the font size
  auto operator<=>(const GlyphPaintKey&) const = default;
};

// A compiled paint program with its bound text (compiled documents): the
// page's content bytes are patched together on a pool worker. Fails when
// the bindings do not match the program.
class BoundPageProgram {
 public:
  virtual ~BoundPageProgram() = default;
  virtual PdfResult<std::vector<uint8_t>> patch_bound_text() const = 0;
};

// What a queued page's content is, before encoding.
struct RawPageContent {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
};
struct BoundPageContent {
  std::shared_ptr<const BoundPageProgram> program;
};
struct EncodedPageContent {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  bool deflated = false;
};
// A content stream object made before the writer takes it (on a reflow
// worker): the whole object after its "{n} 0 obj\n" line, as
// write_indirect_object writes it, so that writing it is one copy.
struct PreparedPageContent {
  std::vector<uint8_t> object;
  uint64_t raw_length = 0;     // of the content before compression
  uint64_t stream_length = 0;  // of the stream data
  bool deflated = false;
};
using PageEncodeJob = std::variant<RawPageContent, BoundPageContent, EncodedPageContent, PreparedPageContent>;

// A page planned by the compiled-flow writer whose content stream and page
// dictionary are written by encode_pages_parallel.
struct PendingPage {
  PageEncodeJob job;
  uint64_t leaf_id = 0;
  uint64_t content_id = 0;  // the page object is content_id + 1
  uint64_t page_index = 0;
  canvas::PageGeometry geometry;
};

// A document of the PDF/VT job with the index of its record.
struct PdfVtRecordDocument {
  size_t record_index = 0;
  PdfVtDocument document;
};

// The document-part nodes of a PDF/VT output, one per record seen and one
// per input document, in order; page indices count from the file's first page.
struct VtRecordNode {
  std::string id;
  std::vector<uint64_t> kids;  // document node objects, in order
  uint64_t object_id = 0;
  DpmDictionary metadata;
};
struct VtDocumentNode {
  std::string id;
  DpmDictionary metadata;
  uint64_t object_id = 0;
  uint64_t parent_object_id = 0;  // its record node
  uint64_t first_page = 0, last_page = 0;
};

// The writer's counters, reported under these names (times in nanoseconds).
struct PdfWriterStatistics {
  uint64_t compile_flow_pdf_shader_ns = 0;
  uint64_t compile_flow_compress_ns = 0;  // no step adds to it
  uint64_t compile_flow_pipeline_ns = 0;
  uint64_t compile_flow_write_ns = 0;
  uint64_t compiled_flow_parallel_pages = 0;
  uint64_t compiled_flow_worker_encoded_pages = 0;
  uint64_t compiled_flow_fallback_pages = 0;
  uint64_t compiled_flow_reject_shape_pages = 0;
  uint64_t compiled_flow_reject_count_pages = 0;
  uint64_t compiled_flow_reject_command_pages = 0;
  uint64_t compiled_flow_reject_transform_pages = 0;
  uint64_t page_content_streams = 0;
  uint64_t page_content_reused_references = 0;  // no step adds to it
  uint64_t content_stream_raw_bytes = 0;
  uint64_t content_stream_encoded_bytes = 0;
  uint64_t content_stream_compressed = 0;
  uint64_t font_program_source_bytes = 0;
  uint64_t font_program_subset_bytes = 0;
  uint64_t font_program_encoded_bytes = 0;
  uint64_t font_program_subsets = 0;
  uint64_t font_program_compressed = 0;
  uint64_t font_program_subset_glyphs = 0;
  uint64_t image_bytes = 0;
};

class PdfWriter;
class ShapeMemo;

// Output that must reach the sink before anything written after it (page
// contents still being compressed on workers): every write to the sink
// settles it first, so the bytes do not depend on when it became ready.
class DeferredOutput {
 public:
  virtual ~DeferredOutput() = default;
  virtual PdfResult<> settle(PdfWriter& writer) = 0;
};

class PdfWriter {
 public:
  // An empty writer over the sink; outputs start with begin_pdf_output.
  explicit PdfWriter(PdfSink s) : sink(std::move(s)) {}
  // Defined once in writer.cpp: the writer holds many containers.
  PdfWriter(PdfWriter&&) noexcept;
  PdfWriter& operator=(PdfWriter&&) noexcept;
  ~PdfWriter();

  PdfSink sink;
  DeferredOutput* deferred_output = nullptr;  // written before the next write; not owned
  // Workers that compress page contents while this thread compiles the next
  // pages, for batches whose calling thread only writes: every page that is
  // compressed goes to them. 0: the single-document policy (at most two
  // workers, for long pages only).
  size_t page_compress_workers = 0;
  // The page pipe kept across the documents of such a batch (pages.cpp).
  std::shared_ptr<DeferredOutput> page_pipe;
  // Texts the batch's workers shaped ahead of the writer (text.h); none
  // for single documents.
  std::shared_ptr<ShapeMemo> shape_memo;
  std::optional<audit::Sha256State> running_hash;  // pdfx4 and pdfvt1 only
  uint64_t bytes_written = 0;
  uint64_t next_object_id = 0;
  std::vector<uint64_t> xref_offsets;  // by object number; 0 = not written
  std::optional<uint64_t> dpart_root_id;
  std::optional<uint64_t> dpart_root_node_id;
  PdfWriterOptions options;  // version already forced
  Pt page_width, page_height;
  std::optional<FontFamilyLookup> font_registry;
  std::shared_ptr<diag::DebugLog> jit_log;
  std::shared_ptr<diag::DebugLog> perf_log;

  std::vector<uint64_t> page_ids;  // its length is the index of the next page
  std::optional<PageTreeLeaf> current_leaf;
  std::vector<PageTreeLeaf> page_tree_leaves;
  std::vector<uint64_t> page_dpart_ids;
  std::vector<PdfVtRecordDocument> pdfvt_records;
  std::vector<VtRecordNode> vt_record_nodes;
  std::vector<VtDocumentNode> vt_document_nodes;
  uint64_t document_index = 0;
  uint64_t struct_elements_at_start = 0;
  std::vector<PendingPage> pending_pages;
  std::vector<StructElement> struct_elements;

  // The resource lists of the shared dictionary, in order of writing:
  // images, forms (with glyph paint forms after them under /XObject),
  // ExtGStates and shadings.
  std::vector<ResourceEntry> images, forms, extgstates, shadings, glyph_paints;
  std::map<std::string, PdfFontResource> fonts_used;  // by family key
  uint64_t font_counter = 1;
  std::map<Type3FontKey, PdfType3Font> type3_fonts;
  uint64_t type3_counter = 1;
  std::map<uint64_t, std::set<std::string>> document_fonts;  // by document index, kept with a jit_log only
  std::set<std::string> ocg_names;

  // --- page content (every registry lives for the whole document) ---
  // The registry of the glyph services (glyph ids, outlines, face bytes);
  // none: fonts are named, glyph runs draw nothing.
  std::shared_ptr<const font::FontRegistry> registry;
  std::shared_ptr<const ImageAssetReader> assets;  // none: asset images are missing
  uint64_t current_page_index = 0;
  ShapedLineCache shaped_runs;  // by shaped_run_cache_key
  // The last few font names text showing resolved, so that strings in the
  // fonts of a paragraph skip the name lookups: each valid for one registry
  // and one page.
  struct TextFontMemo {
    std::string requested, family, key;
    const void* registry = nullptr;
    uint64_t page = UINT64_MAX;
    // The entry of `fonts_used` for `key` (map nodes stay put; the memo is
    // reset where the map is emptied), or null when it has none.
    PdfFontResource* font = nullptr;
  };
  std::array<TextFontMemo, 4> text_font_memos;
  uint8_t text_font_memo_next = 0;  // the entry a new name replaces
  std::map<GlyphPaintKey, std::string> glyph_paint_forms;
  // Per family key: the first character (lowest code point of the Basic
  // Multilingual Plane) of each glyph, for the actual text of glyph runs.
  std::unordered_map<std::string, std::shared_ptr<const std::unordered_map<uint16_t, char32_t>>> glyph_chars;

  std::unordered_map<std::string, std::string> image_names;  // image key -> "Im{}"
  std::unordered_map<std::string, std::optional<ImageCrop>> image_crops;
  std::unordered_map<uint64_t, std::string> image_hashes;
  uint64_t image_counter = 1;

  std::unordered_map<uint64_t, std::string> shading_names;  // shading key -> "Sh{}"
  std::unordered_map<uint64_t, std::string> shading_masks;  // shading key -> "GS{}"
  uint64_t shading_counter = 1;

  std::unordered_map<std::string, FormDefinition> form_definitions;
  std::unordered_map<std::string, std::string> form_names;
  std::unordered_map<std::string, std::pair<Pt, Pt>> form_sizes;
  std::unordered_map<uint64_t, SharedForm> form_hashes;
  std::vector<std::string> forms_compiling;  // ids being compiled, innermost last
  uint64_t form_counter = 1;

  std::map<std::pair<uint16_t, uint16_t>, std::string> opacity_states;  // (fill, stroke) thousandths
  std::map<canvas::BlendMode, std::string> blend_states;
  uint64_t ext_gstate_counter = 1;
  std::unordered_map<std::string, std::string> soft_mask_states;
  std::unordered_map<std::string, std::optional<FormRaster>> masked_form_rasters;
  std::unordered_map<std::string, std::optional<MaskCoverage>> mask_coverage_rasters;
  std::unordered_multimap<uint64_t, SharedFilterRaster> filter_rasters;
  std::unordered_multimap<uint64_t, std::shared_ptr<PreparedFilterRaster>> prepared_filter_rasters;

  PdfWriterStatistics stats;
};

// Starts an output: forces the profile's version, runs the profile checks
// (nothing is written when they fail), writes the 15-byte header.
PdfResult<PdfWriter> begin_pdf_output(PdfSink sink, Pt page_width, Pt page_height,
                                      std::optional<FontFamilyLookup> font_registry, const PdfWriterOptions& options,
                                      std::shared_ptr<diag::DebugLog> jit_log = nullptr,
                                      std::shared_ptr<diag::DebugLog> perf_log = nullptr);

// Writes the deferred output, if any, now.
PdfResult<> settle_deferred_output(PdfWriter& writer);

// Raw bytes: through the sink and the running hash.
PdfResult<> write_sink_bytes(PdfWriter& writer, std::span<const uint8_t> bytes);
PdfResult<> write_sink_bytes(PdfWriter& writer, std::string_view text);

// "{n} 0 obj\n" + body + "\nendobj\n", recording the offset of n.
PdfResult<> write_dictionary_object(PdfWriter& writer, uint64_t id, std::string_view body);

// An object whose bytes after its "{n} 0 obj\n" line were made elsewhere,
// recording the offset of n.
PdfResult<> write_prepared_object(PdfWriter& writer, uint64_t id, std::span<const uint8_t> rest);

// "<< {dictionary} /Length {length} >>\nstream\n", appended to `out`: the
// head of a stream object after its "{n} 0 obj\n" line; the data and
// kStreamObjectEnd follow.
void append_stream_head(std::string& out, std::string_view dictionary, uint64_t length);
inline constexpr std::string_view kStreamObjectEnd = "\nendstream\nendobj\n";

// A stream object with the data unchanged; `dictionary` is the inside of
// the stream dictionary without /Length.
PdfResult<> write_indirect_object(PdfWriter& writer, uint64_t id, std::string_view dictionary,
                                  std::span<const uint8_t> data);

// The same, deflated when the options ask for it and the data is at least
// `compress_threshold` bytes long.
PdfResult<> write_stream_object(PdfWriter& writer, uint64_t id, std::string_view dictionary,
                                std::span<const uint8_t> data);

// The first of `count` new consecutive object numbers.
uint64_t reserve_object_ids(PdfWriter& writer, uint64_t count);

}  // namespace miraloten::pdf
