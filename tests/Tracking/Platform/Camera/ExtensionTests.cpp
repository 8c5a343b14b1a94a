/*
 * Tests the platform functions that are looked up by short text keys. The hooks are installed
 * first, then a test fetches functions through Find, calls them and compares results and last
 * error codes. Many of the answers depend on state of the whole process, such as device settings,
 * folder paths, the reachability override and the kept device identifier, so tests that replace
 * these put them back. The DeviceIdentifier fixture does this around each of its tests, with a
 * temporary library folder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "Platform/Folders.h"
#include "Platform/Reachability.h"
#include "Platform/Services/Image.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Platform/PlatformInfo.h"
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

// The cast is unchecked, so Function has to match the real signature behind the key. An unknown
// key gives a null pointer, which must not be called.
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
    // EXPECT lets the loop go on: since the walk stops at the first gap, one missing function
    // shows up as failures for the keys behind it as well.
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
    // Starts at 7, so the 0 has to come from the call. It also shows that the refused modes 2 and
    // 3 left mode 0 in place.
    uint32_t mode = 7;
    EXPECT_EQ(Find<PLRenderGetModeFunction>("arrgm")(&mode), 0);
    EXPECT_EQ(mode, 0u);
    EXPECT_EQ(Find<PLRenderGetModeFunction>("arrgm")(nullptr), -1);
    // The first argument picks which of the two rates applies: 1 takes the 30, 0 takes the 10.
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
    // The rotation outlives the test, so it is cleared again.
    Find<PLSetRenderRotationFunction>("arrsrvr")(0);
}

// With a null buffer a text query reports the bytes needed, terminating zero included; a second
// call with enough room copies the text.
TEST(PlatformExtensions, InformationTextsFollowTheTwoCallProtocol)
{
    PLInstallPlatformHooks();
    orvex::ui::DeviceSettings settings;
    settings.model = "iPhone5,2";
    settings.systemVersion = "8.4.1";
    settings.hardwareModel = "";
    settings.bundleIdentifier = "com.brantoll.demo";
    settings.bundleVersion = "1.2";
    orvex::ui::SetDeviceSettings(settings);
    // arigkv returns the whole system version, while arigosv stops at the first number: 8.4.1
    // reads as 8.
    struct Case
    {
        const char* key;
        const char* text;
    } cases[] = {{"arigmn", "iPhone5,2"}, {"arigm", "Apple"},  {"arigosn", "iOS"},
                 {"arigosv", "8"},        {"arigkv", "8.4.1"}, {"arighid", "unknown"},
                 {"arigai", "com.brantoll.demo"}, {"arigav", "1.2"}};
    for (const Case& c : cases)
    {
        auto query = Find<PLTextQueryFunction>(c.key);
        uint32_t size = 0;
        ASSERT_EQ(query(nullptr, &size), 0) << c.key;
        EXPECT_EQ(size, std::strlen(c.text) + 1) << c.key;
        char small[2] = {};
        // One byte is too little for every text in the table: even the shortest, "8", needs two
        // with its zero.
        uint32_t smallSize = 1;
        EXPECT_EQ(query(small, &smallSize), -1) << c.key;
        EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
        char buffer[64] = {};
        // size carries the capacity in and was last used for the length, so it is set again before
        // the call.
        size = sizeof(buffer);
        ASSERT_EQ(query(buffer, &size), 0) << c.key;
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(query(buffer, nullptr), -1) << c.key;
    }
    // Back to the defaults, which have no bundle identifier; the arigai check near the end relies
    // on that.
    orvex::ui::SetDeviceSettings(orvex::ui::DeviceSettings());

    char uuid[33] = {};
    uint32_t size = 0;
    ASSERT_EQ(Find<PLTextQueryFunction>("ariguuid")(nullptr, &size), 0);
    EXPECT_EQ(size, 33u);
    // 32 digits need 33 bytes with the zero, so a capacity of 32 is one short and is refused.
    size = 32;
    EXPECT_EQ(Find<PLTextQueryFunction>("ariguuid")(uuid, &size), -1);
    size = 33;
    ASSERT_EQ(Find<PLTextQueryFunction>("ariguuid")(uuid, &size), 0);
    EXPECT_EQ(std::strlen(uuid), 32u);
    EXPECT_EQ(std::string(uuid).find_first_not_of("0123456789ABCDEF"), std::string::npos);

    // Escaping in place: reserved and unsafe characters, UTF-8 bytes.
    char text[64] = "a b/c?d=e&\xC3\xA9~";
    // Source and target are the same buffer, and the text grows from 13 to 27 characters because 7
    // bytes become three each. size therefore gives the capacity of the array, not the length of
    // the text.
    size = sizeof(text);
    ASSERT_EQ(Find<PLEscapeUrlFunction>("aricsturie")(text, text, &size), 0);
    EXPECT_STREQ(text, "a%20b%2Fc%3Fd%3De%26%C3%A9~");
    EXPECT_EQ(Find<PLEscapeUrlFunction>("aricsturie")(nullptr, text, &size), -1);

    // No bundle identifier: code 6.
    EXPECT_EQ(Find<PLTextQueryFunction>("arigai")(nullptr, &size), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    EXPECT_EQ(Find<PLIntegerQueryFunction>("ariis")(), 0);
    EXPECT_GE(Find<PLIntegerQueryFunction>("arignp")(), 1);
}

TEST(PlatformExtensions, NetworkStatusFromReachability)
{
    PLInstallPlatformHooks();
    auto status = Find<PLNetworkStatusFunction>("arcgs");
    // The answer is 2 for reachable, 1 for reachable over WWAN and 0 otherwise. In the last row
    // the reachable flag is set but the flags cannot be read, which has to give 0 too.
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
        // 9 is none of the expected answers, so a call that wrote nothing would be noticed.
        uint8_t value = 9;
        EXPECT_EQ(status(&value), 0);
        EXPECT_EQ(value, c.expected) << c.flags;
    }
    orvex::platform::ClearReachabilityOverride();
    EXPECT_EQ(status(nullptr), -1);
}
}

// Gives each test an empty library folder and no remembered identifier, so the first query has to
// create the file. Device settings, library path and folder are cleaned up afterwards.
class DeviceIdentifier : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PLInstallPlatformHooks();
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char folder[] = "/tmp/kit_library_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_Folder = folder;
        SetLibraryPath(folder);
        // The identifier is kept in memory once made; without this, one from an earlier test could
        // be used instead of the new folder's file.
        PLForgetDeviceIdentifier();
    }
    void TearDown() override
    {
        PLForgetDeviceIdentifier();
        SetLibraryPath(nullptr);
        orvex::ui::SetDeviceSettings(orvex::ui::DeviceSettings());
        // rmdir removes only empty directories, so the file goes first, then its folder, then the
        // library folder.
        std::remove(PathOf().c_str());
        rmdir((m_Folder + "/VRIX").c_str());
        rmdir(m_Folder.c_str());
    }
    std::string PathOf() const { return m_Folder + "/VRIX/com.brantoll.vesprin_key"; }
    std::string Stored() const
    {
        // A missing file reads as an empty string, since a stream that failed to open yields no
        // characters.
        std::ifstream file(PathOf());
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    std::string Hex()
    {
        // 40 digits and the terminating zero.
        char text[41] = {};
        uint32_t size = sizeof text;
        EXPECT_EQ(Find<PLTextQueryFunction>("arigdid")(text, &size), 0);
        return text;
    }
    std::string m_Folder;
};

TEST_F(DeviceIdentifier, KeptInItsFileAndRenewedForAnotherMachine)
{
    auto digest = Find<PLDeviceIdDigestFunction>("arigdidr");
    uint32_t size = 0;
    int32_t kind = 0;
    // Asking for the size is enough to create the identifier and its file: Stored reads the file
    // before any digest is fetched.
    ASSERT_EQ(digest(nullptr, &size, &kind), 0);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(kind, 5);
    const std::string stored = Stored();
    // 36 characters of identifier, an underscore and the 9 characters of the model make 46, with
    // no line end after them.
    ASSERT_EQ(stored.size(), 36u + 1 + std::strlen("iPhone6,1"));
    EXPECT_EQ(stored.substr(36), "_iPhone6,1");
    EXPECT_EQ(stored[8], '-');

    // The digest is SHA-1 of the text; the hexadecimal form is its 40 digits.
    uint8_t bytes[20];
    size = 20;
    ASSERT_EQ(digest(bytes, &size, nullptr), 0);
    uint8_t expected[20];
    SHA1(reinterpret_cast<const unsigned char*>(stored.data()), stored.size(), expected);
    EXPECT_EQ(std::memcmp(bytes, expected, 20), 0);
    uint8_t small[16] = {};
    size = 16;
    // 16 bytes cannot hold the 20 of the digest. The call is refused, and the first byte still
    // being 0 shows no shortened digest was started.
    EXPECT_EQ(digest(small, &size, nullptr), -1);
    EXPECT_EQ(small[0], 0);
    size = 0;
    ASSERT_EQ(Find<PLTextQueryFunction>("arigdid")(nullptr, &size), 0);
    EXPECT_EQ(size, 41u);
    const std::string hex = Hex();
    EXPECT_EQ(hex.size(), 40u);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    // A new process (the memory forgotten) reads the same file back...
    PLForgetDeviceIdentifier();
    EXPECT_EQ(Hex(), hex);
    // ...unless the file names another machine.
    PLForgetDeviceIdentifier();
    orvex::ui::DeviceSettings settings;
    settings.model = "iPad4,4";
    orvex::ui::SetDeviceSettings(settings);
    EXPECT_NE(Hex(), hex);
    // The model is part of the stored text. A file that names another one is replaced, not just
    // ignored.
    EXPECT_EQ(Stored().substr(36), "_iPad4,4");
    // A file deleted while the text is kept comes back at the next use.
    std::remove(PathOf().c_str());
    // Called for its effect on the file; the returned text is not needed.
    Hex();
    EXPECT_EQ(Stored().substr(36), "_iPad4,4");
}

TEST_F(DeviceIdentifier, NotWrittenWhereTheFolderIsAFile)
{
    { std::ofstream blocker(m_Folder + "/VRIX"); }
    EXPECT_EQ(Hex().size(), 40u);  // kept for the process
    struct stat info;
    // The path leads through a plain file, so nothing can exist below it.
    EXPECT_EQ(stat(PathOf().c_str(), &info), -1);
    // Removed here because rmdir in TearDown cannot delete a plain file, and the library folder
    // would then stay behind.
    std::remove((m_Folder + "/VRIX").c_str());
}

TEST(PlatformExtensions, JpegOfGreyAndNv12Images)
{
    PLInstallPlatformHooks();
    auto encode = Find<PLEncodeJpegFunction>("arie");
    // Laid out as NV12: 128 luma bytes and 64 of chroma, all set to the neutral 128. The loop then
    // overwrites the luma with a ramp that ends at 127 * 2 = 254, so it does not wrap.
    std::vector<uint8_t> pixels(16 * 8 * 3 / 2, 128);
    for (size_t i = 0; i < 16 * 8; ++i)
        pixels[i] = static_cast<uint8_t>(i * 2);
    struct Case
    {
        uint32_t format;
        int result;
        int components;
    } cases[] = {{VRIX::kPixelFormatGrayscale, 0, 1}, {VRIX::kPixelFormatNV12, 0, 3}, {VRIX::kPixelFormatRGB565, -1, 0}};
    for (const Case& c : cases)
    {
        ARImageBuffer_ image{16, 8, c.format, kARImageViewLeft, pixels.data(), pixels.size(), 16};
        uint8_t* bytes = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(encode(&image, nullptr, &bytes, &length, 90), c.result) << std::hex << c.format;
        // A refused format leaves no image to decode or free.
        if (c.result != 0)
            continue;
        orvex::ui::DecodedImage decoded;
        ASSERT_TRUE(orvex::ui::DecodeImageData(bytes, length, decoded, false));
        // The encoded bytes belong to the caller and are freed with delete[], not PLFree. decoded
        // is still read below, so it must not point into them.
        delete[] bytes;
        EXPECT_EQ(decoded.width, 16);
        EXPECT_EQ(decoded.height, 8);
        EXPECT_EQ(decoded.bitsPerPixel, 8 * c.components);
        if (c.components == 1)
        {
            // Index 17 is column 1 of row 1 and held 17 * 2 = 34. JPEG is lossy, hence the
            // tolerance.
            EXPECT_NEAR(decoded.data[17], pixels[17], 8);
        }
    }
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(encode(nullptr, nullptr, &bytes, &length, 90), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
}

TEST(PlatformExtensions, ItemIdentifierFromTheStorePropertyList)
{
    PLInstallPlatformHooks();
    char home[] = "/tmp/kit_home_XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    // Only a path: the directory is not created. The property list is looked for beside it, in its
    // parent folder.
    const std::string documents = std::string(home) + "/Documents";
    SetDocumentsPath(documents.c_str());
    auto item = Find<PLTextQueryFunction>("arigmid");
    uint32_t size = 0;
    EXPECT_EQ(item(nullptr, &size), -1);  // no list yet
    const std::string list = std::string(home) + "/iTunesMetadata.plist";
    {
        std::ofstream file(list);
        file << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>artistName</key><string>x</string>"
                "<key>itemId</key><integer>123456</integer></dict></plist>";
    }
    // The failed query above was not remembered: the same call succeeds once the file exists. Six
    // digits and the zero make 7 bytes.
    ASSERT_EQ(item(nullptr, &size), 0);
    EXPECT_EQ(size, 7u);
    char text[16] = {};
    size = sizeof text;
    ASSERT_EQ(item(text, &size), 0);
    EXPECT_STREQ(text, "123456");
    std::remove(list.c_str());
    EXPECT_EQ(item(nullptr, &size), 0);  // kept once read
    // Another application folder has a list of its own (none here).
    char otherHome[] = "/tmp/kit_home_XXXXXX";
    ASSERT_NE(mkdtemp(otherHome), nullptr);
    const std::string otherDocuments = std::string(otherHome) + "/Documents";
    SetDocumentsPath(otherDocuments.c_str());
    EXPECT_EQ(item(nullptr, &size), -1);
    SetDocumentsPath(nullptr);
    // Both folders are empty by now, as rmdir requires; the list was removed above.
    rmdir(otherHome);
    rmdir(home);
}
