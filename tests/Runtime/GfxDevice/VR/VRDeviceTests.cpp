/*
 * Drives the VR module through the global callbacks and the player loop, and checks when its
 * device appears, is replaced and goes away. A test starts with the module initialized and no
 * device; invoking beforeGraphicsDeviceCreated makes one, and a change requested on it takes
 * effect when kVRFrameStart next runs. The device and the callback lists are shared by the whole
 * process, so the fixture has to clean up after a test for the next one to start empty.
 */
#include <gtest/gtest.h>

#include "Runtime/BaseClasses/GlobalCallbacks.h"
#include "Runtime/GfxDevice/VR/VRDevice.h"
#include "Runtime/Misc/VRDevice.h"
#include "Runtime/Player/PlayerLoopCallbacks.h"
#include "Runtime/Serialize/AfterLoadQueue.h"
#include "Runtime/Utilities/dynamic_array.h"

namespace orvex::test
{
class VRModuleTest : public ::testing::Test
{
protected:
    void SetUp() override { InitializeVRModule(); }
    void TearDown() override { CleanupVRModule(); }

    // With no device the cast gives null, so tests can compare the result with null directly.
    static VRDevice* Device() { return static_cast<VRDevice*>(GetIVRDevice()); }
    static void LoadLevel(int mode)
    {
        dynamic_array<InstanceID> objects;
        AfterLoadQueue loaded(kMemTempAlloc);
        GetGlobalCallbacks().didLoadSceneObjects.Invoke(objects, loaded, mode);
    }
    static void Frame() { GetPlayerLoopCallbacks().Run(kVRFrameStart); }
};
}
using orvex::test::VRModuleTest;

TEST_F(VRModuleTest, NoDeviceExistsBeforeGraphicsAndTheCallbacksWaitForOne)
{
    EXPECT_EQ(nullptr, GetIVRDevice());
    LoadLevel(2);
    GetGlobalCallbacks().playerShutdown.Invoke();
    GetGlobalCallbacks().didInitializeGraphics.Invoke();
    Frame();
    EXPECT_EQ(nullptr, GetIVRDevice());
    EXPECT_FALSE(IsVRDeviceActive());
}

TEST_F(VRModuleTest, TheNullDeviceAnswersNeutrally)
{
    GetGlobalCallbacks().beforeGraphicsDeviceCreated.Invoke();
    VRDevice* device = Device();
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(device) % 16);
    EXPECT_FALSE(device->GetActiveFlag()) << "the null device's answer, though its flag holds 1";
    EXPECT_FALSE(IsVRDeviceActive());
    EXPECT_TRUE(device->IsFrameReady());
    EXPECT_FALSE(device->TryHandleTextureUpload(11, nullptr, 0));
    const Quaternionf rotation = device->GetRotation();
    EXPECT_EQ(0.0f, rotation.x);
    EXPECT_EQ(1.0f, rotation.w);
    EXPECT_STREQ("", device->QueryName());
    EXPECT_EQ(1, device->GetSecondFlag());
    EXPECT_EQ(1.0f, device->GetScale());
    EXPECT_NE(nullptr, GetPlayerLoopCallbacks().slots[kVRFrameStart]) << "the per-frame callback";
}

TEST_F(VRModuleTest, ARequestedChangeMakesAFreshDeviceInTheNextFrame)
{
    GetGlobalCallbacks().beforeGraphicsDeviceCreated.Invoke();
    Camera* camera = reinterpret_cast<Camera*>(uintptr_t(0x1000));
    // The address is only a marker to compare with later; no Camera object exists behind it.
    Device()->SetCurrentCamera(camera, 0);
    Frame();
    EXPECT_EQ(camera, Device()->GetCurrentCamera()) << "no request: nothing changes";
    LoadLevel(1);
    EXPECT_EQ(camera, Device()->GetCurrentCamera()) << "mode 1 leaves the device alone";

    Device()->RequestDeviceChange();
    EXPECT_TRUE(Device()->IsDeviceChangePending());
    Frame();
    ASSERT_NE(nullptr, Device());
    // The replacement could sit at the same address as the old device, so the cleared camera is
    // what shows that it is new. Device() is called afresh here because a pointer kept from before
    // the frame would dangle.
    EXPECT_EQ(nullptr, Device()->GetCurrentCamera()) << "a new device with the initial fields";
    EXPECT_FALSE(Device()->IsDeviceChangePending());
    EXPECT_NE(nullptr, GetPlayerLoopCallbacks().slots[kVRFrameStart]);
    LoadLevel(2);
    LoadLevel(3);
    EXPECT_EQ(0u, Device()->GetStateCount());
}

TEST_F(VRModuleTest, CleanupDestroysTheDeviceAndEmptiesItsSlots)
{
    GetGlobalCallbacks().beforeGraphicsDeviceCreated.Invoke();
    ASSERT_NE(nullptr, GetIVRDevice());
    // TearDown cleans up once more after this, so a second cleanup without a device has to be
    // tolerated.
    CleanupVRModule();
    EXPECT_EQ(nullptr, GetIVRDevice());
    EXPECT_EQ(nullptr, GetPlayerLoopCallbacks().slots[kVRFrameStart]);
    GetGlobalCallbacks().beforeGraphicsDeviceCreated.Invoke();
    EXPECT_EQ(nullptr, GetIVRDevice()) << "the module's hooks left with it";
}
