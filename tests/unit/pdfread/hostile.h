// Hostile files for the whole-file rescan, shared by the unit tests and
// bench/bench_pdfread_rescan.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace pdftest {

// About `bytes` bytes of indirect objects whose dictionary (or array) never
// closes: every object start is a rescan candidate that reads to the end of
// the file unless the rescan remembers where containers end.
inline std::string unclosed_containers(size_t bytes, bool dictionaries) {
  std::string out = "%PDF-1.7\n";
  for (uint32_t n = 1; out.size() < bytes; ++n)
    out += std::to_string(n) + " 0 obj\n" +
           (dictionaries ? "<< /Type /Page /Parent 1 0 R /Kids [2 0 R] /Name (text)\n" : "[1 0 R /Name (text) <41> 3.5\n");
  return out;
}

}  // namespace pdftest
