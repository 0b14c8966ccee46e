// tarv-cli decode against canmatrix, an independent decoder, on a DBC of awkward signals (both
// byte orders, 1 to 64 bits, signed, scaled, float and double, multiplexed, value tables) and
// random frames. Skipped with a message when canmatrix is not installed.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "process.h"

namespace tarv {
namespace {

const std::string kCli = TARV_CLI_PATH;
const std::string kOracle = TARV_DBC_ORACLE;

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string f; std::getline(in, f, ',');) fields.push_back(f);
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

bool SameValue(const std::string& ours, const std::string& theirs) {
  const double a = std::strtod(ours.c_str(), nullptr), b = std::strtod(theirs.c_str(), nullptr);
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  if (std::isinf(a) || std::isinf(b)) return a == b;
  // Both print the shortest text that reads back as the same double: the values are equal.
  return a == b;
}

TEST(DbcInterop, DecodedValuesMatchCanmatrix) {
  const std::filesystem::path dir = test::FreshTestDir();
  {
    test::Process oracle({"/usr/bin/python3", kOracle, dir.string()},
                         (dir / "oracle.err").string());
    const int status = oracle.Wait();
    if (status == 77) GTEST_SKIP() << "python3-canmatrix is not installed";
    ASSERT_EQ(status, 0) << test::FileText((dir / "oracle.err").string());
  }
  test::Process decode(
      {kCli, "decode", "--dbc", (dir / "bus.dbc").string(), (dir / "frames.log").string()},
      (dir / "decode.err").string());
  std::vector<std::string> ours;
  for (std::string line; !(line = decode.ReadLine()).empty();) ours.push_back(line);
  ASSERT_EQ(decode.Wait(), 0) << test::FileText((dir / "decode.err").string());
  std::stringstream expected(test::FileText((dir / "expected.csv").string()));
  std::vector<std::string> theirs;
  for (std::string line; std::getline(expected, line);) theirs.push_back(line);
  ASSERT_EQ(ours.size(), theirs.size());
  ASSERT_GT(ours.size(), 1000u);
  EXPECT_EQ(ours[0], theirs[0]);
  for (std::size_t i = 1; i < ours.size(); ++i) {
    const std::vector<std::string> a = Fields(ours[i]), b = Fields(theirs[i]);
    ASSERT_EQ(a.size(), 8u) << ours[i];
    ASSERT_EQ(b.size(), 8u) << theirs[i];
    for (std::size_t c = 0; c < 8; ++c) {
      if (c == 5) {
        EXPECT_TRUE(SameValue(a[c], b[c])) << "ours: " << ours[i] << "\ncanmatrix: " << theirs[i];
      } else {
        EXPECT_EQ(a[c], b[c]) << "ours: " << ours[i] << "\ncanmatrix: " << theirs[i];
      }
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarv
