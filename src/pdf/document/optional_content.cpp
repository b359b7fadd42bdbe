/*
 * Turns the group names collected during page compilation into objects and into the two texts that
 * refer to them. write_ocg_objects must run after the last page is compiled, because it empties
 * the set; its pairs supply the names and numbers for the resources entry and the Catalog list.
 */
#include "pdf/document/optional_content.h"

#include "pdf/writer/format.h"

namespace miraloten::pdf {

PdfResult<std::vector<ResourceEntry>> write_ocg_objects(PdfWriter& w) {
  // The set has already removed duplicates and sorted the names, so numbering does not depend on
  // the order of use.
  std::set<std::string> names = std::move(w.ocg_names);
  w.ocg_names.clear();
  std::vector<ResourceEntry> groups;
  groups.reserve(names.size());
  for (const std::string& name : names) {
    const uint64_t id = reserve_object_ids(w, 1);
    std::string text = "<< /Type /OCG /Name (" + escape_pdf_string(name) +
                       ") /Intent [/View /Design] /Usage << /View << /ViewState /ON >> /Print << /PrintState /ON >> "
                       ">> >>";
    MQ_TRY(Unit ok, write_dictionary_object(w, id, text));
    (void)ok;
    groups.push_back(ResourceEntry{name, id});
  }
  return groups;
}

std::string write_properties_resource(std::span<const ResourceEntry> groups) {
  std::string out = "<< ";
  for (size_t i = 0; i < groups.size(); ++i) {
    if (i) out += ' ';
    out += '/';
    out += escape_pdf_name(groups[i].name);
    out += ' ';
    out += std::to_string(groups[i].object_id);
    out += " 0 R";
  }
  out += " >>";
  return out;
}

std::string write_ocg_list(std::span<const uint64_t> object_ids) {
  // An empty text, not an empty dictionary, signals that there are no groups.
  if (object_ids.empty()) return {};
  std::string refs;
  for (size_t i = 0; i < object_ids.size(); ++i) {
    if (i) refs += ' ';
    refs += std::to_string(object_ids[i]);
    refs += " 0 R";
  }
  return "<< /OCGs [" + refs + "] /D << /Order [" + refs + "] /ON [" + refs +
         "] /AS [<< /Event /View /Category [/View] /OCGs [" + refs + "] >> << /Event /Print /Category [/Print] /OCGs [" +
         refs + "] >>] >> >>";
}

}  // namespace miraloten::pdf
