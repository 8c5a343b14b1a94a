#pragma once
// A test with a folder of its own below the process's temporary folder
// ("orvex-tmp-<name>-XXXXXX"), removed after the test. Header only.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace orvex::test
{
class TempFolderTest : public ::testing::Test
{
protected:
    explicit TempFolderTest(const char* name) : m_Name(name) {}
    void SetUp() override
    {
        std::string made = (std::filesystem::temp_directory_path() / ("orvex-tmp-" + m_Name + "-XXXXXX")).string();
        ASSERT_NE(mkdtemp(made.data()), nullptr);
        folder = made;
    }
    void TearDown() override
    {
        if (!folder.empty())
            std::filesystem::remove_all(folder);
    }

    std::string folder;

private:
    std::string m_Name;
};
}
