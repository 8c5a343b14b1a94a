// Replays fuzz harnesses' seed corpora through their entry points in the
// normal test run, so every harness is exercised by CI even without libFuzzer.
//
// The program links every harness, and starting it (its many shared
// libraries under AddressSanitizer) costs more than most harnesses' seeds, so
// one process replays several: ORVEX_FUZZ_HARNESSES names them (separated by
// commas; all of them when unset). Each still runs in a process of its own,
// forked before anything starts, so a harness that crashes or leaks neither
// hides the others nor leaves them its state.
#include "tests/support/FuzzReplay.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/TestEnvironment.h"
#include "tests/support/TestPaths.h"

namespace
{
namespace fs = std::filesystem;

const OrvexFuzzHarness* FindHarness(const std::string& name)
{
    for (size_t i = 0; i < kOrvexFuzzHarnessCount; ++i)
        if (name == kOrvexFuzzHarnesses[i].name)
            return &kOrvexFuzzHarnesses[i];
    return nullptr;
}

// Every seed file of the harness's folder, in name order.
class SeedCorpusTest : public ::testing::Test
{
public:
    SeedCorpusTest(const OrvexFuzzHarness& harness, fs::path dir) : m_Harness(harness), m_Dir(std::move(dir)) {}

    void TestBody() override
    {
        ASSERT_TRUE(fs::is_directory(m_Dir)) << "no seed corpus at " << m_Dir;
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(m_Dir))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        ASSERT_FALSE(files.empty()) << "the seed corpus " << m_Dir << " is empty";

        for (const auto& file : files)
        {
            SCOPED_TRACE(file.string());
            std::ifstream in(file, std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The harness owns a copy of exactly the file's bytes, as libFuzzer gives it.
            std::vector<uint8_t> exact(bytes);
            EXPECT_EQ(0, m_Harness.testOneInput(exact.empty() ? nullptr : exact.data(), exact.size()));
        }
    }

private:
    const OrvexFuzzHarness& m_Harness;
    fs::path m_Dir;
};

// The forked process of one harness: its test is the only one registered.
// The engine is started for a harness on its services, as the shared test
// main starts it; a plain harness runs on nothing started, as in its
// libFuzzer program (starting and stopping the engine cost each of those
// children about 0.07 CPU s).
int ReplayHarness(const OrvexFuzzHarness& harness, int argc, char** argv)
{
    const fs::path dir = fs::path(orvex::test::SourceDir()) / "fuzz" / "corpus" / harness.name;
    ::testing::RegisterTest("FuzzReplay", harness.name, nullptr, nullptr, __FILE__, __LINE__,
                            [&harness, dir]() -> ::testing::Test* { return new SeedCorpusTest(harness, dir); });
    if (harness.engine)
        return orvex::test::RunEngineTests(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

std::vector<std::string> HarnessNames()
{
    std::vector<std::string> names;
    const char* list = std::getenv("ORVEX_FUZZ_HARNESSES");
    if (list == nullptr)
    {
        for (size_t i = 0; i < kOrvexFuzzHarnessCount; ++i)
            names.emplace_back(kOrvexFuzzHarnesses[i].name);
        return names;
    }
    std::string rest = list;
    for (size_t start = 0; start <= rest.size();)
    {
        const size_t end = std::min(rest.find(',', start), rest.size());
        if (end > start)
            names.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// Threads the parent had would be missing from every child.
bool IsSingleThreaded()
{
    std::error_code error;
    auto tasks = fs::directory_iterator("/proc/self/task", error);
    return !error && std::distance(tasks, fs::directory_iterator()) == 1;
}
}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> names = HarnessNames();
    if (names.empty())
    {
        std::fprintf(stderr, "fuzz replay: ORVEX_FUZZ_HARNESSES names no harness\n");
        return 1;
    }
    if (!IsSingleThreaded())
    {
        std::fprintf(stderr, "fuzz replay: the process has threads before the first fork\n");
        return 1;
    }
    std::vector<std::string> failed;
    for (const std::string& name : names)
    {
        const OrvexFuzzHarness* harness = FindHarness(name);
        if (harness == nullptr)
        {
            std::printf("fuzz replay: %s: FAILED (no such harness in this program)\n", name.c_str());
            failed.push_back(name);
            continue;
        }
        std::fflush(nullptr);  // what is buffered is printed once, not once more per child
        const pid_t child = fork();
        if (child < 0)
        {
            std::perror("fuzz replay: fork");
            return 1;
        }
        if (child == 0)
            std::exit(ReplayHarness(*harness, argc, argv));  // exit, not _exit: the leak check runs at exit
        int status = 0;
        while (waitpid(child, &status, 0) < 0)
        {
            if (errno != EINTR)
            {
                std::perror("fuzz replay: waitpid");
                return 1;
            }
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            continue;
        failed.push_back(name);
        if (WIFSIGNALED(status))
            std::printf("fuzz replay: %s: FAILED (killed by signal %d)\n", name.c_str(), WTERMSIG(status));
        else
            std::printf("fuzz replay: %s: FAILED (exit status %d)\n", name.c_str(), WEXITSTATUS(status));
    }
    std::printf("fuzz replay: %zu of %zu harnesses passed", names.size() - failed.size(), names.size());
    for (size_t i = 0; i < failed.size(); ++i)
        std::printf("%s%s", i == 0 ? "; failed: " : ", ", failed[i].c_str());
    std::printf("\n");
    return failed.empty() ? 0 : 1;
}
