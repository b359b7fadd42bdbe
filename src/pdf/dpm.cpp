/*
 * Turns a metadata value tree into PDF syntax by appending to one string. Values and dictionaries
 * call each other, so nested data becomes nested calls, all writing to the same string in order.
 * The public functions supply the empty string and return it filled.
 */
#include "pdf/dpm.h"

#include <charconv>
#include <cmath>

#include "pdf/format.h"

namespace miraloten::pdf {

namespace {

void append_real(std::string& out, double v) {
  // Jobs hold finite reals only (they are checked when read); anything
  // else would not be PDF syntax, so it is written as 0.
  if (!std::isfinite(v)) v = 0;
  char buf[400];  // the longest fixed form of a finite double fits
  // PDF numbers have no exponent notation, so 1e21 must be written out digit by digit. With no
  // precision given, to_chars picks the shortest digits that read back as the same double.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string_view text(buf, size_t(r.ptr - buf));
  out.append(text);
  // A whole value such as 3.0 leaves to_chars as "3"; the suffix keeps it a real, distinct from
  // the integer 3.
  if (text.find('.') == std::string_view::npos) out += ".0";
}

void append_dictionary(std::string& out, const DpmDictionary& dictionary);

void append_value(std::string& out, const DpmValue& value) {
  const auto& v = value.value;
  if (auto* s = std::get_if<std::string>(&v)) {
    out += encode_pdf_text_string(*s);
  } else if (auto* i = std::get_if<int64_t>(&v)) {
    out += std::to_string(*i);
  } else if (auto* d = std::get_if<double>(&v)) {
    append_real(out, *d);
  } else if (auto* b = std::get_if<bool>(&v)) {
    out += *b ? "true" : "false";
  } else if (auto* a = std::get_if<std::vector<DpmValue>>(&v)) {
    out.push_back('[');
    for (size_t k = 0; k < a->size(); ++k) {
      if (k) out.push_back(' ');
      append_value(out, (*a)[k]);
    }
    out.push_back(']');
  } else {
    // The five tests above leave only the dictionary; a kind added to the variant needs its own
    // branch before this one, or std::get throws.
    append_dictionary(out, std::get<DpmDictionary>(v));
  }
}

void append_dictionary(std::string& out, const DpmDictionary& dictionary) {
  out += "<< ";
  bool first = true;
  for (const auto& [key, value] : dictionary) {
    if (!first) out.push_back(' ');
    first = false;
    out.push_back('/');
    out += escape_pdf_name(key);
    out.push_back(' ');
    append_value(out, value);
  }
  out += " >>";
}

}  // namespace

std::string dpm_value_to_pdf(const DpmValue& value) {
  std::string out;
  append_value(out, value);
  return out;
}

std::string dpm_dictionary_to_pdf(const DpmDictionary& dictionary) {
  std::string out;
  append_dictionary(out, dictionary);
  return out;
}

std::string dpart_dpm_entry(std::string_view id, const DpmDictionary& metadata) {
  return " /DPM << /Miraloten << /ID " + encode_pdf_text_string(id) + " /Metadata " +
         dpm_dictionary_to_pdf(metadata) + " >> >>";
}

}  // namespace miraloten::pdf
