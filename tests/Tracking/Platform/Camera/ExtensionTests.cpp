#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/Reachability.h"
#include "Platform/Services/Device.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/PlatformExtensions.h"

namespace
{
const char* const kKeys[] = {"arrims",  "arrgm",    "arrsm",  "arrsfl",  "arrgfit", "arrsfi",     "arrrr",
                             "arrsp",   "arrgrvr",  "arrsrvr", "arcgs",  "arigdidr", "ariis",     "arignp",
                             "arcgacis", "arigmcf", "ariguuid", "arritq", "arrdtq",  "arie",       "arigai",
                             "arigav",  "arigdid",  "arighid", "arigm",   "arigmn",  "arigosn",    "arigosv",
                             "arigkv",  "arigmid",  "aricsturie", "aracs"};

template<class Function>
Function Find(const char* key)
{
    return reinterpret_cast<Function>(PLGetExtensionFunction(key));
}

// The built-in table as the kit's start-up fills it: the walk, which ends at
// the first key without a function, reaches every key (the capture sizes'
// keys come late in the table).
TEST(PlatformExtensions, EveryKeyIsReachedOnceInstalled)
{
    PLInstallPlatformHooks();
    for (const char* key : kKeys)
        EXPECT_NE(PLGetExtensionFunction(key), nullptr) << key;
    EXPECT_EQ(PLGetExtensionFunction("arcbp"), nullptr);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
}

TEST(PlatformExtensions, RenderKeysWithoutAScheduledView)
{
    PLInstallPlatformHooks();
    auto supported = Find<PLRenderModeSupportedFunction>("arrims");
    EXPECT_TRUE(supported(0));
    EXPECT_TRUE(supported(2));
    EXPECT_FALSE(supported(1));
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    // No view answers the render-frame selector: the scheduled mode is refused.
    EXPECT_EQ(Find<PLRenderSetModeFunction>("arrsm")(2), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    EXPECT_EQ(Find<PLRenderSetModeFunction>("arrsm")(0), 0);
    EXPECT_EQ(Find<PLRenderSetModeFunction>("arrsm")(3), -1);
    uint32_t mode = 7;
    EXPECT_EQ(Find<PLRenderGetModeFunction>("arrgm")(&mode), 0);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(Find<PLRenderGetModeFunction>("arrgm")(nullptr), -1);
    EXPECT_EQ(Find<PLRenderSetFrequencyFunction>("arrsfl")(1, 30, 10), 0);
    EXPECT_EQ(PLRenderFrequency(), 30);
    EXPECT_EQ(Find<PLRenderSetFrequencyFunction>("arrsfl")(0, 30, 10), 0);
    EXPECT_EQ(PLRenderFrequency(), 10);
    EXPECT_EQ(Find<PLRenderSetSelectorFunction>("arrsfi")(nullptr), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    EXPECT_EQ(Find<PLRenderNoArgumentFunction>("arrgfit")(), 1);
    // The stored rotation is what the core's orientation query answers.
    EXPECT_EQ(Find<PLSetRenderRotationFunction>("arrsrvr")(0x10005014), 0x10005014);
    EXPECT_EQ(PLGetSurfaceOrientation(), 0x10005014);
    Find<PLSetRenderRotationFunction>("arrsrvr")(0);
}

TEST(PlatformExtensions, InformationTextsFollowTheTwoCallProtocol)
{
    PLInstallPlatformHooks();
    orvex::ui::DeviceSettings settings;
    settings.model = "iPhone5,2";
    settings.systemVersion = "8.4.1";
    orvex::ui::SetDeviceSettings(settings);
    struct Case
    {
        const char* key;
        const char* text;
    } cases[] = {{"arigmn", "iPhone5,2"}, {"arigm", "Apple"},  {"arigosn", "iOS"},
                 {"arigosv", "8"},        {"arigkv", "8.4.1"}, {"arighid", "unknown"}};
    for (const Case& c : cases)
    {
        auto query = Find<PLTextQueryFunction>(c.key);
        uint32_t size = 0;
        ASSERT_EQ(query(nullptr, &size), 0) << c.key;
        EXPECT_EQ(size, std::strlen(c.text) + 1) << c.key;
        char small[2] = {};
        uint32_t smallSize = 1;
        EXPECT_EQ(query(small, &smallSize), -1) << c.key;
        EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
        char buffer[64] = {};
        size = sizeof(buffer);
        ASSERT_EQ(query(buffer, &size), 0) << c.key;
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(query(buffer, nullptr), -1) << c.key;
    }
    orvex::ui::SetDeviceSettings(orvex::ui::DeviceSettings());

    char uuid[33] = {};
    uint32_t size = 0;
    ASSERT_EQ(Find<PLTextQueryFunction>("ariguuid")(nullptr, &size), 0);
    EXPECT_EQ(size, 33u);
    size = 32;
    EXPECT_EQ(Find<PLTextQueryFunction>("ariguuid")(uuid, &size), -1);
    size = 33;
    ASSERT_EQ(Find<PLTextQueryFunction>("ariguuid")(uuid, &size), 0);
    EXPECT_EQ(std::strlen(uuid), 32u);
    EXPECT_EQ(std::string(uuid).find_first_not_of("0123456789ABCDEF"), std::string::npos);

    // Escaping in place: reserved and unsafe characters, UTF-8 bytes.
    char text[64] = "a b/c?d=e&\xC3\xA9~";
    size = sizeof(text);
    ASSERT_EQ(Find<PLEscapeUrlFunction>("aricsturie")(text, text, &size), 0);
    EXPECT_STREQ(text, "a%20b%2Fc%3Fd%3De%26%C3%A9~");
    EXPECT_EQ(Find<PLEscapeUrlFunction>("aricsturie")(nullptr, text, &size), -1);

    // Services this build does not offer say so.
    EXPECT_EQ(Find<PLDeviceIdDigestFunction>("arigdidr")(nullptr, &size, nullptr), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorNotSupported);
    EXPECT_EQ(Find<PLTextQueryFunction>("arigai")(nullptr, &size), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    EXPECT_EQ(Find<PLIntegerQueryFunction>("ariis")(), 0);
    EXPECT_GE(Find<PLIntegerQueryFunction>("arignp")(), 1);
}

TEST(PlatformExtensions, NetworkStatusFromReachability)
{
    PLInstallPlatformHooks();
    auto status = Find<PLNetworkStatusFunction>("arcgs");
    struct Case
    {
        bool readable;
        uint32_t flags;
        uint8_t expected;
    } cases[] = {{true, orvex::platform::kReachabilityReachable, 2},
                 {true, orvex::platform::kReachabilityReachable | orvex::platform::kReachabilityIsWWAN, 1},
                 {true, 0, 0},
                 {false, orvex::platform::kReachabilityReachable, 0}};
    for (const Case& c : cases)
    {
        orvex::platform::SetReachabilityOverride(c.readable, c.flags);
        uint8_t value = 9;
        EXPECT_EQ(status(&value), 0);
        EXPECT_EQ(value, c.expected) << c.flags;
    }
    orvex::platform::ClearReachabilityOverride();
    EXPECT_EQ(status(nullptr), -1);
}
}
