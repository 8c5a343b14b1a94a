// The camera device records: a device's name and teardown (its shared
// object released, not necessarily deleted; its calibration's table freed),
// the registry's sorted tables, and that ending a registry leaves the devices
// it listed alive.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Base/KitMemory.h"

namespace VRIX
{
namespace
{
class Shared : public KitRefCounted
{
public:
    explicit Shared(bool* deleted) : m_Deleted(deleted) {}
    ~Shared() override { *m_Deleted = true; }

private:
    bool* m_Deleted;
};

CameraDescriptorBlock Block(int32_t first)
{
    CameraDescriptorBlock block;
    block.values[0] = first;
    return block;
}
}

TEST(CameraDevice, NamedByNumberAndTornDownToItsOwnMembers)
{
    const int32_t start = LiveBlockCount();
    bool soleDeleted = false, keptDeleted = false;
    int provider = 0;
    SmartPtr<Shared> kept(new Shared(&keptDeleted));
    {
        CameraDeviceImpl sole(12, Block(1), Block(2), &provider);
        EXPECT_STREQ(sole.name().c_str(), "camera_12");
        EXPECT_STREQ(sole.typeName(), "CameraDeviceImpl");
        EXPECT_EQ(sole.provider(), &provider);
        EXPECT_EQ(sole.secondDescriptor().values[0], 2);
        sole.calibration().calibration.distortTable.resize(2048);
        sole.setShared(new Shared(&soleDeleted));

        CameraDeviceImpl sharing(3, Block(0), Block(0), nullptr);
        sharing.setShared(kept.get());
        EXPECT_EQ(kept->getRefCount(), 2);

        const CameraDeviceImpl none(4, Block(0), Block(0), nullptr);
        EXPECT_EQ(none.shared(), nullptr);
    }
    EXPECT_TRUE(soleDeleted);
    EXPECT_FALSE(keptDeleted);
    EXPECT_EQ(kept->getRefCount(), 1);
    EXPECT_EQ(LiveBlockCount(), start);
}

TEST(CameraDevice, RegistryKeepsSortedTablesAndNeverDeletesDevices)
{
    const int32_t start = LiveBlockCount();
    KitVector<CameraDeviceImpl*> listed;
    {
        auto registry = std::make_unique<CameraDeviceRegistry>();
        int provider = 0;
        for (int32_t number : {5, 2, 9})
            listed.pushBack(registry->list(number, Block(number), Block(-number), &provider));
        EXPECT_EQ(registry->list(2, Block(0), Block(0), nullptr), listed[1]);
        EXPECT_EQ(registry->deviceCount(), 3);

        ASSERT_EQ(registry->devices().size(), 3u);
        EXPECT_EQ(registry->devices()[0].number, 2);
        EXPECT_EQ(registry->devices()[2].number, 9);
        EXPECT_EQ(registry->deviceForCamera(9), listed[2]);
        EXPECT_EQ(registry->deviceForCamera(7), nullptr);
        EXPECT_STREQ(listed[0]->name().c_str(), "camera_5");

        const auto* descriptors = registry->descriptorsOf(listed[0]);
        ASSERT_NE(descriptors, nullptr);
        EXPECT_EQ(descriptors->second.values[0], -5);
        CameraDeviceImpl stranger(1, Block(0), Block(0), nullptr);
        EXPECT_EQ(registry->descriptorsOf(&stranger), nullptr);

        EXPECT_TRUE(registry->setCodes(listed[2], 40, 41));
        EXPECT_TRUE(registry->setCodes(listed[2], 42, 43));
        EXPECT_FALSE(registry->setCodes(&stranger, 1, 1));
        ASSERT_NE(registry->codesOf(listed[2]), nullptr);
        EXPECT_EQ(registry->codesOf(listed[2])->codes[0], 42);
        EXPECT_EQ(registry->codesOf(listed[1]), nullptr);
    }
    // The registry is gone; its devices are not.
    EXPECT_STREQ(listed[1]->name().c_str(), "camera_2");
    for (CameraDeviceImpl* device : listed)
        delete device;
    listed = KitVector<CameraDeviceImpl*>();
    EXPECT_EQ(LiveBlockCount(), start);
}

TEST(CameraDevice, ProcessRegistryIsOneInstance)
{
    EXPECT_EQ(&CameraDeviceRegistry::instance(), &CameraDeviceRegistry::instance());
    EXPECT_EQ(CameraDeviceRegistry::instance().deviceCount(), 0);
}
}
