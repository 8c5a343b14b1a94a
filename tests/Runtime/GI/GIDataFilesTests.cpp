// Precomputed GI files: paths, the windowed stream, loading a whole system
// and a probe set into the repository, the archive fallback, and every kind
// of corrupt file refused with its message and nothing stored.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Runtime/Files/AssetBundleFileSystem.h"
#include "Runtime/Files/FileEntry.h"
#include "Runtime/GI/GIDataFiles.h"
#include "tests/support/GIDataWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFolders.h"

using namespace orvex::test;

namespace
{
// Counts the kit's allocations and the largest one asked for.
struct CountingAllocator : Geo::AnsiAllocator
{
    // Blocks handed out minus blocks given back. Null results and null frees are left out, so zero
    // means that the two balance.
    int live = 0;
    size_t largest = 0;
    void* AllocateAligned(size_t size, size_t alignment) override
    {
        // Noted before the allocation is tried, so a huge request is seen even when it fails.
        largest = std::max(largest, size);
        void* block = Geo::AnsiAllocator::AllocateAligned(size, alignment);
        live += block != nullptr;
        return block;
    }
    void FreeAligned(void* block) override
    {
        live -= block != nullptr;
        Geo::AnsiAllocator::FreeAligned(block);
    }
};

class GIDataFilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a folder of its own name, so tests do not meet each other's files. What
        // an interrupted run left there is removed first.
        folder = TestPath("gi_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        Geo::SetMemoryAllocator(&allocator);
    }
    void TearDown() override
    {
        // Has to come before the hook is taken out: the repository's blocks must go back through
        // the allocator that counted them, or the balance below would be wrong.
        repository.ClearAll();
        EXPECT_EQ(0, allocator.live) << "every kit block freed";
        Geo::SetMemoryAllocator(nullptr);
        std::filesystem::remove_all(folder);
    }
    static Hash128 Guid(uint8_t first)
    {
        Hash128 guid(0x1122334455667788ull, 0x99AABBCCDDEEFF00ull);
        // This byte is printed first in the file name and also names the subfolder, so each test
        // picks its path through it.
        guid.hashData.bytes[0] = first;
        return guid;
    }
    std::string folder;
    CountingAllocator allocator;
    RadiosityDataRepository repository;
};

TEST_F(GIDataFilesTest, PathsBySuffixAndGuid)
{
    // -1 gives the same suffix as 5. Values outside the known range, such as -2 and 6, give "nil".
    EXPECT_STREQ("neo", GetPlatformDataSuffix(-1));
    const char* expected[] = {"ref", "sse", "nil", "ps3", "wiu", "neo", "nil"};
    for (int i = 0; i <= 6; ++i)
        EXPECT_STREQ(expected[i], GetPlatformDataSuffix(i)) << i;
    EXPECT_STREQ("nil", GetPlatformDataSuffix(-2));
    // The first half is printed from its lowest byte up: 88 77 66 and so on, with 88 replaced by
    // 0a. The two leading digits are repeated as the folder.
    EXPECT_EQ("0a/0a7766554433221100ffeeddccbbaa99.rpc.neo", BuildGIFilePath(Guid(0x0a), "rpc.neo"));
}

TEST_F(GIDataFilesTest, TheStreamServesSmallReadsFromItsWindow)
{
    std::vector<uint8_t> bytes(10000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    ASSERT_TRUE(WriteGIFile(folder, "stream.bin", bytes));
    FileAccessor file;
    ASSERT_TRUE(file.Open((folder + "/stream.bin").c_str(), 0, 3));
    // The stream reads through the accessor, so the file stays open until the last read below.
    OrvexGeoStream stream(file);
    EXPECT_EQ(10000u, stream.BytesLeft());
    uint8_t two[2];
    EXPECT_EQ(0u, stream.Read(two, 2, 0)) << "nothing asked";
    EXPECT_EQ(0u, stream.GetPosition());
    // Across the page edge: the last 2 bytes of page 0, then the first of page 1.
    stream.SetPosition(4094);
    // The position is not set again inside the loop: the first read has to leave the stream at
    // 4096 by itself for the second to match.
    for (uint64_t at : {4094u, 4096u})
    {
        ASSERT_EQ(1u, stream.Read(two, 2, 1));
        EXPECT_EQ(bytes[at], two[0]);
        EXPECT_EQ(bytes[at + 1], two[1]);
    }
    // A request larger than a page goes straight to the file.
    std::vector<uint8_t> big(5000);
    stream.SetPosition(1000);
    ASSERT_EQ(1u, stream.Read(big.data(), 5000, 1));
    EXPECT_EQ(0, std::memcmp(big.data(), bytes.data() + 1000, 5000));
    EXPECT_TRUE(stream.IsOk());
    // Past the end: the whole elements read, the stream not ok.
    stream.SetPosition(9996);
    uint32_t words[4];
    // Only 10000 - 9996 = 4 bytes are left, which is one whole element of the four asked for. The
    // return value counts elements, not bytes.
    EXPECT_EQ(1u, stream.Read(words, 4, 4));
    EXPECT_FALSE(stream.IsOk());
    file.Close();
}

TEST_F(GIDataFilesTest, AWholeSystemAndAProbeSetLoad)
{
    const Hash128 system = Guid(0x3c), probes = Guid(0x0a);
    ASSERT_TRUE(WriteGISystem(folder, system, 8, 4));
    ASSERT_TRUE(WriteGIProbeSet(folder, probes));
    LogCapture log;
    EXPECT_TRUE(repository.LoadInputWorkspace(folder, system));
    EXPECT_TRUE(repository.LoadVisibilityData(folder, system));
    EXPECT_TRUE(repository.LoadSystemCore(folder, system));
    EXPECT_TRUE(repository.LoadAlbedoWorkspace(folder, system));
    EXPECT_TRUE(repository.LoadProbeSet(folder, probes));
    EXPECT_EQ(0u, log.Count()) << log.AllText();
    RadiosityData* data = repository.FindSystem(system);
    ASSERT_NE(nullptr, data);
    ASSERT_NE(nullptr, data->inputWorkspace);
    // The input workspace keeps its first block and the third optional one.
    EXPECT_NE(nullptr, data->inputWorkspace->blocks[0].data);
    // Index 0 is the required block, so the third optional one is index 3. The other slots must
    // stay null.
    for (int i = 1; i < 6; ++i)
        EXPECT_EQ(i == 3, data->inputWorkspace->blocks[i].data != nullptr) << i;
    EXPECT_EQ(0x13, data->inputWorkspace->blocks[3].tagA);
    EXPECT_EQ(nullptr, data->systemCore->blocks[1].data) << "the core keeps its first block only";
    EXPECT_NE(nullptr, data->albedoWorkspace->blocks[1].data);
    EXPECT_EQ(4, data->normalTexture->width);
    EXPECT_EQ(21u, data->normalTexture->texels[7]);
    EXPECT_EQ(3, data->pixelMask->height);
    // The last word of a 3 x 3 mask, so a read that stopped early would show here.
    EXPECT_EQ(24u, data->pixelMask->words[8]);
    EXPECT_TRUE(repository.GetLoadedSystems().Contains(system));
    // Albedo and emissive bytes on first request, 8 x 4 RGBA, zeroed.
    uint8_t* albedo = data->GetAlbedoBuffer();
    ASSERT_NE(nullptr, albedo);
    EXPECT_NE(nullptr, data->emissiveBytes);
    EXPECT_EQ(std::vector<uint8_t>(128, 0), std::vector<uint8_t>(albedo, albedo + 128));
    repository.FreeAllAlbedoBuffers();
    EXPECT_EQ(nullptr, data->albedoBytes);
    // Probe sets wait for the commit.
    ASSERT_NE(nullptr, repository.FindProbeSet(probes));
    // FindProbeSet returns a pointer to the stored pointer, hence the two dereferences. Null means
    // that there is no such entry.
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(nullptr, (*repository.FindProbeSet(probes))->blocks[i].data) << "every optional block";
    EXPECT_TRUE(repository.GetNewProbeSets().Contains(probes));
    EXPECT_FALSE(repository.GetLoadedProbeSets().Contains(probes));
    // Moves the set from the new list to the loaded one. Until then FindProbeSet already finds it,
    // but GetLoadedProbeSets does not list it.
    repository.CommitProbeSets();
    EXPECT_TRUE(repository.GetLoadedProbeSets().Contains(probes));
    EXPECT_TRUE(repository.GetNewProbeSets().empty());
    // Takes the input workspace along with the system, so both lookups below come back empty.
    repository.RemoveSystem(system);
    EXPECT_EQ(nullptr, repository.FindSystem(system));
    EXPECT_EQ(nullptr, repository.FindInputWorkspace(system));
}

TEST_F(GIDataFilesTest, CorruptFilesAreRefusedAndNothingIsStored)
{
    const Hash128 guid = Guid(0x51);
    // Takes its bytes by value and keeps the front of them, so the header of a good file survives
    // and the loader has to notice the missing end. The length kept must be below the full size,
    // as resize would otherwise pad with zeros.
    auto cut = [](std::vector<uint8_t> bytes, size_t keep) {
        bytes.resize(keep);
        return bytes;
    };
    std::vector<uint8_t> hugeBlock = GIContainerBytes(32, 48, {GIBlock{1, 2, {}}}, {8, 4});
    // Just under the top of int32_t: it passes a test for negative lengths and yet lies far beyond
    // the few bytes in the file.
    const int32_t huge = 0x7FFFFFF0;
    std::memcpy(hugeBlock.data() + 8 + 48 + 4, &huge, 4);  // the first block's length
    const struct
    {
        const char* what;
        const char* extension;
        std::vector<uint8_t> bytes;
        std::function<bool()> load;
    } cases[] = {
        {"another version", "iws.neo", GIContainerBytes(16, 16, GIBlocks(6)),
         [&] { return repository.LoadInputWorkspace(folder, guid); }},
        {"another signature", "rpc.neo", GIContainerBytes(27, 128, GIBlocks(5), {}, 0xAD105175u),
         [&] { return repository.LoadProbeSet(folder, guid); }},
        {"a block beyond the file", "rsc.neo", hugeBlock, [&] { return repository.LoadSystemCore(folder, guid); }},
        {"a short albedo workspace", "taw", cut(GIAlbedoWorkspaceBytes(), 40),
         [&] { return repository.LoadAlbedoWorkspace(folder, guid); }},
        {"a short probe set", "rpc.neo", cut(GIProbeSetCoreBytes(), 150),
         [&] { return repository.LoadProbeSet(folder, guid); }},
        {"visibility beyond the file", "vis", cut(GIVisibilityBytes(4000), 100),
         [&] { return repository.LoadVisibilityData(folder, guid); }},
        {"a negative visibility length", "vis", GIBytesOf({-1}),
         [&] { return repository.LoadVisibilityData(folder, guid); }},
    };
    for (const auto& c : cases)
    {
        // Leaves the bad file as the only one present. The folder goes too, so WriteGIFile has to
        // create the path again.
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(WriteGIFile(folder, BuildGIFilePath(guid, c.extension), c.bytes));
        // Reset for each case, or the largest request of an earlier one would be held against this
        // one.
        allocator.largest = 0;
        LogCapture log;
        EXPECT_FALSE(c.load()) << c.what;
        EXPECT_EQ(1u, log.CountContaining("Failed reading from: '" + BuildGIFilePath(guid, c.extension) + "'.")) << c.what;
        EXPECT_EQ(nullptr, repository.FindSystem(guid)) << c.what;
        EXPECT_EQ(nullptr, repository.FindProbeSet(guid)) << c.what;
        // A megabyte is far below the two gigabytes that the forged block claims. A loader that
        // allocated by the stored length before checking it would be caught here.
        EXPECT_LT(allocator.largest, size_t(1) << 20) << c.what << ": nothing allocated by a stored length";
        // Checked without clearing the repository first, so the failed loader itself must have
        // freed what it had already read.
        EXPECT_EQ(0, allocator.live) << c.what;
    }

    // A good core whose normal texture or mask fails takes the whole system
    // with it, what other loaders stored too.
    const struct
    {
        const char* what;
        const char* extension;
        // The sides need checks of their own, because their product can look right: -4 x -2 is 8
        // and -3 x -3 is 9, the very word counts supplied. 65536 x 65536 is 2^32, which wraps to 0
        // in 32 bits.
        std::vector<uint8_t> bytes;
    } afterCore[] = {
        {"a short normal texture", "rnt", GISidesAndWords(4, 2, 7)},
        {"a negative normal side", "rnt", GISidesAndWords(-4, -2, 8)},
        {"a huge normal texture", "rnt", GISidesAndWords(65536, 65536, 2)},
        {"a negative mask side", "ecm", GISidesAndWords(-3, -3, 9)},
        {"a short mask", "ecm", GISidesAndWords(3, 3, 8)},
    };
    for (const auto& c : afterCore)
    {
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(WriteGISystem(folder, guid));
        ASSERT_TRUE(WriteGIFile(folder, BuildGIFilePath(guid, c.extension), c.bytes));
        // Puts a record under the GUID before the core is tried, so the test can see the failure
        // remove what another loader had stored.
        ASSERT_TRUE(repository.LoadInputWorkspace(folder, guid));
        LogCapture log;
        EXPECT_FALSE(repository.LoadSystemCore(folder, guid)) << c.what;
        EXPECT_EQ(1u, log.CountContaining("Failed reading from:")) << c.what;
        EXPECT_EQ(nullptr, repository.FindSystem(guid)) << c.what;
        EXPECT_FALSE(repository.GetLoadedSystems().Contains(guid)) << c.what;
        EXPECT_EQ(0, allocator.live) << c.what;
    }

    // A mask with a zero side is the valid empty mask.
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(WriteGISystem(folder, guid));
    ASSERT_TRUE(WriteGIFile(folder, BuildGIFilePath(guid, "ecm"), GISidesAndWords(0, 5, 0)));
    EXPECT_TRUE(repository.LoadSystemCore(folder, guid));
    // The mask object exists but has no words, so code that reads it must allow for null here.
    EXPECT_EQ(nullptr, repository.FindSystem(guid)->pixelMask->words);
}

TEST_F(GIDataFilesTest, MissingFilesAndTheArchiveFallback)
{
    const Hash128 guid = Guid(0x0a);
    LogCapture log;
    EXPECT_FALSE(repository.LoadProbeSet(folder, guid));
    // A file that cannot be opened has a message of its own, apart from the one for a file that
    // opens and then turns out bad.
    EXPECT_EQ(1u, log.CountContaining("Failed opening GI file: '" + BuildGIFilePath(guid, "rpc.neo") + "'."));
    EXPECT_EQ(0u, log.CountContaining("Failed reading from"));

    // Not below the scene's folder inside the archive: in "Lightmaps" two
    // levels up.
    ASSERT_TRUE(WriteGIProbeSet(folder, guid));
    // From "archive:/CAB-gi/Scene/GI" the last two parts are dropped and "Lightmaps" is put in
    // their place.
    const std::string fallback = "archive:/CAB-gi/Lightmaps/" + BuildGIFilePath(guid, "rpc.neo");
    AssetBundleFileSystem& bundles = GetAssetBundleFileSystem();
    // Points the archive path at a plain file on disk, so no bundle has to be built.
    ASSERT_TRUE(bundles.AddRedirect(fallback.c_str(), (folder + "/" + BuildGIFilePath(guid, "rpc.neo")).c_str()));
    // Drops the messages of the failed load above, so the zero count below shows that the fallback
    // goes through without logging its first miss.
    log.Clear();
    EXPECT_TRUE(repository.LoadProbeSet("archive:/CAB-gi/Scene/GI", guid)) << log.AllText();
    EXPECT_EQ(0u, log.Count()) << log.AllText();
    // The bundle file system is shared, so a redirect left behind would still be there for later
    // tests.
    bundles.RemoveRedirect(fallback.c_str());
}
}
