// Replays a fuzz harness's seed corpus through its entry point in the normal
// test run, so every harness is exercised by CI even without libFuzzer.
#include "tests/support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
const OrvexFuzzHarness* FindHarness(const char* name)
{
    for (size_t i = 0; i < kOrvexFuzzHarnessCount; ++i)
        if (std::strcmp(kOrvexFuzzHarnesses[i].name, name) == 0)
            return &kOrvexFuzzHarnesses[i];
    return nullptr;
}
}  // namespace

// The harness and its seed folder come from the environment of the harness's
// CTest entry.
TEST(FuzzReplay, SeedCorpus)
{
    namespace fs = std::filesystem;
    const char* name = std::getenv("ORVEX_FUZZ_HARNESS");
    const char* corpus = std::getenv("ORVEX_FUZZ_CORPUS");
    ASSERT_NE(nullptr, name) << "ORVEX_FUZZ_HARNESS names no harness";
    ASSERT_NE(nullptr, corpus) << "ORVEX_FUZZ_CORPUS names no seed folder";
    const OrvexFuzzHarness* harness = FindHarness(name);
    ASSERT_NE(nullptr, harness) << "no harness " << name << " in this program";
    const fs::path dir = corpus;
    ASSERT_TRUE(fs::is_directory(dir)) << "no seed corpus at " << dir;

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "the seed corpus " << dir << " is empty";

    for (const auto& file : files)
    {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The harness owns a copy of exactly the file's bytes, as libFuzzer gives it.
        std::vector<uint8_t> exact(bytes);
        EXPECT_EQ(0, harness->testOneInput(exact.empty() ? nullptr : exact.data(), exact.size()));
    }
}
