#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include "Runtime/CloudWebServices/EventBlock.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Utilities/SpookyHash.h"
#include "tests/support/TestFolders.h"

using namespace OrvexEngine::CloudWebService;
using orvex::test::ReadTestFile;
using orvex::test::TestPath;
using orvex::test::WriteTestFile;

namespace
{
uint32_t FixedSeconds()
{
    return 1400000000u;
}

// A fresh folder (what an earlier run left is removed; links are removed,
// not followed).
std::string Root(const char* name)
{
    const std::string root = TestPath(name);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    CreateDirectoryWithReport(root);
    return root;
}

void Fill(EventBlock& block, const std::string& header, std::initializer_list<std::pair<const char*, uint32_t>> events)
{
    block.m_Header = header;
    for (const auto& event : events)
        block.AddEvent(CloudEvent::Create(event.first, event.second));
}

std::string Json(const EventBlock& block, uint32_t maximum, uint32_t* flagged = nullptr)
{
    std::string out;
    block.WriteJSON(out, maximum, "header", "events", flagged);
    return out;
}
}

// The post documents: the header part only with a header, the first N
// events (empty texts skipped but counted), the flagged ones counted;
// removing the first events leaves the rest for the next post.
TEST(EventBlock, PostDocuments)
{
    EventBlock block;
    Fill(block, "{}", {{"1", 0}, {"2", 1}});
    uint32_t flagged = 9;
    EXPECT_EQ("{\"header\":{},\"events\":[1]}", Json(block, 1, &flagged));
    EXPECT_EQ(0u, flagged);
    block.RemoveFirst(1);
    EXPECT_TRUE(block.m_Dirty);
    EXPECT_EQ("{\"header\":{},\"events\":[2]}", Json(block, 1, &flagged));
    EXPECT_EQ(1u, flagged);
    block.RemoveFirst(5);
    EXPECT_EQ(0u, block.m_FlaggedCount);
    EXPECT_EQ("{\"header\":{},\"events\":[]}", Json(block, 10));

    EventBlock bare;
    Fill(bare, "", {{"{\"a\":1}", 0}, {"", 0}, {"[3]", 0}, {"4", 0}});
    std::string out;
    EXPECT_EQ(3u, bare.WriteJSON(out, 3, "header", "events", nullptr));
    EXPECT_EQ("{\"events\":[{\"a\":1},[3]]}", out);
}

// A block is named by its stamp and its header's hash when first saved;
// "e" holds one event a line with nonzero flags in parentheses, "s" the
// header; loading reads them back in pieces of any size, a parenthesis
// without a number is text, the text after the last line break is dropped.
TEST(EventBlock, SavedFoldersReadBack)
{
    SetEventBlockClock(&FixedSeconds);
    const std::string root = Root("blocks");
    EventBlock block;
    block.m_RootFolder = root;
    Fill(block, "{\"app\":\"toy\"}", {{"{\"n\":1}", 0}, {"{\"n\":2}", 3}, {"{\"n\":3}", 0}});
    ASSERT_TRUE(block.Save());
    EXPECT_FALSE(block.m_Dirty);
    EXPECT_EQ(1400000000ull * 100000u + block.m_Counter, block.m_Stamp);
    uint64_t first = 0x12345678, second = 0x12345678;
    SpookyHash::Hash128(block.m_Header.data(), block.m_Header.size(), &first, &second);
    char expected[40];
    std::snprintf(expected, sizeof expected, "%llu.%08x", static_cast<unsigned long long>(block.m_Stamp),
                  static_cast<uint32_t>(first));
    EXPECT_EQ(expected, block.m_Name);
    EXPECT_TRUE(IsEventBlockName(block.m_Name));
    const std::string folder = root + "/" + block.m_Name;
    EXPECT_EQ("{\"n\":1}\n(3){\"n\":2}\n{\"n\":3}\n", ReadTestFile(folder + "/e"));
    EXPECT_EQ("{\"app\":\"toy\"}", ReadTestFile(folder + "/s"));

    EventBlock stamped;
    stamped.m_RootFolder = root;
    stamped.m_Stamp = 1400000000ull * 100000u + 7;
    Fill(stamped, "", {{"1", 0}});
    ASSERT_TRUE(stamped.Save());
    EXPECT_EQ(0u, stamped.m_Name.rfind("140000000000007.", 0)) << stamped.m_Name;
    EXPECT_EQ(24u, stamped.m_Name.size());

    // Re-saved after its first events were posted: only the rest.
    block.RemoveFirst(1);
    ASSERT_TRUE(block.Save());
    EXPECT_EQ("(3){\"n\":2}\n{\"n\":3}\n", ReadTestFile(folder + "/e"));

    for (size_t bufferSize : {1u, 3u, 7u, 4096u})
    {
        EventBlock loaded;
        loaded.m_RootFolder = root;
        std::vector<char> buffer(bufferSize);
        ASSERT_TRUE(loaded.Load(block.m_Name, buffer.data(), buffer.size())) << bufferSize;
        ASSERT_EQ(2u, loaded.m_Events.size()) << bufferSize;
        EXPECT_EQ(3u, loaded.m_Events[0]->GetFlags());
        EXPECT_EQ("{\"n\":2}", loaded.m_Events[0]->GetText());
        EXPECT_EQ(1u, loaded.m_FlaggedCount);
        EXPECT_EQ("{\"app\":\"toy\"}", loaded.m_Header);
        EXPECT_FALSE(loaded.m_Dirty);
    }

    ASSERT_TRUE(WriteTestFile(root + "/7.0000abcd/e", "(x)1\n(12)\n()2\n(4294967296)3\n\n(7)tail"));
    ASSERT_TRUE(WriteTestFile(root + "/7.0000abcd/s", "{}"));
    EventBlock odd;
    odd.m_RootFolder = root;
    char buffer[5];
    ASSERT_TRUE(odd.Load("7.0000abcd", buffer, sizeof buffer));
    ASSERT_EQ(4u, odd.m_Events.size());
    EXPECT_EQ("(x)1", odd.m_Events[0]->GetText());
    EXPECT_EQ(0u, odd.m_Events[0]->GetFlags());
    EXPECT_EQ("", odd.m_Events[1]->GetText());
    EXPECT_EQ(12u, odd.m_Events[1]->GetFlags());
    EXPECT_EQ("()2", odd.m_Events[2]->GetText());
    EXPECT_EQ("(4294967296)3", odd.m_Events[3]->GetText());
    SetEventBlockClock(nullptr);
}

// What cannot be a block: no events to save; a missing, empty, oversized or
// special "e" or "s"; names not of the block form; a link in a block
// folder's place is removed without touching what it points to.
TEST(EventBlock, RefusedBlocksAndSafeDeletion)
{
    const std::string root = Root("refused");
    EventBlock empty;
    empty.m_RootFolder = root;
    empty.m_Header = "{}";
    EXPECT_FALSE(empty.Save());

    struct Case
    {
        const char* name;
        std::string events;
        std::string header;
    };
    const Case cases[] = {
        {"1.00000001", "", "{}"},
        {"2.00000002", "1\n", ""},
        {"3.00000003", std::string(kMaximumEventBlockFileBytes + 1, '\n'), "{}"},
    };
    for (const Case& c : cases)
    {
        const std::string folder = root + "/" + c.name;
        ASSERT_TRUE(WriteTestFile(folder + "/e", c.events));
        ASSERT_TRUE(WriteTestFile(folder + "/s", c.header));
        EventBlock block;
        block.m_RootFolder = root;
        char buffer[64];
        EXPECT_FALSE(block.Load(c.name, buffer, sizeof buffer)) << c.name;
    }
    const std::string fifo = root + "/4.00000004";
    CreateDirectoryWithReport(fifo);
    ASSERT_EQ(0, mkfifo((fifo + "/e").c_str(), 0600));
    EventBlock special;
    special.m_RootFolder = root;
    char buffer[64];
    EXPECT_FALSE(special.Load("4.00000004", buffer, sizeof buffer)) << "a FIFO is not opened";
    EXPECT_FALSE(special.Load("5.00000005", buffer, sizeof buffer)) << "a missing folder";

    for (const char* name : {"", ".", "1.0000000", "1.000000001", "x.00000001", "12.0000000g", "../1.00000001", "1400000000700007.deadBEEF"})
        EXPECT_EQ(std::string(name) == "1400000000700007.deadBEEF", IsEventBlockName(name)) << name;

    // A planted link named like a block: deleting it leaves the target's files.
    const std::string target = Root("elsewhere");
    ASSERT_TRUE(WriteTestFile(target + "/e", "keep\n"));
    ASSERT_EQ(0, symlink(target.c_str(), (root + "/6.00000006").c_str()));
    EXPECT_TRUE(DeleteEventBlockFolder(root, "6.00000006"));
    EXPECT_EQ("keep\n", ReadTestFile(target + "/e"));
    struct stat status;
    EXPECT_NE(0, lstat((root + "/6.00000006").c_str(), &status));
    EXPECT_TRUE(DeleteEventBlockFolder(root, "1.00000001"));
    EXPECT_NE(0, lstat((root + "/1.00000001").c_str(), &status));
    EXPECT_FALSE(DeleteEventBlockFolder(root, ".."));
}
