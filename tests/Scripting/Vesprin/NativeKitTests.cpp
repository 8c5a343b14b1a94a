#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Scripting/Vesprin/Bridge/Native/VRIXNativeIosWrapper.h"
#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/StateHolder.h"
#include "tests/Scripting/Vesprin/VesprinFixture.h"
#include "tests/support/KitStateBuilder.h"

namespace vesprin_tests
{
namespace
{
using OrvexEngine::ScreenOrientation;
using Vesprin::CameraDeviceImpl;
using Vesprin::VRIXManagerImpl;
using PIXEL_FORMAT = Vesprin::Image::PIXEL_FORMAT;

// The kit's own C interface behind the phone's wrapper, chosen as the
// product chooses it: the kit manager's frame state comes from the kit's
// state holder, filled by updateVRIX from states the kit's pool makes.
using VesprinNativeKit = VesprinTest;

TEST_F(VesprinNativeKit, FrameStatesComeThroughThePhonesWrapperAndTheKit)
{
    Vesprin::VRIXWrapper::SetImplementation(nullptr);
    ASSERT_EQ(Vesprin::VRIXWrapper::get_Instance()->klass, &Vesprin::VRIXNativeIosWrapper::kClassDef);
    VRIXManagerImpl* manager = Manager();
    ASSERT_TRUE(VRIXManagerImpl::Init(manager));
    VRIX::StateHolder* holder = VRIX::capi::frameStateHolder();
    ASSERT_NE(holder, nullptr);
    EXPECT_FALSE(VRIXManagerImpl::Update(manager, ScreenOrientation::LandscapeLeft));

    // A grey copy of every frame wanted. The kit's camera takes format
    // requests once the kit has started it (the start-up road's tests): the
    // image is put where a granted request puts it.
    CameraDeviceImpl* camera = Camera();
    Vesprin::ImageImpl* grey = Vesprin::ImageImpl::New();
    grey->mPixelFormat = PIXEL_FORMAT::GRAYSCALE;
    PIXEL_FORMAT key = PIXEL_FORMAT::GRAYSCALE;
    mrt::DictionaryAdd(CameraDeviceImpl::GetAllImages(camera), mrt::Box(&Vesprin::Image::kPixelFormatClass, &key), grey);

    orvex::test::KitStateBuilder builder;
    VRIX::ImageTargetLive& toy = builder.target("toy", 1);
    auto frame = [&](int32_t index) {
        // As the image tracker records a pose: the rotation's rows, then the translation.
        builder.imageResult(toy, VRIX::Matrix34F{{1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3}}, {true});
        builder.image(VRIX::kPixelFormatGrayscale, 8, 4, uint8_t(index));
        holder->pushState(builder.build(index));
        return VRIXManagerImpl::Update(manager, ScreenOrientation::LandscapeLeft);
    };
    ASSERT_TRUE(frame(1));
    EXPECT_EQ(VRIXManagerImpl::get_VRIXFrameIndex(manager), 1);
    ASSERT_EQ(mrt::ArrayLength(manager->mTrackableResultDataArray), 1u);
    const auto* result = reinterpret_cast<const Vesprin::TrackableResultData*>(mrt::ArrayData(manager->mTrackableResultDataArray));
    EXPECT_EQ(result->id, toy.getId());
    EXPECT_EQ(result->status, 3);
    // Landscape left keeps the pose; the engine's axes negate y.
    EXPECT_FLOAT_EQ(result->pose.position.x, 1);
    EXPECT_FLOAT_EQ(result->pose.position.y, -2);
    EXPECT_FLOAT_EQ(result->pose.position.z, 3);
    EXPECT_EQ(manager->mFrameState.numVirtualButtonResults, 1);
    EXPECT_EQ(mrt::LinkedList<int32_t>::First(manager->mTrackableFoundQueue)->item, toy.getId());

    // The first frame sized the image's buffers, the second fills them.
    mrt::DictionaryEnumerator images(CameraDeviceImpl::GetAllImages(camera));
    ASSERT_TRUE(images.MoveNext());
    auto* image = static_cast<Vesprin::ImageImpl*>(images.Value());
    EXPECT_EQ(image->mBufferWidth, 8);
    EXPECT_EQ(image->mUnmanagedSize, 32);
    EXPECT_FALSE(image->mDataSet);
    ASSERT_TRUE(frame(2));
    EXPECT_TRUE(image->mDataSet);
    EXPECT_EQ(mrt::ArrayData(image->mData)[31], 2);
    EXPECT_EQ(CameraDeviceImpl::GetCameraImage(camera, PIXEL_FORMAT::GRAYSCALE), image);

    // Nothing new: the last state stays.
    EXPECT_FALSE(VRIXManagerImpl::Update(manager, ScreenOrientation::LandscapeLeft));
    EXPECT_EQ(VRIXManagerImpl::get_VRIXFrameIndex(manager), 2);

    VRIXManagerImpl::Deinit(manager);
    EXPECT_EQ(VRIX::capi::frameStateHolder(), nullptr);
}
}
}
