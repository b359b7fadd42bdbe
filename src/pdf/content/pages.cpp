#include "pdf/content/pages.h"

#include <algorithm>
#include <optional>

#include "codec/flate.h"
#include "core/pdf_profiles.h"
#include "pdf/content/content.h"
#include "pdf/writer/format.h"
#include "pdf/writer/profile_checks.h"

namespace miraloten::pdf {

namespace {

constexpr size_t kNameTreeFanout = 64;

void append_milli(std::string& out, Pt v) { append_pdf_number(out, v.to_milli(), 3); }

Pt abs_pt(Pt v) { return v < Pt::ZERO ? -v : v; }

// The document-part nodes of the next input document under pdfvt1: its
// record node when the record is new, its document node, and the node of
// each of its pages. Numbers are reserved now, between the pages.
PdfResult<> prepare_pdf_job(PdfWriter& w, size_t page_count) {
  if (w.options.profile != PdfProfile::Pdfvt1) return Unit{};
  if (page_count == 0) return pdf_vt_job_invalid("documents must contain at least one page");
  const size_t k = w.vt_document_nodes.size();
  size_t record = k;
  std::string id = "document-1";
  DpmDictionary metadata;
  const PdfVtJob* job = w.options.pdf_vt_job ? &*w.options.pdf_vt_job : nullptr;
  if (!w.pdfvt_records.empty()) {
    if (k >= w.pdfvt_records.size()) return pdf_vt_job_invalid("more input documents than declared in pdf_vt_job");
    record = w.pdfvt_records[k].record_index;
    id = w.pdfvt_records[k].document.id;
    metadata = w.pdfvt_records[k].document.metadata;
  }
  if (record == w.vt_record_nodes.size()) {
    VtRecordNode node;
    node.object_id = reserve_object_ids(w, 1);
    if (job && record < job->records.size()) {
      node.id = job->records[record].id;
      node.metadata = job->records[record].metadata;
    } else {
      node.id = "record-" + std::to_string(record + 1);
    }
    w.vt_record_nodes.push_back(std::move(node));
  }
  // Documents come record by record, so a document's record is the last one.
  VtRecordNode& parent = w.vt_record_nodes.back();
  const uint64_t d = reserve_object_ids(w, 1);
  parent.kids.push_back(d);
  VtDocumentNode node;
  node.id = std::move(id);
  node.metadata = std::move(metadata);
  node.object_id = d;
  node.parent_object_id = parent.object_id;
  node.first_page = w.page_dpart_ids.size();
  node.last_page = node.first_page + page_count - 1;
  w.vt_document_nodes.push_back(std::move(node));
  w.page_dpart_ids.insert(w.page_dpart_ids.end(), page_count, d);
  return Unit{};
}

void append_ref(std::string& out, uint64_t id) {
  out += std::to_string(id);
  out += " 0 R";
}

}  // namespace

uint64_t page_tree_leaf(PdfWriter& w) {
  if (w.current_leaf && w.current_leaf->kids.size() < kPageTreeLeafSize) return w.current_leaf->object_id;
  if (w.current_leaf) {
    w.page_tree_leaves.push_back(std::move(*w.current_leaf));
    w.current_leaf.reset();
  }
  PageTreeLeaf leaf;
  leaf.kids.reserve(kPageTreeLeafSize);
  leaf.object_id = reserve_object_ids(w, 1);
  w.current_leaf = std::move(leaf);
  return w.current_leaf->object_id;
}

uint64_t take_page_object_ids(PdfWriter& w) {
  const uint64_t content = reserve_object_ids(w, 2);
  if (w.current_leaf) w.current_leaf->kids.push_back(content + 1);
  return content;
}

std::string write_page_boxes(PdfProfile profile, const canvas::PageGeometry& g) {
  Pt b = g.bleed;
  if ((g.crop_marks || g.cross_marks) && b < Pt::from_points(6)) b = Pt::from_points(6);
  const bool pdfx = profile == PdfProfile::Pdfx4 || profile == PdfProfile::Pdfvt1;
  if (!pdfx && b == Pt::ZERO) return {};
  const Pt w = g.media_width, h = g.media_height;
  std::string out = " /TrimBox [";
  append_milli(out, b);
  out += ' ';
  append_milli(out, b);
  out += ' ';
  append_milli(out, w - b);
  out += ' ';
  append_milli(out, h - b);
  for (const char* box : {"] /BleedBox [0 0 ", "] /CropBox [0 0 "}) {
    out += box;
    append_milli(out, w);
    out += ' ';
    append_milli(out, h);
  }
  out += ']';
  return out;
}

PdfResult<> write_page_dictionary(PdfWriter& w, uint64_t leaf_id, std::string_view contents, uint64_t page_id,
                                  uint64_t page_index, const canvas::PageGeometry& geometry) {
  w.page_ids.push_back(page_id);
  std::string text = "<< /Type /Page /Parent ";
  append_ref(text, leaf_id);
  text += " /MediaBox [0 0 ";
  append_milli(text, geometry.media_width);
  text += ' ';
  append_milli(text, geometry.media_height);
  text += ']';
  text += write_page_boxes(w.options.profile, geometry);
  text += " /Resources ";
  append_ref(text, kResourcesObject);
  text += " /Contents ";
  text += contents;
  if (page_index < w.page_dpart_ids.size()) {
    text += " /DPart ";
    append_ref(text, w.page_dpart_ids[page_index]);
  }
  if (core::pdf_profile_info(w.options.profile).emits_tagged_structure) {
    text += " /StructParents ";
    text += std::to_string(page_index);
    text += " /Tabs /S";
  }
  text += " >>";
  return write_dictionary_object(w, page_id, text);
}

namespace {

// write_stream_object of a page's content (empty dictionary), taking the
// compressed bytes from the stream that received the content while it
// compiled when there is one.
PdfResult<> write_page_content(PdfWriter& w, uint64_t id, std::span<const uint8_t> bytes,
                               codec::ZlibRangeCoder* stream) {
  if (!stream || !w.options.compress_streams || bytes.size() < w.options.compress_threshold)
    return write_stream_object(w, id, "", bytes);
  std::optional<std::vector<uint8_t>> deflated = stream->finish(bytes);
  if (!deflated) return write_stream_object(w, id, "", bytes);
  add_saturating(w.stats.content_stream_raw_bytes, bytes.size());
  add_saturating(w.stats.content_stream_encoded_bytes, deflated->size());
  add_saturating(w.stats.content_stream_compressed, 1);
  return write_indirect_object(w, id, "/Filter /FlateDecode", *deflated);
}

}  // namespace

namespace {

// Writes the pages of `document`; with `consumed` (the same document, given
// up by the caller) each page's commands are released once its content is
// written, so the writer holds one page's commands beyond what is left.
PdfResult<> write_pages(PdfWriter& w, uint64_t document_index, const canvas::Document& document,
                        PageContentCompiler& compiler, canvas::Document* consumed) {
  const Pt limit = Pt::from_milli(10);
  if (abs_pt(document.page_size.width - w.page_width) > limit ||
      abs_pt(document.page_size.height - w.page_height) > limit)
    return invalid_input("mixed page sizes are not supported in a single PDF stream");
  // The glyph-service registry answers for the fonts when no lookup was given.
  std::optional<FontFamilyLookup> lookup = w.font_registry;
  if (!lookup && w.registry) {
    std::shared_ptr<const font::FontRegistry> registry = w.registry;
    lookup = FontFamilyLookup([registry](std::string_view family) { return registry->find_face(family) != nullptr; });
  }
  MQ_TRY(Unit fonts_ok, require_embedded_fonts(document.pages, lookup, w.options));
  MQ_TRY(Unit job_ok, prepare_pdf_job(w, document.pages.size()));
  (void)fonts_ok, (void)job_ok;
  w.document_index = document_index;
  w.struct_elements_at_start = w.struct_elements.size();

  std::string contents;
  for (size_t k = 0; k < document.pages.size(); ++k) {
    const canvas::Page& page = document.pages[k];
    const uint64_t page_index = w.page_ids.size();
    const canvas::PageGeometry geometry = canvas::page_size_from_commands(page.commands, w.page_width, w.page_height);
    const uint64_t leaf = page_tree_leaf(w);
    const uint64_t c = take_page_object_ids(w);
    w.current_page_index = page_index;
    // Compressed while it compiles: the ranges of a long page are coded on
    // workers as the compile makes them.
    std::optional<codec::ZlibRangeCoder> stream;
    if (w.options.compress_streams) stream.emplace(64);
    MQ_TRY(std::vector<uint8_t> bytes,
           stream ? compiler.compile_and_stream_page(w, page.commands, page_index, geometry, *stream)
                  : compiler.compile_page_stream(w, page.commands, page_index));
    MQ_TRY(Unit s, write_page_content(w, c, bytes, stream ? &*stream : nullptr));
    if (consumed) std::vector<canvas::Command>().swap(consumed->pages[k].commands);
    add_saturating(w.stats.page_content_streams, 1);
    contents.clear();
    append_ref(contents, c);
    MQ_TRY(Unit d, write_page_dictionary(w, leaf, contents, c + 1, page_index, geometry));
    (void)s, (void)d;
  }
  return Unit{};
}

}  // namespace

PdfResult<> write_single_stream(PdfWriter& w, uint64_t document_index, const canvas::Document& document,
                                PageContentCompiler& compiler) {
  return write_pages(w, document_index, document, compiler, nullptr);
}

PdfResult<> write_single_stream(PdfWriter& w, uint64_t document_index, canvas::Document&& document,
                                PageContentCompiler& compiler) {
  return write_pages(w, document_index, document, compiler, &document);
}

PdfResult<> write_single_stream(PdfWriter& w, uint64_t document_index, const canvas::Document& document) {
  StreamPageContentCompiler compiler;
  return write_single_stream(w, document_index, document, compiler);
}

PdfResult<> write_page_with_content(PdfWriter& w, uint64_t shared_content_id, std::span<const uint8_t> own,
                                    const canvas::PageGeometry& geometry) {
  const uint64_t page_index = w.page_ids.size();
  const uint64_t leaf = page_tree_leaf(w);
  const uint64_t c = take_page_object_ids(w);
  add_saturating(w.stats.content_stream_raw_bytes, own.size());
  add_saturating(w.stats.content_stream_encoded_bytes, own.size());
  MQ_TRY(Unit s, write_indirect_object(w, c, "", own));
  (void)s;
  add_saturating(w.stats.page_content_streams, 1);
  std::string contents = "[";
  append_ref(contents, shared_content_id);
  contents += ' ';
  append_ref(contents, c);
  contents += ']';
  return write_page_dictionary(w, leaf, contents, c + 1, page_index, geometry);
}

PdfResult<> write_page_tree(PdfWriter& w) {
  uint64_t total = 0;
  std::string text;
  for (const PageTreeLeaf& leaf : w.page_tree_leaves) {
    text = "<< /Type /Pages /Parent ";
    append_ref(text, kPageTreeRootObject);
    text += " /Count ";
    text += std::to_string(leaf.kids.size());
    text += " /Kids [";
    for (size_t i = 0; i < leaf.kids.size(); ++i) {
      if (i) text += ' ';
      append_ref(text, leaf.kids[i]);
    }
    text += "] >>";
    MQ_TRY(Unit ok, write_dictionary_object(w, leaf.object_id, text));
    (void)ok;
    add_saturating(total, leaf.kids.size());
  }
  text = "<< /Type /Pages /Count ";
  text += std::to_string(total);
  text += " /Kids [";
  for (size_t i = 0; i < w.page_tree_leaves.size(); ++i) {
    if (i) text += ' ';
    append_ref(text, w.page_tree_leaves[i].object_id);
  }
  text += "] >>";
  return write_dictionary_object(w, kPageTreeRootObject, text);
}

PdfResult<> write_name_tree(PdfWriter& w, uint64_t root_id, const std::map<std::string, uint64_t>& entries) {
  if (entries.empty()) return Unit{};
  // One node of the level being built: its number and its key range.
  struct Node {
    uint64_t id;
    std::string first, last;
  };
  // Keys are written as literal strings, escaped so that any key stays
  // one string.
  auto limits = [](const std::string& first, const std::string& last) {
    return " /Limits [(" + escape_pdf_string(first) + ") (" + escape_pdf_string(last) + ")]";
  };

  std::vector<Node> level;
  {
    const bool single = entries.size() <= kNameTreeFanout;
    auto it = entries.begin();
    while (it != entries.end()) {
      std::string names;
      const std::string* first = &it->first;
      const std::string* last = first;
      for (size_t k = 0; k < kNameTreeFanout && it != entries.end(); ++k, ++it) {
        if (k) names += ' ';
        names += '(';
        names += escape_pdf_string(it->first);
        names += ") ";
        append_ref(names, it->second);
        last = &it->first;
      }
      const uint64_t id = single ? root_id : reserve_object_ids(w, 1);
      std::string text = "<< /Names [" + names + "]" + (single ? std::string() : limits(*first, *last)) + " >>";
      MQ_TRY(Unit ok, write_dictionary_object(w, id, text));
      (void)ok;
      level.push_back(Node{id, *first, *last});
    }
  }
  while (level.size() > 1) {
    const bool single = level.size() <= kNameTreeFanout;
    std::vector<Node> next;
    for (size_t start = 0; start < level.size(); start += kNameTreeFanout) {
      const size_t end = std::min(start + kNameTreeFanout, level.size());
      std::string kids;
      for (size_t k = start; k < end; ++k) {
        if (k > start) kids += ' ';
        append_ref(kids, level[k].id);
      }
      const uint64_t id = single ? root_id : reserve_object_ids(w, 1);
      std::string text = "<< /Kids [" + kids + "]" +
                         (single ? std::string() : limits(level[start].first, level[end - 1].last)) + " >>";
      MQ_TRY(Unit ok, write_dictionary_object(w, id, text));
      (void)ok;
      next.push_back(Node{id, level[start].first, level[end - 1].last});
    }
    level = std::move(next);
  }
  return Unit{};
}

}  // namespace miraloten::pdf
