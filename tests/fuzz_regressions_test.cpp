// Replays the fuzz corpus and every input that once crashed a fuzz target
// (fuzz/corpus/<target>/, fuzz/regressions/<target>/) through the same entry
// functions the libFuzzer targets call, so the normal suite keeps them
// fixed without libFuzzer.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"
#include "entries.h"
#include "entries_support.h"

namespace calidad::fuzz {
namespace {

namespace fs = std::filesystem;

const fs::path FUZZ_DIR = CALIDAD_FUZZ_DIR;

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FuzzInputs : public ::testing::TestWithParam<FuzzTarget> {};

TEST_P(FuzzInputs, CorpusAndRegressionsPassTheEntry) {
  const FuzzTarget& target = GetParam();
  const std::vector<fs::path> corpus = files_in(FUZZ_DIR / "corpus" / std::string(target.name));
  EXPECT_FALSE(corpus.empty()) << "no seed corpus for " << target.name;
  std::vector<fs::path> inputs = corpus;
  const std::vector<fs::path> regressions = files_in(FUZZ_DIR / "regressions" / std::string(target.name));
  inputs.insert(inputs.end(), regressions.begin(), regressions.end());
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(path_to_utf8(input));
    const std::string bytes = read_bytes(input);
    try {
      target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    } catch (const InvariantError& e) {
      ADD_FAILURE() << "invariant broken: " << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "escaped the entry: " << e.what();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(FUZZ_TARGETS),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) { return std::string(info.param.name); });

// Every folder of inputs belongs to a target, so none is silently skipped.
TEST(FuzzInputFolders, NameTargets) {
  std::set<std::string> names;
  for (const FuzzTarget& t : FUZZ_TARGETS) names.insert(std::string(t.name));
  for (const char* kind : {"corpus", "regressions"}) {
    if (!fs::is_directory(FUZZ_DIR / kind)) continue;
    for (const auto& entry : fs::directory_iterator(FUZZ_DIR / kind)) {
      EXPECT_TRUE(names.count(path_to_utf8(entry.path().filename())) != 0) << entry.path() << " names no fuzz target";
    }
  }
}

}  // namespace
}  // namespace calidad::fuzz
