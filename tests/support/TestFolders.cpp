/*
 * Makes one temporary folder per process, points the engine's folders and HOME at it, and later
 * deletes it. All functions share one record whose empty root means that no folder exists, so
 * set-up has to come before paths are built.
 */
#include "tests/support/TestFolders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "Platform/Folders.h"

namespace orvex::test
{
namespace
{
TestFolders g_TestFolders;
}

const TestFolders& SetUpTestFolders()
{
    namespace fs = std::filesystem;
    if (!g_TestFolders.root.empty())
        return g_TestFolders;
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X's in place, so the
    // string has to be writable and holds the real path afterwards.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvex-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return g_TestFolders;
    std::error_code error;
    // Resolves symbolic links in the temporary path, so that later paths share one spelling; if
    // that fails, the path as made is used.
    const fs::path root = fs::canonical(pattern, error);
    g_TestFolders.root = error ? pattern : root.string();
    g_TestFolders.data = g_TestFolders.root + "/Data";
    g_TestFolders.managed = g_TestFolders.data + "/Managed";
    fs::create_directories(g_TestFolders.managed, error);
    fs::create_directories(g_TestFolders.root + "/.config", error);

    SetBundlePath(g_TestFolders.root.c_str());
    SetCachesPath(g_TestFolders.root.c_str());
    // The preferences and the download cache stay inside the test folder,
    // whatever the environment names.
    SetLibraryPath((g_TestFolders.root + "/Library").c_str());
    setenv("HOME", g_TestFolders.root.c_str(), 1);
    return g_TestFolders;
}

const TestFolders& GetTestFolders()
{
    return g_TestFolders;
}

void RemoveTestFolders()
{
    if (g_TestFolders.root.empty())
        return;
    if (std::getenv("ORVEX_KEEP_TEST_FOLDERS") == nullptr)
    {
        std::error_code error;
        std::filesystem::remove_all(g_TestFolders.root, error);
    }
    // Emptying the record lets a later set-up make a new folder.
    g_TestFolders = TestFolders();
}

std::string TestPath(const std::string& relative)
{
    return g_TestFolders.root + "/" + relative;
}

bool WriteTestFile(const std::string& path, const std::string& text)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string ReadTestFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}
