// A small page-content compiler for writer tests (also used by the test
// hooks): path operators, and optional content as the real compiler writes
// it. A page whose commands hold Meta "fail" refuses to compile.
#pragma once

#include <string>
#include <vector>

#include "pdf/writer/format.h"
#include "pdf/content/pages.h"

namespace miraloten::pdf::testing {

class PathCompiler : public PageContentCompiler {
 public:
  PdfResult<std::vector<uint8_t>> compile_page_stream(PdfWriter& writer, std::span<const canvas::Command> commands,
                                                      uint64_t page_index) override {
    using namespace canvas::cmd;
    pages_seen.push_back(page_index);
    std::string out;
    auto num = [&](Pt v) {
      append_pdf_number(out, v.to_milli(), 3);
      out += ' ';
    };
    for (const canvas::Command& c : commands) {
      if (auto* m = c.get_if<MoveTo>()) {
        num(m->x), num(m->y), out += "m\n";
      } else if (auto* l = c.get_if<LineTo>()) {
        num(l->x), num(l->y), out += "l\n";
      } else if (auto* r = c.get_if<DrawRect>()) {
        num(r->x), num(r->y), num(r->width), num(r->height), out += "re\nf\n";
      } else if (c.is<ClosePath>()) {
        out += "h\n";
      } else if (c.is<Fill>()) {
        out += "f\n";
      } else if (auto* oc = c.get_if<BeginOptionalContent>()) {
        writer.ocg_names.insert(oc->name);
        out += "/OC /" + escape_pdf_name(oc->name) + " BDC\n";
      } else if (c.is<EndMarkedContent>()) {
        out += "EMC\n";
      } else if (auto* meta = c.get_if<Meta>(); meta && meta->key == "fail") {
        return invalid_input("page " + std::to_string(page_index) + " cannot be compiled");
      }
    }
    return std::vector<uint8_t>(out.begin(), out.end());
  }

  std::vector<uint64_t> pages_seen;
};

}  // namespace miraloten::pdf::testing
