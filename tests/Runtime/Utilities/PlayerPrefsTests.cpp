/*
 * Tests the preferences on top of the platform's user defaults, which hold the values in memory
 * and in a file. Some tests write through PlayerPrefs and look underneath, others plant values in
 * the user defaults and read them through PlayerPrefs. The fixture empties the store before each
 * test and removes the file afterwards, so no test depends on another.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/UserDefaults.h"
#include "Runtime/Utilities/PlayerPrefs.h"

namespace
{
class PlayerPrefsTest : public testing::Test
{
protected:
    void SetUp() override { PlayerPrefs::DeleteAll(); }
    void TearDown() override
    {
        // The error_code overload does not throw, so a failed removal cannot abort the teardown.
        // The file goes before the reload, which would otherwise bring back the values a test had
        // synced.
        std::error_code error;
        std::filesystem::remove(orvex::platform::GetUserDefaultsFilePath(), error);
        orvex::platform::ReloadUserDefaultsForTests();
    }
};

TEST_F(PlayerPrefsTest, KeysMapAtSignsToUnderscores)
{
    struct Case
    {
        const char* stored;
        const char* read;
        bool same;
    };
    const Case cases[] = {
        {"a@b", "a_b", true},   {"a_b", "a@b", true}, {"@@", "__", true},   {"@", "_", true},
        {"a@b", "a@b", true},   {"ab", "a_b", false}, {"a@b", "a__b", false}, {"@x@", "_x_", true},
        {"A@B", "a_b", false},  {"", "", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.read);
        // Cases share keys: an "a_b" left over from the first case would make the lookup after
        // storing "ab" succeed.
        PlayerPrefs::DeleteAll();
        PlayerPrefs::SetString(c.stored, "value");
        EXPECT_EQ(c.same ? "value" : "default", PlayerPrefs::GetString(c.read, "default"));
        EXPECT_EQ(c.same, PlayerPrefs::HasKey(c.read));
    }
    // The user defaults hold the mapped key.
    PlayerPrefs::DeleteAll();
    PlayerPrefs::SetString("user@host", "x");
    orvex::platform::UserDefaultValue value;
    EXPECT_TRUE(orvex::platform::UserDefaultsGet("user_host", value));
    EXPECT_FALSE(orvex::platform::UserDefaultsGet("user@host", value));
    PlayerPrefs::DeleteKey("user@host");
    EXPECT_FALSE(PlayerPrefs::HasKey("user_host"));
}

TEST_F(PlayerPrefsTest, ReadsOnlyValuesOfTheirOwnKind)
{
    using namespace orvex::platform;
    // Values are planted below PlayerPrefs to get kinds and widths that its own setters are not
    // used for here.
    UserDefaultsSetFloat("float", 5.0, 'd');
    UserDefaultsSetString("text", "5");
    UserDefaultsSetInteger("wide", 0x100000005ll, 'q');
    UserDefaultsSetInteger("negative", -2, 's');
    UserDefaultsSetInteger("byte", 200, 'C');
    EXPECT_EQ(-1, PlayerPrefs::GetInt("float", -1));
    EXPECT_EQ(-1, PlayerPrefs::GetInt("text", -1));
    EXPECT_EQ(-1, PlayerPrefs::GetInt("missing", -1));
    // 0x100000005 is 2^32 + 5, so cutting it to 32 bits leaves 5.
    EXPECT_EQ(5, PlayerPrefs::GetInt("wide", -1)) << "the low 32 bits";
    EXPECT_EQ(-2, PlayerPrefs::GetInt("negative"));
    EXPECT_EQ(200, PlayerPrefs::GetInt("byte"));
    EXPECT_EQ("default", PlayerPrefs::GetString("float", "default"));
    EXPECT_EQ("default", PlayerPrefs::GetString("wide", "default"));
    EXPECT_EQ("5", PlayerPrefs::GetString("text"));
    EXPECT_EQ(5.0f, PlayerPrefs::GetFloat("float"));
    // The conversion goes one way: GetFloat accepts a stored integer, while GetInt answers a
    // stored float with the default.
    EXPECT_EQ(-2.0f, PlayerPrefs::GetFloat("negative"));
    EXPECT_EQ(1.5f, PlayerPrefs::GetFloat("text", 1.5f));

    PlayerPrefs::SetInt("int", 42);
    PlayerPrefs::SetFloat("real", 0.5f);
    EXPECT_EQ(42, PlayerPrefs::GetInt("int"));
    EXPECT_EQ(0.5f, PlayerPrefs::GetFloat("real"));
    EXPECT_EQ(7, PlayerPrefs::GetInt("real", 7));
    // Text that is not UTF-8 is stored as the empty string.
    PlayerPrefs::SetString("bad", "\xFF\xFE");
    EXPECT_TRUE(PlayerPrefs::HasKey("bad"));
    EXPECT_EQ("", PlayerPrefs::GetString("bad", "default"));
}

TEST_F(PlayerPrefsTest, SyncStoresThePreferencesForTheNextRun)
{
    PlayerPrefs::SetString("OrvexGraphicsQuality", "3");
    PlayerPrefs::SetInt("vrmode", 1);
    ASSERT_TRUE(PlayerPrefs::Sync());
    EXPECT_TRUE(std::filesystem::exists(orvex::platform::GetUserDefaultsFilePath()));
    // Drops the state in memory, so the values read below must come from the file that Sync wrote.
    orvex::platform::ReloadUserDefaultsForTests();
    EXPECT_EQ("3", PlayerPrefs::GetString("OrvexGraphicsQuality"));
    EXPECT_EQ(1, PlayerPrefs::GetInt("vrmode"));
}
}
