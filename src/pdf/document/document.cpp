/*
 * Turns a writer full of collected pages and resources into a finished PDF and reports its size in
 * bytes. write_pdf_document drains the queued pages, then writes fonts, optional content groups,
 * the shared resource dictionary, the page tree and the parts that depend on the profile, and
 * closes with the Catalog, the cross-reference table and the trailer. The order matters because
 * later objects cite numbers that earlier steps hand back, and the table needs the offsets of
 * everything before it. AssemblyFlags carries those numbers to the Catalog, the trailer and the
 * logs. The two entry points at the end build a writer for one canvas document and run the same
 * path into a sink or a memory buffer.
 */
#include "pdf/document/document.h"

#include <array>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "core/pdf_profiles.h"
#include "pdf/document/document_parts.h"
#include "pdf/fonts/fonts.h"
#include "pdf/writer/format.h"
#include "pdf/writer/identity.h"
#include "pdf/document/metadata.h"
#include "pdf/document/optional_content.h"
#include "pdf/content/page_encode.h"
#include "pdf/document/structure.h"

namespace miraloten::pdf {

namespace {

using Clock = std::chrono::steady_clock;

// What the document-level steps wrote; drives the Catalog, the trailer and
// the profile outcome.
struct AssemblyFlags {
  // An empty value means the object was not written, and catalog_text then leaves its key out.
  std::optional<uint64_t> metadata_id;
  std::optional<uint64_t> output_intent_id;
  std::optional<uint64_t> struct_tree_root_id;
  // A flag is enough here, since the Catalog cites the root by its fixed number 4.
  bool dpart_root = false;
  // The Catalog uses both numbers: the first under /Names, the second in the /AF array.
  std::optional<std::pair<uint64_t, uint64_t>> embedded_files;  // name tree, file specification
  // This one goes to the trailer, not to the Catalog.
  std::optional<uint64_t> info_id;
};

// ---- The document-level sections, in their order.

// Font objects of `fonts_used` and `type3_fonts`, and the "jit.fonts" usage
// record.
PdfResult<> write_font_section(PdfWriter& w, const std::map<std::string, PdfFontResource>& fonts,
                               const std::map<Type3FontKey, PdfType3Font>& type3,
                               const std::map<uint64_t, std::set<std::string>>& document_fonts) {
  return write_font_objects(w, fonts, type3, document_fonts);
}

// The PDF/VT document-part tree under objects 4 and 5; true when written.
PdfResult<bool> write_document_parts(PdfWriter& w) {
  MQ_TRY(Unit ok, write_document_part_objects(w));
  (void)ok;
  // Reached only once the objects are written, so the Catalog never points at a document-part root
  // that failed.
  return true;
}

// XMP metadata, the output intent and the PDF/A-4f seed file.
PdfResult<> write_document_metadata(PdfWriter& w, const std::optional<DocumentIdentity>& identity,
                                    AssemblyFlags& flags) {
  // The flags are filled only after the whole step has succeeded, so they never name half-written
  // metadata.
  MQ_TRY(MetadataObjects objects, write_metadata_objects(w, identity));
  flags.metadata_id = objects.metadata_id;
  flags.output_intent_id = objects.output_intent_id;
  flags.embedded_files = objects.embedded_files;
  return Unit{};
}

// The Info dictionary, when the profile and title call for one.
PdfResult<std::optional<uint64_t>> write_info_dictionary_object(PdfWriter& w,
                                                                const std::optional<DocumentIdentity>& identity) {
  // Whether the dictionary is wanted is decided in write_pdf_document. Here one is written on
  // every call, so a successful result always holds a number.
  const uint64_t id = reserve_object_ids(w, 1);
  MQ_TRY(Unit ok, write_dictionary_object(w, id, write_info_dictionary(w.options.title, w.options.profile, identity)));
  (void)ok;
  return std::optional<uint64_t>(id);
}

// ---- Assembly.

bool profile_is_pdfa4_family(PdfProfile p) {
  // For these profiles a title alone does not bring an Info dictionary; see wants_info in
  // write_pdf_document.
  return p == PdfProfile::Pdfa4 || p == PdfProfile::Pdfa4e || p == PdfProfile::Pdfa4f;
}

// These profiles get an Info dictionary even when no title is set.
bool profile_is_pdfx_family(PdfProfile p) { return p == PdfProfile::Pdfx4 || p == PdfProfile::Pdfvt1; }

// Builds the one resource dictionary that is written as kResourcesObject. /Font is present even
// with no fonts, as an empty dictionary, while the other categories are left out when empty. The
// groups come from write_ocg_objects, so that has to run first.
std::string resources_dictionary(const PdfWriter& w, const std::map<std::string, PdfFontResource>& fonts,
                                 const std::map<Type3FontKey, PdfType3Font>& type3,
                                 std::span<const ResourceEntry> groups) {
  // Ordinary and Type 3 fonts end up in one /Font dictionary, so a resource name must not occur in
  // both maps.
  std::vector<ResourceEntry> font_list;
  font_list.reserve(fonts.size() + type3.size());
  for (const auto& [key, f] : fonts) font_list.push_back(ResourceEntry{f.resource_name, f.resource_object_id()});
  for (const auto& [key, f] : type3) font_list.push_back(ResourceEntry{f.resource_name, f.first_object_id});
  std::string out = "<< /Font " + format_resource_entries(font_list);
  if (!w.images.empty() || !w.forms.empty() || !w.glyph_paints.empty()) {
    // Images, forms and glyph paints share the /XObject names, so these must differ across the
    // three lists. The list is a copy because w.images must stay as it is: its size is reported in
    // the statistics later.
    std::vector<ResourceEntry> xobjects(w.images);
    xobjects.insert(xobjects.end(), w.forms.begin(), w.forms.end());
    xobjects.insert(xobjects.end(), w.glyph_paints.begin(), w.glyph_paints.end());
    out += " /XObject " + format_resource_entries(xobjects);
  }
  if (!w.extgstates.empty()) out += " /ExtGState " + format_resource_entries(w.extgstates);
  if (!w.shadings.empty()) out += " /Shading " + format_resource_entries(w.shadings);
  // Marked content in a page refers to an optional content group by its name in /Properties, not
  // by object number.
  if (!groups.empty()) out += " /Properties " + write_properties_resource(groups);
  out += " >>";
  return out;
}

// Composes the Catalog from the options and from what was really written. The page tree root is
// cited as object 2 and the document-part root as object 4, so those numbers must stay fixed.
// Every other reference comes from the flags or the groups, which is why this text is made after
// all those steps.
std::string catalog_text(const PdfWriterOptions& o, const AssemblyFlags& flags, std::span<const ResourceEntry> groups) {
  std::string out = "<< /Type /Catalog /Pages 2 0 R";
  if (o.lang) out += " /Lang (" + escape_pdf_string(*o.lang) + ")";
  // Asks the viewer to show the document title in its window instead of the file name.
  if (o.title) out += " /ViewerPreferences << /DisplayDocTitle true >>";
  auto ref = [](uint64_t id) { return std::to_string(id) + " 0 R"; };
  if (flags.metadata_id) out += " /Metadata " + ref(*flags.metadata_id);
  if (flags.output_intent_id) out += " /OutputIntents [" + ref(*flags.output_intent_id) + "]";
  if (flags.dpart_root) out += " /DPartRoot 4 0 R";
  if (flags.embedded_files)
    out += " /Names << /EmbeddedFiles " + ref(flags.embedded_files->first) + " >> /AF [" +
           ref(flags.embedded_files->second) + "]";
  // The same groups appear here and in /Properties, so both must be built from one list.
  if (!groups.empty()) {
    std::vector<uint64_t> ids;
    ids.reserve(groups.size());
    for (const ResourceEntry& g : groups) ids.push_back(g.object_id);
    out += " /OCProperties " + write_ocg_list(ids);
  }
  // The document is marked as tagged only together with a structure tree, so a profile that wants
  // tags but got no tree makes no such claim.
  if (flags.struct_tree_root_id) out += " /StructTreeRoot " + ref(*flags.struct_tree_root_id) + " /MarkInfo << /Marked true >>";
  out += " >>";
  return out;
}

// One entry: the offset or number in decimal, zero-padded to ten digits (as
// "%010llu" prints it), then `tail`: the generation, the kind and the
// two-byte line end. Written at `out`, which has room for 32 bytes; gives
// the entry's length (20 unless the number needs more than ten digits).
size_t put_xref_entry(char* out, uint64_t v, std::string_view tail) {
  // The two digits of n, for n from 0 to 99, stand at position 2 * n, so 42 is found at 84.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  // Up to ten digits, five pairs are laid down from right to left, which gives the leading zeros
  // for free. For 1234567 the pairs are 67, 45, 23, 01 and 00, and the result reads 0001234567.
  if (v < 10000000000ull) {
    for (int at = 8; at >= 0; at -= 2) {
      std::memcpy(out + at, kPairs + 2 * (v % 100), 2);
      v /= 100;
    }
    std::memcpy(out + 10, tail.data(), tail.size());
    return 10 + tail.size();
  }
  // Longer numbers are built backwards from the end of a scratch buffer, the tail first and the
  // digits in front of it. A 64-bit number has at most 20 digits and the tails used here have 10
  // bytes, so 30 of the 32 bytes are needed at most.
  char entry[32];
  char* end = entry + sizeof entry;
  char* p = end - tail.size();
  std::memcpy(p, tail.data(), tail.size());
  do {
    *--p = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  std::memcpy(out, p, size_t(end - p));
  return size_t(end - p);
}

// One classic section. Numbers that were reserved but never written are
// free entries, linked from entry 0 in increasing order. The entries go to
// the sink in chunks of about 64 KiB.
PdfResult<> write_xref_table(PdfWriter& w, uint64_t size) {
  // Offset 0 stands for "never written"; no object can start there, because a PDF begins with its
  // header. The length test covers numbers that were reserved beyond the end of the offset list.
  auto written = [&](uint64_t n) { return n < w.xref_offsets.size() && w.xref_offsets[n] != 0; };
  // Gives 0 when no free number follows, which ends the list by pointing back to entry 0. Each
  // search stops at the next free number and the following one starts from there, so all searches
  // together pass over the table about once.
  auto next_free_after = [&](uint64_t n) -> uint64_t {
    for (uint64_t k = n + 1; k < size; ++k)
      if (!written(k)) return k;
    return 0;
  };
  // A chunk is sent as soon as it reaches this size, so fewer than 65536 bytes are in use before
  // each entry. The 32 spare bytes then hold even the longest entry.
  constexpr size_t kChunk = 65536;
  const std::string head = "xref\n0 " + std::to_string(size) + "\n";
  // Entries are put straight into the chunk, which keeps room for one more.
  std::string chunk(kChunk + 32, '\0');
  std::memcpy(chunk.data(), head.data(), head.size());
  size_t used = head.size();
  uint64_t next_free = next_free_after(0);
  // Entry 0 heads the free list and has generation 65535, as the format demands. With size 6 and
  // objects 3 and 5 never written, entry 0 points to 3, entry 3 to 5 and entry 5 to 0.
  used += put_xref_entry(chunk.data() + used, next_free, " 65535 f \n");
  for (uint64_t n = 1; n < size; ++n) {
    if (written(n)) {
      used += put_xref_entry(chunk.data() + used, w.xref_offsets[n], " 00000 n \n");
    } else {
      next_free = next_free_after(n);
      used += put_xref_entry(chunk.data() + used, next_free, " 00000 f \n");
    }
    // The buffer needs no clearing after it is sent, because only its first `used` bytes ever go
    // out.
    if (used >= kChunk) {
      MQ_TRY(Unit ok, write_sink_bytes(w, std::string_view(chunk.data(), used)));
      (void)ok;
      used = 0;
    }
  }
  // Sends the rest; nothing is left if the last entry happened to fill a chunk.
  if (used > 0) {
    MQ_TRY(Unit ok, write_sink_bytes(w, std::string_view(chunk.data(), used)));
    (void)ok;
  }
  return Unit{};
}

using Count = std::pair<std::string_view, uint64_t>;

// Encoded size in millionths of the raw size, rounded down: 250 of 1000 bytes gives 250000. With
// no raw bytes the ratio counts as 1000000, that is, unchanged.
uint64_t ratio_ppm(uint64_t encoded, uint64_t raw) {
  if (raw == 0) return 1000000;
  // The product is formed in 128 bits, since in 64 bits it would wrap for sizes above about 18 *
  // 10^12. A quotient too large for the result is capped.
  unsigned __int128 r = static_cast<unsigned __int128>(encoded) * 1000000u / raw;
  return r > UINT64_MAX ? UINT64_MAX : uint64_t(r);
}

std::string json_bool(bool b) { return b ? "true" : "false"; }

// Reports the finished document to whichever logs are present; either may be missing without
// affecting the other. The jit log gets two JSON lines put together by hand, so keys and names go
// in unescaped and must need no escaping.
void write_logs(const PdfWriter& w, double ms, const std::array<Count, 32>& counts, const AssemblyFlags& flags) {
  const core::PdfProfileInfo& info = core::pdf_profile_info(w.options.profile);
  if (w.jit_log) {
    // Selects the counts for the "jit.link" line and fixes their order. A key with no match in
    // `counts` is skipped silently, so renaming a count means changing both lists.
    static constexpr std::string_view kLinkKeys[] = {
        "bytes", "pages", "fonts", "images", "forms", "shadings", "extgstates", "image_bytes",
        "content_stream_raw_bytes", "content_stream_encoded_bytes", "content_stream_compressed",
        "content_stream_ratio_ppm", "page_content_streams", "page_content_reused_references",
        "font_program_source_bytes", "font_program_subset_bytes", "font_program_encoded_bytes",
        "font_program_subsets", "font_program_compressed", "font_program_subset_glyphs"};
    std::string line = "{\"type\":\"jit.link\",\"ms\":" + diag::format_milliseconds(ms);
    for (std::string_view key : kLinkKeys)
      for (const Count& c : counts)
        if (c.first == key) {
          line += ",\"";
          line += key;
          line += "\":";
          line += std::to_string(c.second);
          break;
        }
    line += '}';
    w.jit_log->write_line(line);

    std::string p = "{\"type\":\"jit.pdf_profile\",\"pdf_version\":\"";
    p += core::pdf_version_text(w.options.version);
    p += "\",\"pdf_profile\":\"";
    p += info.name;
    p += "\",\"metadata\":" + json_bool(flags.metadata_id.has_value());
    p += ",\"output_intent\":" + json_bool(flags.output_intent_id.has_value());
    // This is what the profile calls for, whereas "struct_tree_root" below tells whether a tree
    // was really written. The two can differ.
    p += ",\"tagged_structure\":" + json_bool(info.emits_tagged_structure);
    p += ",\"struct_tree_root\":" + json_bool(flags.struct_tree_root_id.has_value());
    p += ",\"page_boxes\":" + json_bool(info.uses_pdfx_page_boxes);
    p += ",\"pdfvt_dpart_root\":" + json_bool(flags.dpart_root);
    p += ",\"embedded_files\":" + json_bool(flags.embedded_files.has_value());
    p += ",\"pdf_declaration\":" +
         json_bool(w.options.profile == PdfProfile::Wtpdf1r || w.options.profile == PdfProfile::Wtpdf1a);
    p += ",\"requires_output_intent\":" + json_bool(info.requires_output_intent);
    p += ",\"requires_embedded_fonts\":" + json_bool(info.requires_embedded_fonts);
    p += '}';
    w.jit_log->write_line(p);
  }
  if (w.perf_log) {
    const PdfWriterStatistics& s = w.stats;
    w.perf_log->write_span("pdf.link", std::nullopt, ms);
    // The statistics are kept in nanoseconds and the log takes milliseconds: 2500000 becomes 2.5.
    w.perf_log->write_span("compile.flow.pdf_shader", std::nullopt, double(s.compile_flow_pdf_shader_ns) / 1e6);
    w.perf_log->write_span("compile.flow.compress", std::nullopt, double(s.compile_flow_compress_ns) / 1e6);
    w.perf_log->write_span("compile.flow.pipeline", std::nullopt, double(s.compile_flow_pipeline_ns) / 1e6);
    w.perf_log->write_span("compile.flow.write", std::nullopt, double(s.compile_flow_write_ns) / 1e6);
    // Unlike the "jit.link" line, this passes on the complete list of counts.
    w.perf_log->write_counts("pdf.link", std::nullopt, counts);
  }
}

}  // namespace

// Writes name and reference pairs as one PDF dictionary, in list order and with generation 0.
// Entries F1 with object 7 and F2 with object 9 give "<< /F1 7 0 R /F2 9 0 R >>". Names are copied
// as they are, so they must already be valid PDF names.
std::string format_resource_entries(std::span<const ResourceEntry> entries) {
  std::string out = "<< ";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ' ';
    out += '/';
    out += entries[i].name;
    out += ' ';
    out += std::to_string(entries[i].object_id);
    out += " 0 R";
  }
  out += " >>";
  return out;
}

// Completes the document and returns the number of bytes written. The font maps are moved out of
// the writer and the trailer ends the output, so this is called once per writer, after its last
// page.
PdfResult<uint64_t> write_pdf_document(PdfWriter& w) {
  const auto start = Clock::now();
  // Pages still queued are written before anything reads the page list.
  MQ_TRY(Unit settled, settle_deferred_output(w));
  MQ_TRY(Unit encoded, encode_pages_parallel(w));
  (void)settled, (void)encoded;
  // The last, partly filled leaf must join the list before write_page_tree runs, or its pages
  // would be missing from the tree. The reset is needed because an optional still counts as filled
  // after its value is moved away.
  if (w.current_leaf) {
    w.page_tree_leaves.push_back(std::move(*w.current_leaf));
    w.current_leaf.reset();
  }
  // A PDF/VT job the pages do not cover is refused before the document's
  // objects are written; a stream sink then drops what it still holds, so
  // that the refusal is the same for a file as in memory.
  if (w.dpart_root_id && w.dpart_root_node_id) {
    // The sink sees the error before it is moved into the return value; the other order would hand
    // over an emptied one.
    if (auto covered = check_document_part_coverage(w); !covered.ok()) {
      w.sink.discard(covered.error());
      return err(std::move(covered).error());
    }
  }

  // The maps become locals that live until the resource dictionary is made. The clear calls below
  // matter, since a moved-from map is not guaranteed to be empty.
  auto fonts = std::move(w.fonts_used);
  auto type3 = std::move(w.type3_fonts);
  auto document_fonts = std::move(w.document_fonts);
  w.fonts_used.clear();
  w.text_font_memos = {};
  w.text_font_memo_next = 0;
  w.type3_fonts.clear();
  w.document_fonts.clear();
  // Type 3 fonts are not part of this count.
  const uint64_t font_count = fonts.size();
  MQ_TRY(Unit fonts_ok, write_font_section(w, fonts, type3, document_fonts));
  (void)fonts_ok;

  // The groups are written before their two users, the resource dictionary here and the Catalog
  // further down.
  MQ_TRY(std::vector<ResourceEntry> groups, write_ocg_objects(w));
  // Its number is a constant, so pages written earlier can refer to it before it exists.
  MQ_TRY(Unit res, write_dictionary_object(w, kResourcesObject, resources_dictionary(w, fonts, type3, groups)));
  MQ_TRY(Unit tree, write_page_tree(w));
  (void)res, (void)tree;

  AssemblyFlags flags;
  const core::PdfProfileInfo& info = core::pdf_profile_info(w.options.profile);
  // Even for a tagged profile the result may be empty, and the Catalog then has no structure root.
  if (info.emits_tagged_structure) {
    MQ_TRY(std::optional<uint64_t> root, write_structure_tree(w));
    flags.struct_tree_root_id = root;
  }
  // The same condition as for the coverage check above, so the tree is written only for a job that
  // passed it.
  if (w.dpart_root_id && w.dpart_root_node_id) {
    MQ_TRY(bool parts, write_document_parts(w));
    flags.dpart_root = parts;
  }

  const PdfWriterOptions& o = w.options;
  const DocumentTimestamp timestamp = o.document_timestamp ? *o.document_timestamp : default_document_timestamp();
  // Worked out once and then shared by the XMP metadata, the Info dictionary and the trailer /ID,
  // so that all three agree.
  const std::optional<DocumentIdentity> identity = document_instance_ids(w, timestamp, identity_fields(o));

  // Without a profile no metadata, output intent or embedded file is written, and their flags stay
  // empty.
  if (o.profile != PdfProfile::None) {
    MQ_TRY(Unit meta, write_document_metadata(w, identity, flags));
    (void)meta;
  }
  // A title with no profile gives an Info dictionary, the same title under PDF/A-4 gives none, and
  // PDF/X-4 gives one even without a title.
  const bool wants_info =
      (o.title && !profile_is_pdfa4_family(o.profile)) || profile_is_pdfx_family(o.profile);
  if (wants_info) {
    MQ_TRY(std::optional<uint64_t> info_id, write_info_dictionary_object(w, identity));
    flags.info_id = info_id;
  }
  // Must come after every step that sets a flag, except that info_id matters only to the trailer.
  MQ_TRY(Unit cat, write_dictionary_object(w, kCatalogObject, catalog_text(o, flags, groups)));
  (void)cat;

  // The size counts entry 0 too, so it is one more than the highest object number: with objects 1
  // to 12 the next number is 13 and so is the size. If no number was ever given out, the table
  // holds entry 0 alone.
  const uint64_t size = w.next_object_id == 0 ? 1 : w.next_object_id;
  // Taken before the table is written, because readers expect this offset to lead to the "xref"
  // keyword itself.
  const uint64_t startxref = w.bytes_written;
  MQ_TRY(Unit xref, write_xref_table(w, size));
  (void)xref;

  std::string trailer = "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R";
  if (flags.info_id) trailer += " /Info " + std::to_string(*flags.info_id) + " 0 R";
  // Every profiled file carries an identifier, and so does every 2.0 file,
  // which the format requires.
  if (o.profile != PdfProfile::None || o.version == PdfVersion::V2_0) {
    // The fallback draws on the options, the page count, the highest object number and the table's
    // offset. Both halves of /ID are equal, as is usual for a newly created file; only a later
    // update would change the second.
    const std::string id = identity ? identity->id_hex
                                    : fallback_document_id(o.profile, o.version, o.lang, o.title, w.page_ids.size(),
                                                           size - 1, startxref);
    trailer += " /ID [<" + id + "> <" + id + ">]";
  }
  trailer += " >>\nstartxref\n" + std::to_string(startxref) + "\n%%EOF";
  MQ_TRY(Unit tail, write_sink_bytes(w, trailer));
  // A failed flush fails the whole call, so the logs below describe only documents that reached
  // the sink.
  MQ_TRY(Unit flushed, w.sink.flush());
  (void)tail, (void)flushed;

  const uint64_t total = w.bytes_written;
  const PdfWriterStatistics& s = w.stats;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // The array length must follow the list. Too many entries do not compile, while too few leave
  // counts with an empty name at the end.
  const std::array<Count, 32> counts = {{
      {"bytes", total},
      {"pages", w.page_ids.size()},
      {"fonts", font_count},
      {"images", w.images.size()},
      {"forms", w.forms.size()},
      {"shadings", w.shadings.size()},
      {"extgstates", w.extgstates.size()},
      {"image_bytes", s.image_bytes},
      {"content_stream_raw_bytes", s.content_stream_raw_bytes},
      {"content_stream_encoded_bytes", s.content_stream_encoded_bytes},
      {"content_stream_compressed", s.content_stream_compressed},
      {"content_stream_ratio_ppm", ratio_ppm(s.content_stream_encoded_bytes, s.content_stream_raw_bytes)},
      {"page_content_streams", s.page_content_streams},
      {"page_content_reused_references", s.page_content_reused_references},
      {"compiled_flow_parallel_pages", s.compiled_flow_parallel_pages},
      {"compiled_flow_worker_encoded_pages", s.compiled_flow_worker_encoded_pages},
      {"compiled_flow_fallback_pages", s.compiled_flow_fallback_pages},
      {"compiled_flow_reject_shape_pages", s.compiled_flow_reject_shape_pages},
      {"compiled_flow_reject_count_pages", s.compiled_flow_reject_count_pages},
      {"compiled_flow_reject_command_pages", s.compiled_flow_reject_command_pages},
      {"compiled_flow_reject_transform_pages", s.compiled_flow_reject_transform_pages},
      {"font_program_source_bytes", s.font_program_source_bytes},
      {"font_program_subset_bytes", s.font_program_subset_bytes},
      {"font_program_encoded_bytes", s.font_program_encoded_bytes},
      {"font_program_subsets", s.font_program_subsets},
      {"font_program_compressed", s.font_program_compressed},
      {"font_program_subset_glyphs", s.font_program_subset_glyphs},
      {"profile_metadata", flags.metadata_id ? 1u : 0u},
      {"profile_output_intent", flags.output_intent_id ? 1u : 0u},
      {"profile_tagged_structure", flags.struct_tree_root_id ? 1u : 0u},
      {"profile_pdfvt_dpart_root", flags.dpart_root ? 1u : 0u},
      {"profile_embedded_files", flags.embedded_files ? 1u : 0u},
  }};
  write_logs(w, ms, counts, flags);
  return total;
}

// Writes one canvas document from start to finish. The sink moves into a writer that lives only
// for this call, and the page size comes from the document. The result is the byte count from
// write_pdf_document.
PdfResult<uint64_t> write_pdf_output(const canvas::Document& document,
                                     const std::optional<FontFamilyLookup>& font_registry,
                                     const PdfWriterOptions& options, PdfSink sink, PageContentCompiler& compiler,
                                     std::shared_ptr<diag::DebugLog> jit_log,
                                     std::shared_ptr<diag::DebugLog> perf_log) {
  MQ_TRY(PdfWriter writer, begin_pdf_output(std::move(sink), document.page_size.width, document.page_size.height,
                                            font_registry, options, std::move(jit_log), std::move(perf_log)));
  MQ_TRY(Unit pages, write_single_stream(writer, 0, document, compiler));
  (void)pages;
  return write_pdf_document(writer);
}

// Takes the same path as write_pdf_output with `buffer` as the target. The return value is the
// size or an error, and the bytes themselves arrive in `buffer`.
PdfResult<uint64_t> write_pdf_buffer(const canvas::Document& document,
                                     const std::optional<FontFamilyLookup>& font_registry,
                                     const PdfWriterOptions& options, std::vector<uint8_t>& buffer,
                                     PageContentCompiler& compiler, std::shared_ptr<diag::DebugLog> jit_log,
                                     std::shared_ptr<diag::DebugLog> perf_log) {
  return write_pdf_output(document, font_registry, options, PdfSink::memory(buffer), compiler, std::move(jit_log),
                          std::move(perf_log));
}

}  // namespace miraloten::pdf
