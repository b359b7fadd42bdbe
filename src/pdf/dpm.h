// Document Part Metadata of PDF/VT jobs: the value model and its PDF form.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace miraloten::pdf {

struct DpmValue;
// Keys in byte order.
using DpmDictionary = std::map<std::string, DpmValue>;

// Kinds in this order: text, integer, real, boolean, array, dictionary.
struct DpmValue {
  std::variant<std::string, int64_t, double, bool, std::vector<DpmValue>, DpmDictionary> value;
};

// Text as a PDF text string; integers in decimal; reals as their shortest
// round-trip decimal without exponent, ".0" added when it has no point;
// "true"/"false"; "[a b]"; dictionaries as below.
std::string dpm_value_to_pdf(const DpmValue& value);

// "<< /key value ... >>" in key order, keys as escaped names; an empty
// dictionary gives "<<  >>".
std::string dpm_dictionary_to_pdf(const DpmDictionary& dictionary);

// " /DPM << /Miraloten << /ID {id} /Metadata {dictionary} >> >>".
std::string dpart_dpm_entry(std::string_view id, const DpmDictionary& metadata);

}  // namespace miraloten::pdf
