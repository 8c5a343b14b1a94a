// A package saved on the back end's thread while the relocator's thread
// loads other packages' records into the same relocaliser and searches it:
// the save copies the map's entry under the database's lock, which every
// other use of the database takes too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Tracking/Base/KitLocks.h"
#include "Tracking/SLAMPackages/MapPackage.h"
#include "tests/support/SlamPackageFiles.h"
#include "tests/support/TempFolderTest.h"

namespace
{
using namespace VRIX;

class PackageThreads : public orvex::test::TempFolderTest
{
protected:
    PackageThreads() : TempFolderTest("package-threads") {}
};

TEST_F(PackageThreads, ASaveCopiesItsEntryWhileAnotherThreadLoadsRecords)
{
    orvex::test::SmallPackageMap small({0, 2});
    const std::string other = folder + "/other.map";
    ASSERT_TRUE(orvex::test::SaveSmallPackage(small, other));
    std::atomic<bool> stop{false};
    std::atomic<int> loaded{0};
    std::thread relocator([&] {
        while (!stop.load())
        {
            const bool read = small.relocaliser.loadMap(
                [&](KeyframeDatabase& database, MapHandle& handle) {
                    SmartPtr<MapPackage> reader(new MapPackage());
                    return reader->loadRecords(other.c_str(), "other", &database, nullptr, &handle);
                },
                KitString("other"));
            loaded += read ? 1 : 0;
            small.relocaliser.activeMapCount();
        }
    });
    SmartPtr<MapPackage> package(new MapPackage());
    package->setRelocalisationEngine(&small.relocaliser);
    const std::string path = folder + "/saved.map";
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(package->save(path.c_str(), &small.map, true, 0)) << i;
    stop = true;
    relocator.join();
    EXPECT_GT(loaded.load(), 0);
    SLAMMap map(9, 1);
    SmartPtr<MapPackage> reader(new MapPackage());
    EXPECT_TRUE(reader->load(path.c_str(), "saved", orvex::test::SmallPackageCamera(), &map));
    EXPECT_EQ(map.points.live(), 4u);
}
}
