// Linked into every test program: a private temporary folder per process,
// named to GoogleTest (TEST_TMPDIR, read by ::testing::TempDir()) and to the
// code under test (TMPDIR), removed at exit. Test programs of several
// checkouts and builds run at once on one machine; a fixed name under /tmp
// ("sound-manager.bank") let one run rewrite another's file mid-test. A
// process started with TEST_TMPDIR set (a child a test runs, a death test's
// re-run) uses its parent's folder. The folder is named after the program,
// so one left behind (a process killed, or ended without its exit
// handlers) says whose it is.
#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace
{
std::string g_Folder;
pid_t g_Owner = 0;

void RemoveFolder()
{
    // A forked child that exits normally must not take its parent's folder.
    if (getpid() != g_Owner || std::getenv("ORVEX_KEEP_TEST_FOLDERS") != nullptr)
        return;
    std::error_code error;
    std::filesystem::remove_all(g_Folder, error);
}

const bool g_PrivateTempFolder = [] {
    if (const char* set = std::getenv("TEST_TMPDIR"); set != nullptr && *set != '\0')
        return false;
    const char* base = std::getenv("TMPDIR");
    std::string program;
    for (const char* c = program_invocation_short_name; *c != '\0' && program.size() < 40; ++c)
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '_')
            program += *c;
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/orvex-tmp-" + program +
                          (program.empty() ? "" : "-") + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        return false;
    g_Folder = pattern;
    g_Owner = getpid();
    setenv("TEST_TMPDIR", g_Folder.c_str(), 1);
    setenv("TMPDIR", g_Folder.c_str(), 1);
    std::atexit(RemoveFolder);
    return true;
}();
}
