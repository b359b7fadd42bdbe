// A DebugLog over an anonymous temporary file, and the text written to it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "diag/debug_log.h"

struct TempLog {
  std::FILE* raw = std::tmpfile();
  std::shared_ptr<miraloten::diag::DebugLog> log =
      std::make_shared<miraloten::diag::DebugLog>(miraloten::diag::DebugLog::File(raw));

  std::string text() {
    std::fflush(raw);
    std::rewind(raw);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, raw)) > 0) s.append(buf, n);
    return s;
  }
};
