/*
 * Checks the user defaults store through its free functions, and the conversions between UTF-8 and
 * the platform's strings. The store is shared by the whole process, so the fixture empties it
 * before a test and deletes its folder afterwards. The round-trip tests set values, write them
 * with UserDefaultsSynchronize, then call ReloadUserDefaultsForTests so that the next read has to
 * come from the file. The damage tests instead hand bad text to the parser or put it in the file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "Platform/Folders.h"
#include "Platform/PlatformString.h"
#include "Platform/UserDefaults.h"
#include "tests/support/TestFolders.h"

using namespace orvex::platform;

namespace
{
std::filesystem::path PreferencesFolder()
{
    return std::filesystem::path(GetUserDefaultsFilePath()).parent_path();
}

// Counts direct entries, subfolders included, without descending into them. A folder that cannot
// be opened counts as 0, since the error ends the loop.
size_t FilesIn(const std::filesystem::path& folder)
{
    size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(folder, error); !error && it != std::filesystem::directory_iterator();
         ++it)
        ++count;
    return count;
}

class UserDefaultsTest : public testing::Test
{
protected:
    void SetUp() override { UserDefaultsRemoveAll(); }
    void TearDown() override
    {
        std::error_code error;
        std::filesystem::remove_all(PreferencesFolder(), error);
        // Must follow the removal: reloading while the file still exists could bring this test's
        // values into the next one.
        ReloadUserDefaultsForTests();
    }
};

TEST_F(UserDefaultsTest, ValuesKeepTheirKindAcrossASyncAndANewStart)
{
    // Space, newline and percent sign are the format's separator, line end and escape mark, so the
    // key survives only if all three are escaped.
    const std::string oddKey = "a key\nwith %20 and \xC3\xA9";
    UserDefaultsSetString(oddKey, "line one\nline two\t100%");
    UserDefaultsSetString("empty", "");
    UserDefaultsSetInteger("small", -7, 'c');
    UserDefaultsSetInteger("big", INT64_MIN, 'q');
    UserDefaultsSetInteger("other code", 3, 'x');  // not an integer code: stored as 'q'
    UserDefaultsSetFloat("single", 0.1f, 'f');
    UserDefaultsSetFloat("double", 1.0 / 3.0, 'd');
    UserDefaultsSetBool("firstStart", true);
    const std::vector<std::string> movies{"video 2.mov", "", "%video.mov"};
    UserDefaultsSetStringArray("allVideoInfo", movies);
    UserDefaultsSetStringArray("", {});
    ASSERT_TRUE(UserDefaultsSynchronize());
    EXPECT_EQ(std::string(GetLibraryPath()) + "/Preferences/orvex-player.prefs", GetUserDefaultsFilePath());

    ReloadUserDefaultsForTests();
    UserDefaultValue value;
    ASSERT_TRUE(UserDefaultsGet(oddKey, value));
    EXPECT_EQ(UserDefaultValue::kString, value.kind);
    EXPECT_EQ("line one\nline two\t100%", value.text);
    ASSERT_TRUE(UserDefaultsGet("empty", value));
    EXPECT_EQ(UserDefaultValue::kString, value.kind);
    EXPECT_EQ("", value.text);
    ASSERT_TRUE(UserDefaultsGet("small", value));
    EXPECT_EQ(UserDefaultValue::kInteger, value.kind);
    EXPECT_EQ('c', value.typeCode);
    EXPECT_EQ(-7, value.integer);
    ASSERT_TRUE(UserDefaultsGet("big", value));
    EXPECT_EQ(INT64_MIN, value.integer);
    ASSERT_TRUE(UserDefaultsGet("other code", value));
    EXPECT_EQ('q', value.typeCode);
    ASSERT_TRUE(UserDefaultsGet("single", value));
    EXPECT_EQ(UserDefaultValue::kFloat, value.kind);
    EXPECT_EQ('f', value.typeCode);
    EXPECT_EQ(static_cast<double>(0.1f), value.real);
    ASSERT_TRUE(UserDefaultsGet("double", value));
    // Exact equality on purpose: the stored text has to keep every bit of the double, which a
    // short decimal form would not.
    EXPECT_EQ(1.0 / 3.0, value.real);
    ASSERT_TRUE(UserDefaultsGet("firstStart", value));
    EXPECT_EQ(UserDefaultValue::kBool, value.kind);
    EXPECT_TRUE(value.boolean);
    ASSERT_TRUE(UserDefaultsGet("allVideoInfo", value));
    EXPECT_EQ(UserDefaultValue::kStringArray, value.kind);
    EXPECT_EQ(movies, value.items) << "order, blanks, escapes and an empty item kept";
    ASSERT_TRUE(UserDefaultsGet("", value));
    // The value object still held the three movies from the read before, so this also shows that a
    // read replaces old items.
    EXPECT_TRUE(value.items.empty());
    EXPECT_FALSE(UserDefaultsGet("missing", value));
}

TEST_F(UserDefaultsTest, SyncReplacesTheFileWholeAndLeavesNothingBehind)
{
    UserDefaultsSetString("first", "1");
    ASSERT_TRUE(UserDefaultsSynchronize());
    struct stat before;
    ASSERT_EQ(0, stat(GetUserDefaultsFilePath().c_str(), &before));

    UserDefaultsSetString("second", "2");
    ASSERT_TRUE(UserDefaultsSynchronize());
    struct stat after;
    // The old file keeps its inode until the rename, so a newly created file cannot have been
    // given the same number.
    ASSERT_EQ(0, stat(GetUserDefaultsFilePath().c_str(), &after));
    // A new file renamed into place, not the old one rewritten.
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(1u, FilesIn(PreferencesFolder()));
}

TEST_F(UserDefaultsTest, AFailedSyncKeepsTheValuesAndLeavesNoTemporaryFile)
{
    UserDefaultsSetString("kept", "yes");
    // A folder where the file should be: the rename cannot succeed.
    std::filesystem::create_directories(GetUserDefaultsFilePath() + "/blocker");
    EXPECT_FALSE(UserDefaultsSynchronize());
    // The one entry is the blocking folder itself; a leftover temporary file would make it 2.
    EXPECT_EQ(1u, FilesIn(PreferencesFolder()));
    UserDefaultValue value;
    ASSERT_TRUE(UserDefaultsGet("kept", value));

    std::filesystem::remove_all(GetUserDefaultsFilePath());
    // No value was set since the failure, so the failed sync must not have marked the values as
    // written, or "kept" would be missing after the reload.
    ASSERT_TRUE(UserDefaultsSynchronize());
    ReloadUserDefaultsForTests();
    ASSERT_TRUE(UserDefaultsGet("kept", value));
    EXPECT_EQ("yes", value.text);
}

TEST_F(UserDefaultsTest, SyncBeforeAnyReadKeepsWhatTheFileHeld)
{
    UserDefaultsSetInteger("stored", 5, 'i');
    ASSERT_TRUE(UserDefaultsSynchronize());
    ReloadUserDefaultsForTests();
    // Nothing has been read since the reload. Writing out the still unloaded store as it stands
    // would erase "stored".
    ASSERT_TRUE(UserDefaultsSynchronize());
    ReloadUserDefaultsForTests();
    UserDefaultValue value;
    ASSERT_TRUE(UserDefaultsGet("stored", value));
    EXPECT_EQ(5, value.integer);
}

TEST_F(UserDefaultsTest, DamagedTextIsRefusedWhole)
{
    const std::string header = "orvex-user-defaults 1\n";
    struct Case
    {
        const char* what;
        std::string text;
    };
    // A line holds a kind letter, a type code for i and f only, the key and the value, parted by
    // single spaces and ended by a newline. The cut line lacks nothing but that newline, and the
    // too large integer is INT64_MAX + 1.
    const Case cases[] = {
        {"empty", ""},
        {"other header", "orvex-user-defaults 2\ns a b\n"},
        {"cut line", header + "s a b"},
        {"unknown kind", header + "x a b\n"},
        {"missing value", header + "s a\n"},
        {"extra field", header + "s a b c\n"},
        {"bad escape", header + "s a%2 b\n"},
        {"bad hex", header + "s a%G0 b\n"},
        {"integer with float code", header + "i f a 1\n"},
        {"float with integer code", header + "f i a 0x1p+0\n"},
        {"integer too large", header + "i q a 9223372036854775808\n"},
        {"integer with text", header + "i q a 12z\n"},
        {"long type code", header + "i qq a 1\n"},
        {"empty number", header + "i q a \n"},
        {"boolean other than 0 or 1", header + "b a 2\n"},
        {"boolean without value", header + "b a\n"},
        {"array with a bad escape", header + "a list x%ZZ\n"},
    };
    UserDefaultsSetString("before", "kept");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ParseUserDefaultsForTests(c.text));
        UserDefaultValue value;
        // A refused text must leave the values already in memory alone, even when its header was
        // good.
        EXPECT_TRUE(UserDefaultsGet("before", value));
    }
    // Accepted text replaces the whole store, so "before" is gone below. %20 decodes to a space,
    // giving the key "a b", and -0x1.8p+1 is -(1.5 * 2) = -3.
    EXPECT_TRUE(ParseUserDefaultsForTests(header + "s a%20b c\ni S n 65535\nf d x -0x1.8p+1\n"));
    UserDefaultValue value;
    ASSERT_TRUE(UserDefaultsGet("a b", value));
    EXPECT_EQ("c", value.text);
    ASSERT_TRUE(UserDefaultsGet("x", value));
    EXPECT_EQ(-3.0, value.real);
    EXPECT_FALSE(UserDefaultsGet("before", value));
}

TEST_F(UserDefaultsTest, ADamagedFileReadsAsEmpty)
{
    UserDefaultsSetString("a", "b");
    ASSERT_TRUE(UserDefaultsSynchronize());
    // Memory still holds the good value here; only the reload makes the store look at the damaged
    // file.
    ASSERT_TRUE(orvex::test::WriteTestFile(GetUserDefaultsFilePath(), "orvex-user-defaults 1\ns a"));
    ReloadUserDefaultsForTests();
    UserDefaultValue value;
    EXPECT_FALSE(UserDefaultsGet("a", value));
}

TEST_F(UserDefaultsTest, TheDomainNamesTheFile)
{
    SetUserDefaultsDomain("com.example.toy");
    EXPECT_EQ("com.example.toy.prefs", std::filesystem::path(GetUserDefaultsFilePath()).filename());
    // An unusable name selects the default file rather than keeping the previous domain. Ending
    // the loop on one also leaves the default in force for later tests.
    for (const char* unusable : {"", "../escape", "a/b", ".hidden"})
    {
        SetUserDefaultsDomain(unusable);
        EXPECT_EQ("orvex-player.prefs", std::filesystem::path(GetUserDefaultsFilePath()).filename()) << unusable;
    }
}

TEST(PlatformString, ConversionsBetweenUtf8AndThePlatformsStrings)
{
    struct Case
    {
        const char* what;
        std::string utf8;
        bool valid;
    };
    // The limits sit side by side: F4 8F BF BF is U+10FFFF, the last code point, and F4 90 80 80
    // would be U+110000. ED A0 80 would encode the surrogate U+D800.
    const Case cases[] = {
        {"ascii", "plain", true},
        {"two bytes", "\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"highest", "\xF4\x8F\xBF\xBF", true},
        {"lone continuation", "\x80", false},
        {"cut sequence", "a\xE2\x82", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"beyond Unicode", "\xF4\x90\x80\x80", false},
        {"invalid lead", "\xFF", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const PlatformString converted = StdStringToNSString(c.utf8);
        ASSERT_TRUE(converted.has_value()) << "never nil";
        EXPECT_EQ(c.valid ? c.utf8 : std::string(), NSStringToStdString(converted));
        // Holds only because no valid case is itself empty; adding an empty valid string would
        // fail here.
        EXPECT_EQ(!c.valid, converted->empty());
    }
    // Beyond U+FFFF a surrogate pair is needed: 0x1F600 - 0x10000 = 0xF600, whose upper and lower
    // ten bits, 0x3D and 0x200, give D83D DE00.
    EXPECT_EQ(std::u16string(u"\U0001F600"), *StdStringToNSString("\xF0\x9F\x98\x80"));
    EXPECT_EQ("", NSStringToStdString(std::nullopt));
    // Half a surrogate pair has no UTF-8 form, so either half alone converts to an empty string.
    EXPECT_EQ("", NSStringToStdString(std::u16string(1, u'\xD800')));
    EXPECT_EQ("", NSStringToStdString(std::u16string(1, u'\xDC00')));
    const PlatformString fromNull = CStringToNSString(nullptr);
    ASSERT_TRUE(fromNull.has_value());
    EXPECT_TRUE(fromNull->empty());
    EXPECT_EQ(u"abc", *CStringToNSString("abc"));
}
}
