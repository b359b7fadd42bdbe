// The entry point of a fuzz target. Every tests/fuzz/fuzz_<name>.cpp keeps
// its code in namespace fuzz_<name> and defines its entry with
//   MIRALOTEN_FUZZ_TARGET(<name>, data, size) { ... }
// All targets link into one binary (their sources compile in unity batches,
// so each file's names must differ from the others'); the build links
// fuzz_<name> to it, and the name it runs under picks the target that
// libFuzzer (or the mutation driver) drives (tests/fuzz/targets.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace miraloten_fuzz {

using Target = int (*)(const uint8_t* data, size_t size);

// Registers a target under its binary's name (fuzz_<name>); returns true.
bool add_target(const char* name, Target run);

}  // namespace miraloten_fuzz

#define MIRALOTEN_FUZZ_TARGET(name, data, size)                                                        \
  static int fuzz_##name##_one_input(const uint8_t* data, size_t size);                                \
  [[maybe_unused]] static const bool fuzz_##name##_added =                                             \
      ::miraloten_fuzz::add_target("fuzz_" #name, fuzz_##name##_one_input);                            \
  static int fuzz_##name##_one_input(const uint8_t* data, size_t size)
