/*
 * Reads the document-part tree of a PDF and fills the document-part fields of a
 * PdfProfileIdentification. check_pdf_vt_parts resets those fields, reads the tree's root, indexes
 * the pages, tests the pages' references to parts and then walks the nodes depth first. Each rule
 * has its own flag, and the walk goes on past faults so that the remaining parts are still listed.
 * Two converters that call each other turn a node's DPM entry into values, and one unsupported
 * value inside makes the whole conversion fail.
 */
#include "finalize/pdf_vt_parts.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/text_tools.h"
#include "finalize/print_contract.h"
#include "pdfread/references.h"

namespace miraloten::finalize {

using pdfread::Dictionary;
using pdfread::ObjectId;
using pdfread::ObjectTable;
using pdfread::PdfObject;

namespace {

using pdfread::find_object;

// The object stored under `id` when it is a dictionary of the given Type;
// a reference stored there is not followed further.
const Dictionary* dictionary_of_type(const ObjectTable& objects, ObjectId id, std::string_view type) {
  const PdfObject* object = find_object(objects, id);
  const Dictionary* dict = object ? object->as_dict() : nullptr;
  if (!dict) return nullptr;
  const PdfObject* t = dict->get("Type");
  return t && t->is_name(type) ? dict : nullptr;
}

// A node waiting to be visited. `parent` is the object the walk came from, which the node's Parent
// entry has to name; for the first node, at depth 0, that is the DPartRoot object.
struct WalkEntry {
  ObjectId node;
  ObjectId parent;
  uint64_t depth;
};

// Object ids as hash keys: number and generation in one word.
uint64_t id_key(ObjectId id) { return (uint64_t(id.number) << 16) | id.generation; }
using PageIndex = std::unordered_map<uint64_t, uint64_t>;

// The page index of a Start or End reference.
std::optional<uint64_t> page_index_of(const PdfObject* value, const PageIndex& index) {
  const ObjectId* ref = value ? value->as_ref() : nullptr;
  // A direct value gives nothing, and so does a reference to an object that is not in the page
  // list.
  if (!ref) return std::nullopt;
  auto it = index.find(id_key(*ref));
  if (it == index.end()) return std::nullopt;
  return it->second;
}

}  // namespace

// Reads the page's own entry only, without looking at its ancestors or at the target;
// check_pdf_vt_parts tests the target's Type itself.
std::optional<ObjectId> page_dpart_reference(const ObjectTable& objects, ObjectId page) {
  const PdfObject* object = find_object(objects, page);
  const Dictionary* dict = object ? object->as_dict() : nullptr;
  if (!dict) return std::nullopt;
  const PdfObject* dpart = dict->get("DPart");
  if (!dpart || !dpart->as_ref()) return std::nullopt;
  return *dpart->as_ref();
}

std::optional<DpmValue> dpm_value_from_pdf_object(const PdfObject& object, uint32_t level) {
  // `level` is 0 for the outermost value and grows by one per array or dictionary around a value.
  // The limit bounds the recursion on deeply nested input.
  if (level > DPM_MAX_CONVERSION_DEPTH) return std::nullopt;
  switch (object.kind()) {
    case PdfObject::Kind::Boolean:
      return DpmValue{*object.as_bool()};
    case PdfObject::Kind::Integer:
      return DpmValue{*object.as_int()};
    case PdfObject::Kind::Real: {
      double value = *object.as_real();
      if (!std::isfinite(value)) return std::nullopt;
      return DpmValue{value};
    }
    case PdfObject::Kind::Name:
      // A name becomes plain text, so the name /A and the string (A) convert to the same value.
      return DpmValue{pdfread::lossy_utf8_string(object.as_name()->bytes)};
    case PdfObject::Kind::String: {
      auto text = pdfread::decode_pdf_text_string(object);
      if (!text.ok()) return std::nullopt;
      return DpmValue{std::move(*text)};
    }
    case PdfObject::Kind::Array: {
      std::vector<DpmValue> values;
      values.reserve(object.as_array()->size());
      for (const PdfObject& element : *object.as_array()) {
        std::optional<DpmValue> value = dpm_value_from_pdf_object(element, level + 1);
        if (!value) return std::nullopt;
        values.push_back(std::move(*value));
      }
      return DpmValue{std::move(values)};
    }
    case PdfObject::Kind::Dictionary: {
      DpmDictionary entries;
      for (const auto& [key, value] : object.as_dict()->entries()) {
        // The entry function passes the level on unchanged, so a dictionary adds one level, just
        // as an array does.
        auto entry = dpm_entry_from_pdf_entry(key, value, level + 1);
        if (!entry) return std::nullopt;
        entries.insert_or_assign(std::move(entry->first), std::move(entry->second));
      }
      return DpmValue{std::move(entries)};
    }
    // References are refused rather than followed, so the conversion cannot run in a circle. The
    // caller resolves a reference only when it is the DPM entry itself.
    default:  // null, streams, references
      return std::nullopt;
  }
}

std::optional<std::pair<std::string, DpmValue>> dpm_entry_from_pdf_entry(std::string_view key,
                                                                         const PdfObject& object, uint32_t level) {
  // Keys are refused where name values are repaired: replacing bad bytes could turn two different
  // keys into the same one.
  if (!core::is_valid_utf8(key)) return std::nullopt;
  std::optional<DpmValue> value = dpm_value_from_pdf_object(object, level);
  if (!value) return std::nullopt;
  return std::pair<std::string, DpmValue>(std::string(key), std::move(*value));
}

void check_pdf_vt_parts(const pdfread::PdfDocument& document, const pdfread::PageMap& pages,
                        PdfProfileIdentification& out) {
  const ObjectTable& objects = document.objects;
  // Everything is reset before the early returns below, so a document without a usable tree
  // reports false flags, zero counts and no parts, whatever `out` held before.
  out.pdfvt_record_level.reset();
  out.pdfvt_parts.clear();
  out.pdfvt_record_count = out.pdfvt_document_count = out.pdfvt_dpm_node_count = 0;
  out.dpart_root_present = out.dpart_present = out.page_dpart_present = false;
  out.pdfvt_dpart_root_node_valid = out.pdfvt_dpart_parent_valid = out.pdfvt_dpart_node_name_list_valid = false;
  out.pdfvt_dpart_leaf_valid = out.pdfvt_dpart_page_range_valid = out.pdfvt_dpart_graph_valid = false;
  out.pdfvt_dpm_valid = false;

  const Dictionary* catalog = resolve_trailer_dictionary(document, "Root");
  const PdfObject* root_value = catalog ? catalog->get("DPartRoot") : nullptr;
  // A direct dictionary is not accepted: the walk needs the root's object id to compare with the
  // first node's Parent.
  if (!root_value || !root_value->as_ref()) return;
  const ObjectId root_id = *root_value->as_ref();
  const PdfObject* root_object = find_object(objects, root_id);
  const Dictionary* root = root_object ? root_object->as_dict() : nullptr;
  if (!root) return;

  // Page order; an object at two positions keeps the later one.
  std::vector<ObjectId> page_list;
  page_list.reserve(pages.size());
  PageIndex page_index;
  page_index.reserve(pages.size());
  for (const auto& [number, id] : pages) {
    // The size before the push is the page's 0-based index, so the first page gets 0.
    page_index.insert_or_assign(id_key(id), page_list.size());
    page_list.push_back(id);
  }

  const PdfObject* type = root->get("Type");
  const bool root_typed = type && type->is_name("DPartRoot");

  // One name per tree depth, names[0] being for the root node. The views point into the document's
  // objects, which stay unchanged during this call.
  std::vector<std::string_view> names;
  bool names_ok = false;
  if (const PdfObject* list = root->get("NodeNameList"); list && list->as_array() && !list->as_array()->empty()) {
    bool all_names = true;
    for (const PdfObject& element : *list->as_array()) {
      const pdfread::PdfName* name = element.as_name();
      if (!name || name->bytes.empty()) {
        all_names = false;
        break;
      }
      names.push_back(name->bytes);
    }
    if (all_names) {
      // Too many names fail the check but stay in the list, so parts still get their names; a list
      // with a bad element is emptied instead.
      names_ok = names.size() <= PDF_INSPECT_MAX_NODE_NAMES;
    } else {
      names.clear();
    }
  }

  std::optional<uint64_t> record_level;
  if (const PdfObject* level = root->get("RecordLevel")) {
    if (level->as_int() && *level->as_int() >= 0) record_level = static_cast<uint64_t>(*level->as_int());
    // The level is an index into the names: with three names 0 to 2 are valid, and 3 fails the
    // check though it is still reported. A negative or non-integer level fails too and is not
    // reported.
    if (!record_level || *record_level >= names.size()) names_ok = false;
  }
  // Written before the next return so that a root without a usable DPartRootNode still reports
  // them. The name list's flag is written again after the walk, which can still clear it.
  out.pdfvt_record_level = record_level;
  out.dpart_root_present = root_typed;
  out.pdfvt_dpart_node_name_list_valid = names_ok;

  const PdfObject* root_node_value = root->get("DPartRootNode");
  if (!root_node_value || !root_node_value->as_ref()) return;
  const ObjectId root_node = *root_node_value->as_ref();
  const bool root_node_typed = dictionary_of_type(objects, root_node, "DPart") != nullptr;
  bool parents_ok = true, shape_ok = true, dpm_ok = true;
  // Starts false without pages; otherwise a walk that covers nothing would pass the final
  // comparison of 0 with 0.
  bool ranges_ok = !page_list.empty();

  // Each page's DPart reference, looked up once for this step and the range check.
  std::vector<std::optional<ObjectId>> page_parts;
  page_parts.reserve(page_list.size());
  for (ObjectId page : page_list) page_parts.push_back(page_dpart_reference(objects, page));
  bool pages_point_to_parts = !page_list.empty();
  std::optional<ObjectId> last_typed;  // neighbouring pages mostly share their part
  for (const std::optional<ObjectId>& dpart : page_parts) {
    if (dpart && dpart == last_typed) continue;
    if (!dpart || !dictionary_of_type(objects, *dpart, "DPart")) {
      pages_point_to_parts = false;
      break;
    }
    last_typed = dpart;
  }

  std::vector<WalkEntry> stack{{root_node, root_id, 0}};
  std::unordered_set<uint64_t> visited;
  // The 0-based index at which the next leaf has to start.
  uint64_t next_page = 0;
  while (!stack.empty()) {
    const WalkEntry entry = stack.back();
    stack.pop_back();
    // A node met twice is part of a loop or has two parents; either way it is not entered again,
    // which keeps the walk finite. Nodes beyond the depth limit are dropped with their subtrees,
    // and neither case adds a part.
    if (!visited.insert(id_key(entry.node)).second || entry.depth > PDF_INSPECT_MAX_DPART_DEPTH) {
      shape_ok = parents_ok = false;
      continue;
    }
    const PdfObject* node_object = find_object(objects, entry.node);
    const Dictionary* node = node_object ? node_object->as_dict() : nullptr;
    if (!node) {
      shape_ok = false;
      continue;
    }
    const PdfObject* parent = node->get("Parent");
    const PdfObject* node_type = node->get("Type");
    if (!parent || !parent->as_ref() || *parent->as_ref() != entry.parent || !node_type ||
        !node_type->is_name("DPart"))
      parents_ok = false;
    // A node at depth 2 needs at least three names.
    if (entry.depth >= names.size()) names_ok = false;
    // Counts nodes at the record level whether or not they have children: with level 1, each child
    // of the root node is one record.
    if (record_level && *record_level == entry.depth) ++out.pdfvt_record_count;

    PdfVtPart part;
    part.object_id = entry.node.number;
    part.depth = entry.depth;
    if (entry.depth < names.size()) part.name = pdfread::lossy_utf8_string(names[entry.depth]);

    if (const PdfObject* dpm = node->get("DPM")) {
      ++out.pdfvt_dpm_node_count;
      const PdfObject* target = dpm;
      // One step only: a reference that leads to another reference fails in the conversion.
      if (const ObjectId* ref = dpm->as_ref()) target = find_object(objects, *ref);
      std::optional<DpmValue> converted;
      if (target) converted = dpm_value_from_pdf_object(*target, 0);
      // A missing target, a failed conversion and a value that is no dictionary all end in the
      // else branch, which leaves the part without metadata.
      if (DpmDictionary* metadata = converted ? std::get_if<DpmDictionary>(&converted->value) : nullptr) {
        part.metadata = std::move(*metadata);
        auto own = part.metadata.find("Miraloten");
        const DpmDictionary* own_dict = own == part.metadata.end() ? nullptr : std::get_if<DpmDictionary>(&own->second.value);
        // The ID is optional and its absence is no fault. It is copied, so the metadata keeps it
        // as well.
        if (own_dict) {
          auto id = own_dict->find("ID");
          if (id != own_dict->end())
            if (const std::string* text = std::get_if<std::string>(&id->second.value)) part.id = *text;
        }
      } else {
        dpm_ok = false;
      }
    }

    if (const PdfObject* kids = node->get("DParts")) {
      const pdfread::PdfArray* array = kids->as_array();
      if (!array || array->empty()) {
        shape_ok = false;
      } else {
        // A node either has children or covers pages itself. One with both fails the shape check,
        // but its children are still walked.
        if (node->contains("Start") || node->contains("End")) shape_ok = false;
        // Pushed in reverse because the stack hands back the last entry first: for children A, B,
        // C, A and all its descendants are visited before B. The page range check depends on this
        // order.
        for (auto it = array->rbegin(); it != array->rend(); ++it) {
          if (const ObjectId* child = it->as_ref()) {
            stack.push_back({*child, entry.node, entry.depth + 1});
          } else {
            shape_ok = false;
          }
        }
      }
    } else {
      ++out.pdfvt_document_count;
      std::optional<uint64_t> start = page_index_of(node->get("Start"), page_index);
      // A leaf without End covers the single page of Start. An End that is present but names no
      // listed page does not fall back to Start and fails the leaf.
      std::optional<uint64_t> end = node->contains("End") ? page_index_of(node->get("End"), page_index) : start;
      if (!start || !end) shape_ok = false;
      if (start && end && *start <= *end) {
        // Indexes become 1-based page numbers: indexes 2 to 4 are stored as pages 3 to 5.
        part.first_page = *start + 1;
        part.last_page = *end + 1;
        // Once the ranges have failed, their pages need no more looks; while
        // they hold, the ranges checked are consecutive, so each page is
        // looked at once.
        if (*start != next_page) {
          // A gap or an overlap: after a leaf over indexes 0 to 1 the next has to start at 2. The
          // walk then continues from this leaf's end, though the flag stays false.
          ranges_ok = false;
        } else if (ranges_ok) {
          for (uint64_t p = *start; p <= *end; ++p) {
            // The page has to point back to this very leaf; a page without a DPart reference
            // compares unequal and fails as well.
            if (page_parts[p] != entry.node) {
              ranges_ok = false;
              break;
            }
          }
        }
        next_page = *end + 1;
      } else {
        // A start after the end breaks only the range rule, while an unresolved page also broke
        // the shape rule above.
        ranges_ok = false;
      }
    }
    out.pdfvt_parts.push_back(std::move(part));
  }
  // The leaves must reach the last page: with five pages, a final leaf ending at index 3 leaves
  // next_page at 4 and fails.
  ranges_ok = ranges_ok && next_page == page_list.size();

  out.dpart_present = out.pdfvt_dpart_root_node_valid = root_node_typed;
  out.page_dpart_present = pages_point_to_parts;
  out.pdfvt_dpart_parent_valid = parents_ok;
  out.pdfvt_dpart_node_name_list_valid = names_ok;
  out.pdfvt_dpart_leaf_valid = shape_ok;
  out.pdfvt_dpart_page_range_valid = ranges_ok;
  out.pdfvt_dpm_valid = dpm_ok;
  // The overall verdict needs each rule to hold, including the root's Type, which did not stop the
  // walk.
  out.pdfvt_dpart_graph_valid =
      root_typed && root_node_typed && pages_point_to_parts && parents_ok && names_ok && shape_ok && ranges_ok && dpm_ok;
}

}  // namespace miraloten::finalize
