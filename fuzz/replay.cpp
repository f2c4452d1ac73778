// Runs a fuzz target's inputs once each, without the fuzzer, so that the
// test suite (built with any compiler, with or without the sanitizers)
// runs every seed and every regression case: each file named, or every
// file in each directory named, in name order. An input that breaks what
// the target checks aborts the run.
//
//   TARGET_replay FILE|DIR...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
    __attribute__((weak));

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> inputs;
  for (int k = 1; k < argc; ++k) {
    if (fs::is_directory(argv[k])) {
      std::vector<fs::path> here;
      for (const fs::directory_entry& entry : fs::directory_iterator(argv[k]))
        if (entry.is_regular_file()) here.push_back(entry.path());
      std::sort(here.begin(), here.end());
      inputs.insert(inputs.end(), here.begin(), here.end());
    } else {
      inputs.emplace_back(argv[k]);
    }
  }
  // The target may take the console for itself.
  std::FILE* out = stdout;
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
      std::fprintf(out, "%s: cannot be read\n", input.c_str());
      return 2;
    }
    std::fprintf(out, "%s (%zu bytes)\n", input.c_str(), bytes.size());
    std::fflush(out);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::fprintf(out, "%zu passed, 0 failed\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
