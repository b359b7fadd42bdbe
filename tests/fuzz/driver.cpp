// A small, time-bounded mutation fuzzer for targets written against the
// libFuzzer entry points. Usage: fuzz_<name> SECONDS [SEED_FILE_OR_DIR...]
// It mutates the seeds (bit flips, byte sets, splices, truncation, inserted
// runs) with a fixed random seed so that runs are repeatable; a crash or a
// sanitizer report ends the process; the fixed seed makes the run repeatable.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// C linkage keeps the names unmangled, so a target written for libFuzzer links against this main
// unchanged.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// A file that cannot be opened yields an empty vector, which still joins the corpus as an empty
// input.
std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Applies one to eight edits in place, each to the result of the one before. Once the input is
// empty, only the inserting cases 4 and 6 can refill it; the others leave it alone.
void mutate(std::vector<uint8_t>& d, std::mt19937_64& rng, const std::vector<std::vector<uint8_t>>& corpus) {
  int rounds = 1 + int(rng() % 8);
  for (int r = 0; r < rounds; ++r) {
    switch (rng() % 8) {
      case 0:
        if (!d.empty()) d[rng() % d.size()] ^= uint8_t(1u << (rng() % 8));
        break;
      case 1:
        if (!d.empty()) d[rng() % d.size()] = uint8_t(rng());
        break;
      case 2: {
        static const uint8_t interesting[] = {0, 1, 0x7f, 0x80, 0xff, '<', '>', '/', '(', ')', '[', ']', '{', '}', '"', '\\', ';', ':', '0', '9'};
        if (!d.empty()) d[rng() % d.size()] = interesting[rng() % sizeof interesting];
        break;
      }
      case 3:
        // The new length is at most one less than the old, so this always shortens and may empty
        // the input.
        if (!d.empty()) d.resize(rng() % d.size());
        break;
      case 4: {
        // Taking the remainder by size + 1 lets the run also land after the last byte.
        size_t pos = d.empty() ? 0 : rng() % (d.size() + 1);
        size_t n = 1 + rng() % 64;
        d.insert(d.begin() + pos, n, uint8_t(rng()));
        break;
      }
      case 5:
        if (d.size() > 1) {
          size_t a = rng() % d.size(), b = rng() % d.size();
          if (a > b) std::swap(a, b);
          // The range excludes b, so equal picks erase nothing and the last byte always survives:
          // with 5 bytes, picks 4 and 1 erase bytes 1 to 3.
          d.erase(d.begin() + a, d.begin() + b);
        }
        break;
      case 6:
        if (!corpus.empty()) {
          const auto& other = corpus[rng() % corpus.size()];
          if (!other.empty()) {
            // The length stays within the donor: with 10 bytes and a = 7, n is 1 to 3.
            size_t a = rng() % other.size(), n = 1 + rng() % std::min<size_t>(other.size() - a, 256);
            size_t pos = d.empty() ? 0 : rng() % (d.size() + 1);
            d.insert(d.begin() + pos, other.begin() + a, other.begin() + a + n);
          }
        }
        break;
      case 7:
        if (!d.empty()) {  // duplicate a slice, to grow nesting and repetition
          size_t a = rng() % d.size(), n = 1 + rng() % std::min<size_t>(d.size() - a, 128);
          // The slice is copied first because a vector must not insert a range of its own
          // elements.
          std::vector<uint8_t> slice(d.begin() + a, d.begin() + a + n);
          d.insert(d.begin() + a, slice.begin(), slice.end());
        }
        break;
    }
  }
  // The cap of 1 MiB applies after the last round, so the input can pass it briefly inside the
  // loop.
  if (d.size() > (1u << 20)) d.resize(1u << 20);
}

}  // namespace

int main(int argc, char** argv) {
  // Runs before the arguments are read, since it receives pointers through which a target may
  // change them.
  LLVMFuzzerInitialize(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SECONDS [SEED_FILE_OR_DIR...]\n", argv[0]);
    return 2;
  }
  // Text that is not a number gives 0, so only the unmodified seeds run.
  double seconds = std::atof(argv[1]);
  std::string name = std::filesystem::path(argv[0]).filename().string();
  std::vector<std::vector<uint8_t>> corpus;
  for (int i = 2; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(p, ec))
        if (e.is_regular_file()) corpus.push_back(read_file(e.path()));
    } else if (std::filesystem::exists(p, ec)) {
      corpus.push_back(read_file(p));
    }
  }
  // Without this entry, the remainder by corpus.size() below would divide by zero.
  if (corpus.empty()) corpus.push_back({});
  // Seeds first, unmodified.
  for (const auto& c : corpus) {
    LLVMFuzzerTestOneInput(c.data(), c.size());
  }
  std::mt19937_64 rng(0x6d69726131ULL);
  auto start = std::chrono::steady_clock::now();
  uint64_t runs = 0;
  // The clock is read only between runs, so a slow input can overshoot the limit. Time also
  // decides how far along the fixed random sequence a run gets.
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    // Works on a copy, so edits never build up in the corpus.
    std::vector<uint8_t> d = corpus[rng() % corpus.size()];
    mutate(d, rng, corpus);
    LLVMFuzzerTestOneInput(d.data(), d.size());
    ++runs;
  }
  std::printf("%s: %llu runs in %.0f s, no failure\n", name.c_str(), (unsigned long long)runs, seconds);
  return 0;
}
