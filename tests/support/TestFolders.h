#pragma once
#include <string>

namespace orvex::test
{
// The temporary folder of one test process. It serves as the application
// bundle (with "Data" and "Data/Managed"), as the caches folder and as HOME
// (with ".config"), set through the platform stand-ins and the environment.
struct TestFolders
{
    std::string root;
    std::string data;
    std::string managed;
};

// Creates the folder and points the bundle path, the caches folder and HOME at
// it. Called by the shared test main before the engine starts.
const TestFolders& SetUpTestFolders();
// The folders of SetUpTestFolders (empty before it).
const TestFolders& GetTestFolders();
// Removes the folder and everything in it (kept when ORVEX_KEEP_TEST_FOLDERS is set).
void RemoveTestFolders();

// A path inside the test folder.
std::string TestPath(const std::string& relative);
// Writes text to a file (creating missing parent folders); false on failure.
bool WriteTestFile(const std::string& path, const std::string& text);
// The whole file, or an empty text when it cannot be read.
std::string ReadTestFile(const std::string& path);
}
