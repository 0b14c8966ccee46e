// Runs a libFuzzer entry point without libFuzzer: on the files named on the command line, or
// on a fixed series of pseudo-random inputs, so the target's checks run in every build.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) {
      std::ifstream in(argv[i], std::ios::binary);
      std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    return 0;
  }
  std::mt19937 rng(12345);
  for (int run = 0; run < 20000; ++run) {
    std::vector<std::uint8_t> bytes(rng() % (run % 100 == 0 ? 20000 : 600));
    const unsigned density = rng() % 4;  // some inputs mostly zero, some mostly 0xFF
    for (auto& b : bytes) {
      const unsigned r = rng();
      b = density == 0 ? 0 : density == 1 ? 0xFF : static_cast<std::uint8_t>(r);
      if (rng() % 8 == 0) b = static_cast<std::uint8_t>(r >> 8);
    }
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  return 0;
}
