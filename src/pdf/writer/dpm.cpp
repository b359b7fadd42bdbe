/*
 * Writes document part metadata as PDF objects and checks it against fixed limits. Both halves
 * walk the same nested variant: append_value and append_dictionary call each other, and so do
 * validate_dpm_value and validate_dpm_dictionary. Writing appends to one string and reports no
 * errors, while checking passes one budget by reference through the whole tree and stops at the
 * first failure. The writing functions do not call the checks, so a caller that needs the limits
 * enforced must validate first.
 */
#include "pdf/writer/dpm.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "pdf/writer/format.h"

namespace miraloten::pdf {

namespace {

void append_real(std::string& out, double v) {
  // Jobs hold finite reals only (they are checked when read); anything
  // else would not be PDF syntax, so it is written as 0.
  if (!std::isfinite(v)) v = 0;
  char buf[400];  // the longest fixed form of a finite double fits
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string_view text(buf, size_t(r.ptr - buf));
  out.append(text);
  // The point is what marks a PDF real: to_chars writes 2.0 as "2", which would read back as an
  // integer.
  if (text.find('.') == std::string_view::npos) out += ".0";
}

// Declared ahead because values and dictionaries nest in each other.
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
    // escape_pdf_name turns an empty key into "Span"; validate_dpm_dictionary rejects such keys.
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

namespace miraloten::pdf {

namespace {

// Whether a real survives the trip through a reader's single-precision
// numbers: finite, not rounded to infinity, not flushed to zero.
bool fits_single_precision(double v) {
  if (!std::isfinite(v)) return false;
  double magnitude = std::fabs(v);
  // Halfway between FLT_MAX and 2^128 rounds to even, that is to infinity.
  if (magnitude >= 0x1.ffffffp127) return false;
  // Values from just above FLT_MAX up to the halfway point round down to FLT_MAX. Returning here
  // keeps them away from the cast below, which would take a value beyond float's finite range.
  if (magnitude > static_cast<double>(std::numeric_limits<float>::max())) return true;
  // Zero itself passes, but a non-zero value such as 1e-50 becomes 0.0f and fails.
  return v == 0 || static_cast<float>(v) != 0.0f;
}

}  // namespace

PdfResult<> validate_dpm_dictionary(const DpmDictionary& dictionary, uint32_t depth, uint64_t& budget) {
  for (const auto& [key, value] : dictionary) {
    // The size is in bytes, not characters: 64 two-byte letters make 128 and fail.
    if (key.empty() || key.size() > DPM_MAX_KEY_BYTES)
      return pdf_vt_job_invalid("DPM keys must contain 1 through 127 UTF-8 bytes");
    MQ_TRY(Unit ok, validate_dpm_value(value, depth + 1, budget));
    (void)ok;
  }
  return Unit{};
}

PdfResult<> validate_dpm_value(const DpmValue& value, uint32_t depth, uint64_t& budget) {
  // The budget is tested before it is spent, so the unsigned count cannot wrap below zero. Depth
  // 16 still passes and 17 fails.
  if (depth > DPM_MAX_DEPTH || budget == 0)
    return pdf_vt_job_invalid("DPM exceeds depth 16 or 10000 values per node");
  --budget;
  const auto& v = value.value;
  if (auto* s = std::get_if<std::string>(&v)) {
    if (s->size() > DPM_MAX_STRING_BYTES) return pdf_vt_job_invalid("DPM strings must be at most 65536 bytes");
  } else if (auto* d = std::get_if<double>(&v)) {
    if (!fits_single_precision(*d))
      return pdf_vt_job_invalid(
          "DPM real values must be finite and within the PDF reader's single-precision range");
  } else if (auto* a = std::get_if<std::vector<DpmValue>>(&v)) {
    // The array has already spent one unit and each element spends its own: [1 2 3] costs four.
    for (const DpmValue& element : *a) {
      MQ_TRY(Unit ok, validate_dpm_value(element, depth + 1, budget));
      (void)ok;
    }
  } else if (auto* o = std::get_if<DpmDictionary>(&v)) {
    // The depth goes on unchanged because validate_dpm_dictionary adds the one for its values.
    return validate_dpm_dictionary(*o, depth, budget);
  }
  return Unit{};
}

}  // namespace miraloten::pdf
