// The camera device records: a device's name and teardown (its shared
// object released, not necessarily deleted; its calibration's table freed),
// the registry's sorted tables, and that ending a registry leaves the devices
// it listed alive.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Tracking/Api/Area.h"
#include "Tracking/Api/CameraDevice.h"
#include "Tracking/Base/KitMemory.h"
#include "Tracking/Graph/DeviceProfile.h"
#include "Tracking/Platform/Core/PlatformCore.h"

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
        // The typed base answers "CameraDevice"; the chain ends in BaseType.
        EXPECT_STREQ(CameraDeviceType::typeId(), "CameraDevice");
        for (TypeId id : {CameraDeviceImpl::typeId(), CameraDeviceType::typeId(), BaseType::typeId()})
            EXPECT_TRUE(sole.matchesType(id)) << id;
        EXPECT_FALSE(sole.matchesType(Object::typeId()));
        // The calibration's getters over a new calibration.
        const DeviceCalibration& fresh = sole.calibration();
        EXPECT_EQ(fresh.getSize().data[0], 320.0f);
        EXPECT_EQ(fresh.getFocalLength().data[1], 300.0f);
        EXPECT_EQ(fresh.getPrincipalPoint().data[1], 120.0f);
        EXPECT_EQ(fresh.getDistortionParameters().data[3], 0.0f);
        EXPECT_EQ(fresh.getReflectionA(), kReflectionNone);
        EXPECT_EQ(fresh.getReflectionB(), kReflectionNone);
        EXPECT_EQ(fresh.getRotation(), 0);
        EXPECT_EQ(fresh.getDirection(), kCameraDirectionDefault);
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

namespace
{
using namespace VRIX;

// The screen orientation's base angle plus the camera's rotation picks the
// projection; the mirrors flip the term of their image axis.
TEST(CameraDevice, ProjectionForOrientationAndReflection)
{
    DeviceCalibration device;
    EXPECT_TRUE(device.calibration.valid);
    EXPECT_EQ(device.calibration.width, 320.0f);
    EXPECT_EQ(device.calibration.principalY, 120.0f);
    EXPECT_EQ(device.reflectionB, kReflectionNone);

    auto transposed = [&](int32_t angle) {
        const ProjectionMatrix m = CameraCalibration::getProjectionMatrix(device.calibration, 0.1f, 50.0f, angle);
        Matrix44F out{};
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                out.data[4 * c + r] = m.m[4 * r + c];
        return out;
    };
    const struct
    {
        uint32_t orientation;
        int32_t rotation;
        int32_t angle;
    } cases[] = {{0x10005014, 0, 0},   {0x10005014, 90, 90}, {0x10005012, 0, 90}, {0x10005013, 0, 270},
                 {0x10005013, 180, 90}, {0x10005015, 0, 180}, {0x10005015, 270, 90}};
    for (const auto& c : cases)
    {
        device.rotation = c.rotation;
        const Matrix44F got = projectionForOrientation(device, c.orientation, 0.1f, 50.0f);
        const Matrix44F want = transposed(c.angle);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(got.data[i], want.data[i]) << std::hex << c.orientation << std::dec << " + " << c.rotation << " at " << i;
    }
    for (uint32_t outside : {0x10005011u, 0x10005016u, 0u})
    {
        const Matrix44F zero = projectionForOrientation(device, outside, 0.1f, 50.0f);
        for (float value : zero.data)
            EXPECT_EQ(value, 0.0f) << std::hex << outside;
    }

    // Mirrors: each flips one non-zero term, upright and turned.
    const struct
    {
        int32_t reflection;
        int32_t rotation;
        std::vector<int> flipped;
    } mirrors[] = {{kReflectionHorizontal, 0, {0}},   {kReflectionVertical, 0, {5}},
                   {kReflectionHorizontal, 90, {1}},  {kReflectionVertical, 90, {4}},
                   {0x10005023, 0, {0, 5}},           {0x10005023, 270, {1, 4}}};
    for (const auto& m : mirrors)
    {
        device.rotation = m.rotation;
        device.reflectionB = kReflectionNone;
        const Matrix44F plain = projectionForOrientation(device, 0x10005014, 0.1f, 50.0f);
        device.reflectionB = m.reflection;
        const Matrix44F mirrored = projectionForOrientation(device, 0x10005014, 0.1f, 50.0f);
        for (int i = 0; i < 16; ++i)
        {
            const bool flip = std::find(m.flipped.begin(), m.flipped.end(), i) != m.flipped.end();
            if (flip)
            {
                EXPECT_NE(plain.data[i], 0.0f) << std::hex << m.reflection << std::dec << " at " << i;
            }
            EXPECT_EQ(mirrored.data[i], flip ? -plain.data[i] : plain.data[i])
                << std::hex << m.reflection << std::dec << " + " << m.rotation << " at " << i;
        }
    }
}
}

namespace
{
using namespace VRIX;

int32_t g_TestRotation = 0;
int32_t TestRotation()
{
    return g_TestRotation;
}

// The public view answers the camera's values, the empty view zeros; the GL
// projection of a view follows the surface orientation.
TEST(CameraDevice, PublicCalibrationViewAndItsProjection)
{
    DeviceCalibration device;
    const float coefficients[8] = {0.1f, 0.01f, 0.002f, 0.003f, 0.5f};
    device.calibration.setParameters(Vec2{640, 480}, Vec2{500, 510}, Vec2{321, 239}, coefficients);
    const PublicCameraCalibration view(&device);
    EXPECT_EQ(view.getSize().data[0], 640.0f);
    EXPECT_EQ(view.getFocalLength().data[1], 510.0f);
    EXPECT_EQ(view.getPrincipalPoint().data[0], 321.0f);
    EXPECT_EQ(view.getDistortionParameters().data[3], 0.003f);
    const PublicCameraCalibration& empty = PublicCameraCalibration::empty();
    EXPECT_EQ(&empty, &PublicCameraCalibration::empty());
    for (float value : {empty.getSize().data[0], empty.getFocalLength().data[1], empty.getPrincipalPoint().data[0],
                        empty.getDistortionParameters().data[0]})
        EXPECT_EQ(value, 0.0f);

    // Without a surface orientation, or over no camera: zeros.
    for (const PublicCameraCalibration* none : {&view, &empty, static_cast<const PublicCameraCalibration*>(nullptr)})
    {
        const Matrix44F zero = Tool::computeProjectionGL(none, 0.1f, 50.0f);
        for (float value : zero.data)
            EXPECT_EQ(value, 0.0f);
    }
    const PLExtensionPair table[] = {{"arrgrvr", reinterpret_cast<PLExtensionFunction>(&TestRotation)},
                                     {nullptr, nullptr}};
    const PLExtensionPair* builtin = PLSwapExtensionTable(table);
    for (int32_t orientation : {0x10005012, 0x10005015})
    {
        g_TestRotation = orientation;
        const Matrix44F got = Tool::computeProjectionGL(&view, 0.1f, 50.0f);
        const Matrix44F want = projectionForOrientation(device, static_cast<uint32_t>(orientation), 0.1f, 50.0f);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(got.data[i], want.data[i]) << std::hex << orientation << std::dec << " at " << i;
    }
    PLSwapExtensionTable(builtin);
}
}

namespace
{
using namespace VRIX;

// Directions choose registry keys: the default alias, the lowest-numbered
// camera facing the way asked, or none.
TEST(CameraDevice, DirectionsChooseCameras)
{
    CameraDeviceRegistry registry;
    EXPECT_EQ(cameraKeyForDirection(registry, kCameraDefault), -2);  // no cameras
    EXPECT_EQ(cameraKeyForDirection(registry, kCameraBack), -2);

    const CameraDescriptorBlock block;
    CameraDeviceImpl* other = registry.list(0, block, block, nullptr);
    CameraDeviceImpl* front = registry.list(1, block, block, nullptr);
    CameraDeviceImpl* back = registry.list(2, block, block, nullptr);
    CameraDeviceImpl* secondBack = registry.list(3, block, block, nullptr);
    CameraDeviceImpl* unrecorded = registry.list(4, block, block, nullptr);
    ASSERT_TRUE(registry.setDirection(other, 0x10002010));
    ASSERT_TRUE(registry.setDirection(front, kCameraDirectionFront));
    ASSERT_TRUE(registry.setDirection(back, kCameraDirectionBack));
    ASSERT_TRUE(registry.setDirection(secondBack, kCameraDirectionBack));
    CameraDeviceImpl stranger(9, block, block, nullptr);
    EXPECT_FALSE(registry.setDirection(&stranger, kCameraDirectionBack));

    // The last back camera is the default and back alias; the lowest-numbered
    // one is what the back direction picks.
    EXPECT_EQ(registry.deviceForCamera(-1), secondBack);
    EXPECT_EQ(registry.deviceForCamera(-2), secondBack);
    EXPECT_EQ(registry.deviceForCamera(-3), front);
    EXPECT_EQ(registry.deviceForCamera(-4), nullptr);
    ASSERT_NE(registry.facingOf(0), nullptr);
    EXPECT_EQ(*registry.facingOf(0), 255);
    EXPECT_EQ(registry.facingOf(4), nullptr);
    const struct
    {
        int32_t direction;
        int32_t key;
    } cases[] = {{kCameraDefault, -1}, {kCameraBack, 2}, {kCameraFront, 1}, {3, -2}, {-1, -2}};
    for (const auto& c : cases)
        EXPECT_EQ(cameraKeyForDirection(registry, c.direction), c.key) << c.direction;

    // Only cameras of other directions: back and front choose none.
    CameraDeviceRegistry sideways;
    ASSERT_TRUE(sideways.setDirection(sideways.list(0, block, block, nullptr), 0x10002010));
    EXPECT_EQ(cameraKeyForDirection(sideways, kCameraFront), -2);
    EXPECT_EQ(cameraKeyForDirection(sideways, kCameraDefault), -1);
    EXPECT_EQ(sideways.deviceForCamera(-1), nullptr);  // no back camera became the default
    delete sideways.deviceForCamera(0);
    for (CameraDeviceImpl* device : {other, front, back, secondBack, unrecorded})
        delete device;
}
}
