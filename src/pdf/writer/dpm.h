// Document Part Metadata of PDF/VT jobs: the value model and its PDF form.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pdf/writer/error.h"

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

// Limits of one node's metadata: nesting below the dictionary (which sits at
// depth 0), values counted with the dictionary itself, key and text sizes.
inline constexpr uint32_t DPM_MAX_DEPTH = 16;
inline constexpr uint64_t DPM_MAX_VALUES = 10000;
// The values a check may see below one dictionary: the dictionary is the 10000th.
inline constexpr uint64_t DPM_VALUE_BUDGET = DPM_MAX_VALUES - 1;
inline constexpr size_t DPM_MAX_KEY_BYTES = 127;
inline constexpr size_t DPM_MAX_STRING_BYTES = 65536;

// Checks every key (1 to 127 bytes) and every value at depth + 1, in key
// order. `budget` counts the values still allowed and drops by one per value.
// The first failure is a "PDF_VT_JOB_INVALID: " invalid-input error.
PdfResult<> validate_dpm_dictionary(const DpmDictionary& dictionary, uint32_t depth, uint64_t& budget);

// One value at `depth`: the depth and budget limits, text size, reals that
// stay finite and non-zero in single precision, containers element by element.
PdfResult<> validate_dpm_value(const DpmValue& value, uint32_t depth, uint64_t& budget);

}  // namespace miraloten::pdf
