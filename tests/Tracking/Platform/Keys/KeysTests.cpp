/*
 * Checks where PLGetPublicKey finds a key: first the one installed with PLSetPublicKey, then a
 * file in the key folder, otherwise failure. A global environment sets up temporary folders before
 * the tests and removes them afterwards. Installed keys and key files are shared by the whole
 * process, so a test that adds one has to take it away again or NoKeyIsBuiltIn could fail,
 * depending on the order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Platform/Folders.h"
#include "Tracking/Platform/Core/PlatformCore.h"
#include "Tracking/Platform/Files/PlatformFiles.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "tests/support/KitZipFixtures.h"
#include "tests/support/TestFolders.h"

namespace
{
class KitKeyFolders : public ::testing::Environment
{
public:
    void SetUp() override
    {
        orvex::test::SetUpTestFolders();
        ASSERT_EQ(PLCreateDataFolders(), 0);
    }
    void TearDown() override { orvex::test::RemoveTestFolders(); }
};
// Registered during static initialisation, before the tests run. GoogleTest owns the environment
// and deletes it, so nothing here may do so.
const auto* const g_Folders = ::testing::AddGlobalTestEnvironment(new KitKeyFolders);

// The file the library is expected to read for an index, so index 1 gives key1.der.
std::string KeyFile(int index)
{
    return std::string(GetCachesPath()) + "/VRIX/keys/key" + std::to_string(index) + ".der";
}

// The key of the index through the two-call protocol; empty when refused.
std::vector<uint8_t> KeyOf(int32_t index)
{
    uint32_t size = 0;
    // With a null buffer the call only reports the size, which the second call then needs as the
    // buffer's capacity.
    if (PLGetPublicKey(index, nullptr, &size) != 0)
        return {};
    std::vector<uint8_t> key(size);
    EXPECT_EQ(PLGetPublicKey(index, key.data(), &size), 0);
    EXPECT_EQ(size, key.size());
    return key;
}

TEST(KitKeys, NoKeyIsBuiltIn)
{
    for (int32_t index = 0; index < kPLPublicKeyCount; ++index)
    {
        uint32_t size = 7;
        EXPECT_EQ(PLGetPublicKey(index, nullptr, &size), -1) << index;
        EXPECT_EQ(PLGetLastError(), kPLErrorFailed);
    }
}

TEST(KitKeys, AnInstalledKeyComesBeforeTheKeyFolder)
{
    // Five arbitrary bytes are returned as they are, so the content of a key file is not checked
    // when it is read.
    const std::vector<uint8_t> fileKey{1, 2, 3, 4, 5};
    std::filesystem::create_directories(std::filesystem::path(KeyFile(1)).parent_path());
    ASSERT_TRUE(orvex::test::WriteBytes(KeyFile(1), fileKey));
    EXPECT_EQ(KeyOf(1), fileKey);
    EXPECT_TRUE(KeyOf(2).empty());  // each index its own file

    const std::vector<uint8_t>& installed = orvex::test::KitSigningKey::Instance().PublicKeyInfo();
    ASSERT_EQ(PLSetPublicKey(1, installed.data(), static_cast<uint32_t>(installed.size())), 0);
    EXPECT_EQ(KeyOf(1), installed);
    // A buffer too small is refused and left alone.
    std::vector<uint8_t> small(4, 0xEE);
    uint32_t size = 4;
    EXPECT_EQ(PLGetPublicKey(1, small.data(), &size), -1);
    EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    EXPECT_EQ(small, std::vector<uint8_t>(4, 0xEE));
    // Removing the installed key lets the folder answer again.
    ASSERT_EQ(PLSetPublicKey(1, nullptr, 0), 0);
    EXPECT_EQ(KeyOf(1), fileKey);

    // A key file above the limit is no key.
    ASSERT_TRUE(orvex::test::WriteBytes(KeyFile(1), std::vector<uint8_t>(kPLPublicKeyMaxSize + 1, 7)));
    EXPECT_TRUE(KeyOf(1).empty());
    // Leaves the folder without keys for the other tests.
    std::filesystem::remove(KeyFile(1));
}

TEST(KitKeys, IndexesAndSizesOutsideTheTable)
{
    const uint8_t key[4] = {1, 2, 3, 4};
    uint32_t size = 0;
    // The nearest indexes on either side of the valid range, which runs from 0 to
    // kPLPublicKeyCount - 1.
    for (int32_t index : {-1, kPLPublicKeyCount})
    {
        EXPECT_EQ(PLSetPublicKey(index, key, 4), -1);
        EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
        EXPECT_EQ(PLGetPublicKey(index, nullptr, &size), -1);
        EXPECT_EQ(PLGetLastError(), kPLErrorInvalidArgument);
    }
    EXPECT_EQ(PLGetPublicKey(0, nullptr, nullptr), -1);
    EXPECT_EQ(PLSetPublicKey(0, key, kPLPublicKeyMaxSize + 1), -1);
    EXPECT_EQ(PLGetPublicKey(0, nullptr, &size), -1);  // nothing was installed
}
}
