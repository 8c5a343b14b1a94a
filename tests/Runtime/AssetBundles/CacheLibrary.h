#pragma once
// The Library folder the bundle cache lives in, for the tests that cache: a
// folder of the test's own, emptied first (what an earlier test or run cached
// there is gone), or a file where the folder should be. The cache manager
// indexes the folder chosen; the process's folder comes back at the end.
#include <string>

#include "Platform/Folders.h"
#include "Runtime/AssetBundles/BundleCache.h"
#include "Runtime/Files/FileUtilities.h"
#include "tests/support/TestFolders.h"

namespace orvex::test
{
class ScopedCacheLibrary
{
public:
    // With indexing false the cache manager is left alone (tests of their
    // own caches, which the manager's index thread would meet in the folder).
    explicit ScopedCacheLibrary(bool indexing = true) : m_Previous(GetLibraryPath()), m_Indexing(indexing) {}
    ~ScopedCacheLibrary() { Use(m_Previous); }
    ScopedCacheLibrary(const ScopedCacheLibrary&) = delete;
    ScopedCacheLibrary& operator=(const ScopedCacheLibrary&) = delete;

    // An empty folder of that name in the test folder; answers its path.
    std::string UseEmpty(const char* name)
    {
        const std::string folder = TestPath(name);
        DeletePathRecursive(folder);
        Use(folder);
        return folder;
    }
    // A file of that name in the test folder as the Library folder.
    bool UseFile(const char* name)
    {
        const std::string path = TestPath(name);
        DeletePathRecursive(path);
        if (!WriteTestFile(path, "x"))
            return false;
        Use(path);
        return true;
    }

private:
    void Use(const std::string& folder)
    {
        SetLibraryPath(folder.c_str());
        if (m_Indexing)
            GetBundleCacheManager().Init();
    }

    std::string m_Previous;
    bool m_Indexing;
};
}
