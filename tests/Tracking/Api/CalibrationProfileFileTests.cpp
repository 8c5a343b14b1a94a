// The calibration profile file ".vdecp" in the kit's media folder of the
// test's caches folder: written whole after every change, read back, and
// kept as it was when a change cannot be written.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "Platform/Folders.h"
#include "Tracking/Api/EyewearSubsystem.h"
#include "Tracking/Platform/Files/PlatformFiles.h"
#include "tests/support/KitLogCapture.h"
#include "tests/support/TestFolders.h"

namespace VRIX
{
namespace
{
class KitFoldersForProfiles : public ::testing::Environment
{
public:
    void SetUp() override
    {
        orvex::test::SetUpTestFolders();
        ASSERT_EQ(PLCreateDataFolders(), 0);
    }
    void TearDown() override { orvex::test::RemoveTestFolders(); }
};
const auto* const g_ProfileFolders = ::testing::AddGlobalTestEnvironment(new KitFoldersForProfiles);

std::string MediaPath(const char* name)
{
    return std::string(GetCachesPath()) + "/VRIX/sdcard/" + name;
}

bool LoggedLine(const orvex::test::KitLogCapture& capture, const std::string& text)
{
    for (const auto& line : capture.Lines())
        if (line.text.find(text) != std::string::npos)
            return true;
    return false;
}

EyewearMatrix Numbered(float start)
{
    EyewearMatrix matrix;
    for (int i = 0; i < 16; ++i)
        matrix.m[i] = start + 0.5f * static_cast<float>(i);
    return matrix;
}

bool SameMatrix(const EyewearMatrix& a, const EyewearMatrix& b)
{
    return std::memcmp(a.m, b.m, sizeof(a.m)) == 0;
}

class CalibrationProfileFileTest : public ::testing::Test
{
protected:
    void SetUp() override { Remove(); }
    void TearDown() override { Remove(); }
    static void Remove()
    {
        std::error_code error;
        std::filesystem::remove_all(MediaPath(".vdecp"), error);
        std::filesystem::remove_all(MediaPath(".vdecp.new"), error);
    }
    // Three profiles: 2 named and active, 5 with only a right matrix, 10
    // with both.
    static void Fill(CalibrationProfileManager& manager)
    {
        ASSERT_TRUE(manager.setProjectionMatrix(2, 1, Numbered(1)));
        ASSERT_TRUE(manager.setProjectionMatrix(2, 2, Numbered(100)));
        ASSERT_TRUE(manager.setProfileName(2, u"Left-handed Ann, thirty units!"));
        ASSERT_TRUE(manager.setActiveProfile(2));
        ASSERT_TRUE(manager.setProjectionMatrix(5, 0, Numbered(-7)));
        ASSERT_TRUE(manager.setProjectionMatrix(10, 1, Numbered(3)));
        ASSERT_TRUE(manager.setProjectionMatrix(10, 2, Numbered(4)));
    }
    static std::string Bytes() { return orvex::test::ReadTestFile(MediaPath(".vdecp")); }
    static void WriteBytes(const std::string& bytes) { ASSERT_TRUE(orvex::test::WriteTestFile(MediaPath(".vdecp"), bytes)); }
};

TEST_F(CalibrationProfileFileTest, ANewInstallationCreatesTheFileAndItReadsBack)
{
    CalibrationProfileManager manager;
    {
        orvex::test::KitLogCapture capture;
        EXPECT_TRUE(manager.load());
        EXPECT_TRUE(LoggedLine(capture,
                               "Calibration profile file does not exist or is not accessible, a new one will be created."));
    }
    Fill(manager);
    const std::string bytes = Bytes();
    ASSERT_EQ(bytes.size(), 1942u);
    EXPECT_EQ(uint8_t(bytes[0]), 0xEF);
    EXPECT_EQ(uint8_t(bytes[1]), 1);
    // Profile 2's record: markers, flags, the name's first unit little-endian.
    const std::string second = bytes.substr(2 + 194, 194);
    EXPECT_EQ(second.substr(0, 4), std::string("\xFD\xFF\x01\x01", 4));
    EXPECT_EQ(second.substr(4, 2), std::string("L\0", 2));
    EXPECT_EQ(second.substr(192, 2), std::string("\xFF\xBF", 2));
    EXPECT_EQ(bytes.substr(2, 4), std::string("\xFD\xFF\x00\x00", 4));  // an unused profile is written too

    CalibrationProfileManager reread;
    EXPECT_TRUE(reread.load());
    EXPECT_EQ(reread.getUsedCount(), 3);
    EXPECT_EQ(reread.getActiveProfile(), 2);
    EXPECT_EQ(std::u16string(reread.getProfileName(2)), u"Left-handed Ann, thirty units!");
    EXPECT_EQ(std::u16string(reread.getProfileName(5)), u"");
    EXPECT_TRUE(SameMatrix(reread.getProjectionMatrix(2, 1), Numbered(1)));
    EXPECT_TRUE(SameMatrix(reread.getProjectionMatrix(2, 2), Numbered(100)));
    EXPECT_TRUE(SameMatrix(reread.getProjectionMatrix(5, 0), Numbered(-7)));
    EXPECT_TRUE(SameMatrix(reread.getProjectionMatrix(10, 1), Numbered(3)));
    EXPECT_FALSE(reread.isProfileUsed(1));
    // A cleared profile is saved empty.
    ASSERT_TRUE(reread.clearProfile(2));
    CalibrationProfileManager third;
    EXPECT_TRUE(third.load());
    EXPECT_EQ(third.getUsedCount(), 2);
    EXPECT_EQ(third.getActiveProfile(), 0);
}

TEST_F(CalibrationProfileFileTest, DamagedFilesLoadWhatTheyHoldAndNoMore)
{
    CalibrationProfileManager writer;
    Fill(writer);
    const std::string good = Bytes();
    ASSERT_EQ(good.size(), 1942u);
    auto record = [](int id) { return size_t(2 + 194 * (id - 1)); };
    // Before each load profile 7 is used in memory only; the file's own
    // used profiles are 2 (active), 5 and 10.
    struct Case
    {
        const char* name;
        std::string bytes;
        bool loads;
        const char* message;
        int used;
        bool sevenKept;
        int active;
    };
    std::string wrongMagic = good, newer = good, badStart = good, badEnd = good, twoActive = good;
    wrongMagic[0] = '\x01';
    newer[1] = '\x02';
    badStart[record(2)] = 0;
    badEnd[record(10) + 192] = 0;
    twoActive[record(5) + 3] = 1;
    const Case cases[] = {
        {"wrong magic byte", wrongMagic, false, "Calibration file is corrupt, no profiles loaded.", 1, true, 0},
        {"newer version", newer, true, "Calibration file version is newer, profiles may fail to load.", 3, false, 2},
        {"header cut", good.substr(0, 1), false, "Error reading calibration profile file.", 1, true, 0},
        {"cut in profile 5", good.substr(0, record(5) + 100), false, nullptr, 2, true, 2},
        {"profile 2 without its start marker", badStart, false, nullptr, 2, false, 0},
        {"profile 10 without its end marker", badEnd, false, nullptr, 3, false, 2},
        {"two active profiles", twoActive, true, nullptr, 3, false, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CalibrationProfileManager manager;
        ASSERT_TRUE(manager.setProjectionMatrix(7, 1, Numbered(70)));
        WriteBytes(c.bytes);
        orvex::test::KitLogCapture capture;
        EXPECT_EQ(manager.load(), c.loads);
        if (c.message != nullptr)
        {
            EXPECT_TRUE(LoggedLine(capture, c.message));
        }
        EXPECT_EQ(manager.getUsedCount(), c.used);
        EXPECT_EQ(manager.isProfileUsed(7), c.sevenKept);
        EXPECT_EQ(manager.getActiveProfile(), c.active);
    }
}

// Writes past the size fail with EFBIG instead of raising SIGXFSZ; the
// limit goes back to what it was with RLIM_INFINITY.
void LimitFileSize(rlim_t bytes)
{
    static struct rlimit original;
    static bool saved = false;
    if (!saved)
    {
        ::getrlimit(RLIMIT_FSIZE, &original);
        saved = true;
    }
    ::signal(SIGXFSZ, bytes == RLIM_INFINITY ? SIG_DFL : SIG_IGN);
    struct rlimit limit = original;
    if (bytes != RLIM_INFINITY)
        limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(CalibrationProfileFileTest, AChangeThatCannotBeWrittenLeavesTheFileAsItWas)
{
    CalibrationProfileManager manager;
    Fill(manager);
    const std::string before = Bytes();
    ASSERT_EQ(before.size(), 1942u);
    struct Case
    {
        const char* name;
        void (*arrange)();
        const char* message;
    } cases[] = {
        // The disk fills up: bytes past the first thousand are refused when
        // they go out (the process's file-size limit; only regular files
        // open, so no device stands in for the disk).
        {"disk full", [] { LimitFileSize(1000); }, "Error writing user calibration profile file."},
        {"no new file can be made", [] { ASSERT_EQ(::mkdir(MediaPath(".vdecp.new").c_str(), 0755), 0); },
         "Error opening user calibration profile file, data will be lost"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.arrange();
        orvex::test::KitLogCapture capture;
        EXPECT_FALSE(manager.setProjectionMatrix(8, 1, Numbered(80)));
        EXPECT_TRUE(LoggedLine(capture, c.message));
        EXPECT_EQ(Bytes(), before);
        EXPECT_TRUE(manager.isProfileUsed(8));  // the change stays in memory
        LimitFileSize(RLIM_INFINITY);
        std::error_code error;
        std::filesystem::remove_all(MediaPath(".vdecp.new"), error);
    }
    // Once the file can be written again the next change saves everything.
    ASSERT_TRUE(manager.setProfileName(8, u"eight"));
    CalibrationProfileManager reread;
    EXPECT_TRUE(reread.load());
    EXPECT_EQ(std::u16string(reread.getProfileName(8)), u"eight");
    EXPECT_EQ(reread.getUsedCount(), 4);
    EXPECT_FALSE(std::filesystem::exists(MediaPath(".vdecp.new")));
}
}
}
