#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Tracking/Base/KitBuffers.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/TextDetection/Engine/TextDatabase.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/KitZipFixtures.h"
#include "tests/support/TestFolders.h"

using namespace VRIX;
using orvex::test::KitZipEntry;

namespace
{
bool DatabaseLogged(const orvex::test::KitLogCapture& capture, const char* text)
{
    for (const auto& line : capture.Lines())
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}

std::string Index(const std::string& wordList)
{
    return "<?xml version=\"1.0\"?>\n<VRIXWordListConfig>\n" + wordList + "</VRIXWordListConfig>\n";
}
}

class TextDatabaseFile : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { orvex::test::SetUpTestFolders(); }
    static void TearDownTestSuite() { orvex::test::RemoveTestFolders(); }

    // Opens an archive of the entries written for the test.
    void Open(const std::vector<KitZipEntry>& entries)
    {
        const std::string path = orvex::test::TestPath("db-" + std::to_string(++m_Count) + ".zip");
        ASSERT_TRUE(orvex::test::WriteKitZip(path, entries));
        TextDatabase::open(m_Database, StoragePath(path.c_str(), kStorageFull));
        ASSERT_NE(m_Database.storage, nullptr);
    }
    void TearDown() override { TextDatabase::close(m_Database); }

    TextDatabase m_Database;
    int m_Count = 0;
};

TEST_F(TextDatabaseFile, AcceptsMajorVersionsBelowThree)
{
    const struct
    {
        const char* wordList;
        bool accepted;
        bool message;
    } cases[] = {
        {"<WordList version=\"2.9\"/>", true, false},
        {"<WordList version=\"3.0\"/>", false, true},
        {"<WordList version=\"2\"/>", true, false},
        {"<WordList/>", false, false},
        {"<Other version=\"1.0\"/>", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.wordList);
        TextDatabase::close(m_Database);
        Open({{"wordlist.xml", Index(c.wordList)}});
        orvex::test::KitLogCapture capture;
        EXPECT_EQ(TextDatabase::checkVersion(m_Database), c.accepted);
        EXPECT_EQ(DatabaseLogged(capture, "This version of the Vesprin SDK is not compatible with this Device Database. "
                                  "Please upgrade to a newer version of the Vesprin SDK "),
                  c.message);
    }
}

TEST_F(TextDatabaseFile, ListsModelNamesBySectionInDocumentOrder)
{
    Open({{"wordlist.xml",
           Index("<WordList version=\"2.0\">\n<WordDecoder name=\"words\"/>\n<CharDecoder name=\"c_4trans\"/>\n"
                 "<WordDecoder name=\"compound\" name2=\"x\"/>\n<WordDecoder/>\n<TextDetector name=\"td\"/>\n"
                 "</WordList>\n")},
          {"c_4trans", "tree bytes"}});
    const KitVector<KitString>& words = TextDatabase::modelNames(m_Database, kSectionWordDecoder);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_STREQ(words[0].c_str(), "words");
    EXPECT_STREQ(words[1].c_str(), "compound");
    // The list is the database's own: the next call replaces it.
    const KitVector<KitString>& chars = TextDatabase::modelNames(m_Database, kSectionCharDecoder);
    ASSERT_EQ(chars.size(), 1u);
    EXPECT_STREQ(chars[0].c_str(), "c_4trans");
    EXPECT_TRUE(TextDatabase::modelNames(m_Database, 3).empty());

    const SmartPtr<KitMemoryBuffer> model = TextDatabase::readFile(m_Database, KitString("c_4trans"));
    ASSERT_TRUE(model);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(model->data()), model->size()), "tree bytes");
    EXPECT_FALSE(TextDatabase::readFile(m_Database, KitString("missing")));

    TextDatabase::close(m_Database);
    EXPECT_EQ(m_Database.names.size(), 0u);
    EXPECT_EQ(m_Database.names.capacity(), 0u);
}

TEST_F(TextDatabaseFile, PathWithoutArchiveGivesDatabaseWithoutStorage)
{
    const std::string path = orvex::test::TestPath("not-an-archive.zip");
    orvex::test::WriteTestFile(path, "plain text, no archive");
    TextDatabase database;
    for (const std::string& p : {path, orvex::test::TestPath("missing.zip")})
    {
        TextDatabase::open(database, StoragePath(p.c_str(), kStorageFull));
        EXPECT_EQ(database.storage, nullptr);
        EXPECT_FALSE(TextDatabase::checkVersion(database));
        EXPECT_TRUE(TextDatabase::modelNames(database, 0).empty());
        EXPECT_FALSE(TextDatabase::readFile(database, KitString("wordlist.xml")));
        TextDatabase::close(database);
    }
}

TEST(TextMemoryIO, ReadsWithinTheBlockOnly)
{
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    MemoryIO io;
    io.init(bytes, sizeof(bytes));
    uint8_t out[8] = {};
    EXPECT_TRUE(io.read(out, 2, 2));
    EXPECT_EQ(out[3], 4);
    {
        orvex::test::KitLogCapture capture;
        EXPECT_FALSE(io.read(out, 1, 3));
        EXPECT_TRUE(DatabaseLogged(capture, "memory read overflow"));
    }
    EXPECT_EQ(io.cursor, bytes + 4);
    // The product is checked in 64 bits: a count that wraps a pointer sum is refused.
    EXPECT_FALSE(io.read(out, 0x4000000000000001ull, 4));
    EXPECT_FALSE(io.read(out, UINT64_MAX, UINT64_MAX));
    EXPECT_EQ(io.cursor, bytes + 4);
    EXPECT_TRUE(io.read(out, 1, 2));
    EXPECT_TRUE(io.read(out, 4, 0));  // zero bytes at the end
    io.reset();
    orvex::test::KitLogCapture capture;
    EXPECT_FALSE(io.read(out, 1, 0));
    EXPECT_TRUE(DatabaseLogged(capture, "MemoryIO instance is not initialized"));
    EXPECT_EQ(io.start, bytes);
}
