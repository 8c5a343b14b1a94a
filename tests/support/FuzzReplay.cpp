// Replays a fuzz harness's seed corpus through its entry point in the normal
// test run, so every harness is exercised by CI even without libFuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// The harness's seed folder, defined in a source of its own per replay program.
extern const char* const kOrvexFuzzCorpusDir;

TEST(FuzzReplay, SeedCorpus)
{
    namespace fs = std::filesystem;
    const fs::path dir = kOrvexFuzzCorpusDir;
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
        EXPECT_EQ(0, LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size()));
    }
}
