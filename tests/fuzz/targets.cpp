// The fuzz targets' one binary: LLVMFuzzerTestOneInput runs the target that
// the binary's name (argv[0], e.g. build-fuzz/fuzz_css, a link to the
// binary) selects.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "fuzz_target.h"

namespace miraloten_fuzz {
namespace {

std::map<std::string, Target>& targets() {
  static std::map<std::string, Target> all;
  return all;
}

Target selected = nullptr;

}  // namespace

bool add_target(const char* name, Target run) {
  if (!targets().emplace(name, run).second) {
    std::fprintf(stderr, "two fuzz targets named %s\n", name);
    std::abort();
  }
  return true;
}

}  // namespace miraloten_fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  using namespace miraloten_fuzz;
  std::string name = *argc > 0 ? (*argv)[0] : "";
  name.erase(0, name.find_last_of('/') + 1);
  auto it = targets().find(name);
  if (it == targets().end()) {
    std::fprintf(stderr, "%s: not a fuzz target; run this binary as one of (a link named):\n", name.c_str());
    for (const auto& [known, run] : targets()) std::fprintf(stderr, "  %s\n", known.c_str());
    std::exit(2);
  }
  selected = it->second;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return miraloten_fuzz::selected(data, size);
}
