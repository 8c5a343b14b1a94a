// The kit's eyewear access over the scripted kit: the device's orientation
// in the engine's values, the scene scale where the kit does not run,
// matrices column by column both ways, the profiles' names handed over as
// UTF-16 copies, the calibration readings as the kit's 60-byte records, and
// the helpers and the component factory made once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/Vesprin/Runtime/InternalEyewear.h"
#include "tests/Scripting/Vesprin/VesprinFixture.h"

namespace vesprin_tests::eyewear
{
namespace
{
using namespace Vesprin;
using Log = std::vector<std::string>;
using OrvexEngine::ScreenOrientation;
using Profiles = InternalEyewearCalibrationProfileManager;

class VesprinEyewear : public VesprinTest
{
protected:
    InternalEyewear* Eyewear() { return InternalEyewear::get_Instance(); }
};

TEST_F(VesprinEyewear, TheDevicesOrientationIsTheEnginesValue)
{
    const struct
    {
        int32_t kit;
        ScreenOrientation engine;
    } table[] = {{1, ScreenOrientation::Portrait},      {2, ScreenOrientation::LandscapeLeft},
                 {3, ScreenOrientation::LandscapeRight}, {0, ScreenOrientation::Unknown},
                 {4, ScreenOrientation::Unknown},       {-1, ScreenOrientation::Unknown}};
    for (const auto& row : table)
    {
        fake->QueueAnswer(VRIXOperation::EyewearGetScreenOrientation, double(row.kit));
        EXPECT_EQ(InternalEyewear::GetScreenOrientation(Eyewear()), row.engine) << row.kit;
    }
}

// In the editor without a web camera the kit does not run: the scale is 1
// and the kit is not asked.
TEST_F(VesprinEyewear, WithTheKitOffTheSceneScaleIsOne)
{
    g_Editor = 1;
    fake->ClearCalls();
    EXPECT_EQ(InternalEyewear::GetDefaultSceneScale(Eyewear()), 1.0f);
    EXPECT_EQ(fake->CountOf("EyewearGetDefaultSceneScale"), 0u);
}

TEST_F(VesprinEyewear, MatricesCrossColumnByColumnBothWays)
{
    for (int i = 0; i < 16; ++i)
        fake->eyewearMatrix[i] = float(i);
    Profiles* profiles = InternalEyewear::getProfileManager(Eyewear());
    EXPECT_EQ(InternalEyewear::getProfileManager(Eyewear()), profiles);
    const OrvexEngine::Matrix4x4 read = Profiles::getProjectionMatrix(profiles, 2, InternalEyewear::EyeID::EYEID_LEFT);
    EXPECT_EQ((std::vector<float>{read.m00, read.m10, read.m20, read.m30}), (std::vector<float>{0, 1, 2, 3}));
    std::memset(fake->eyewearMatrix, 0, sizeof(fake->eyewearMatrix));
    EXPECT_TRUE(Profiles::setProjectionMatrix(profiles, 2, InternalEyewear::EyeID::EYEID_LEFT, read));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(fake->eyewearMatrix[i], float(i));

    // The name crosses as a UTF-16 copy (freed after the call).
    EXPECT_TRUE(Profiles::setProfileName(profiles, 2, mrt::StringNew("Zoë's glasses")));
    EXPECT_EQ(fake->profileName, u"Zoë's glasses");
}

// Each reading is the kit's 60-byte record: 12 pose floats (a short pose
// padded with 0), scale, centre; the result lands in the caller's matrix.
TEST_F(VesprinEyewear, CalibrationReadingsAreTheKitsRecords)
{
    InternalEyewearUserCalibrator* calibrator = InternalEyewear::getCalibrator(Eyewear());
    EXPECT_EQ(InternalEyewear::getCalibrator(Eyewear()), calibrator);
    mrt::Array* readings = mrt::ArrayNew(&EyewearCalibrationReading::kClassDef, 2);
    auto* r = reinterpret_cast<EyewearCalibrationReading*>(mrt::ArrayData(readings));
    r[0].pose = mrt::ArrayNew(&mrt::kSingleClass, 12);
    for (int i = 0; i < 12; ++i)
        reinterpret_cast<float*>(mrt::ArrayData(r[0].pose))[i] = float(i + 1);
    r[0].scale = 0.5f, r[0].centerX = 10, r[0].centerY = 20;
    r[1].pose = mrt::ArrayNew(&mrt::kSingleClass, 2);
    reinterpret_cast<float*>(mrt::ArrayData(r[1].pose))[1] = 7;
    r[1].scale = 2;
    OrvexEngine::Matrix4x4 result = OrvexEngine::Matrix4x4::identity();
    ASSERT_TRUE(InternalEyewearUserCalibrator::getProjectionMatrix(calibrator, readings, &result));
    ASSERT_EQ(fake->calibrationReadings.size(), 30u);
    EXPECT_EQ((std::vector<float>(fake->calibrationReadings.begin() + 11, fake->calibrationReadings.begin() + 15)), (std::vector<float>{12, 0.5f, 10, 20}));
    EXPECT_EQ((std::vector<float>(fake->calibrationReadings.begin() + 15, fake->calibrationReadings.begin() + 18)), (std::vector<float>{0, 7, 0}));
    EXPECT_EQ(fake->calibrationReadings[27], 2);
    EXPECT_EQ(result.m00, 100);
    EXPECT_EQ(result.m33, 115);
}

TEST_F(VesprinEyewear, WithoutAPackageTheFactoryHasNoController)
{
    binding_tests::ResetClassStatics(EyewearComponentFactory::kClassDef);
    mrt::Object* factory = EyewearComponentFactory::get_Instance();
    EXPECT_EQ(factory->klass, &NullEyewearComponentFactory::kClassDef);
    EXPECT_EQ(mrt::Slots<IEyewearComponentFactory::Slots>(factory, &IEyewearComponentFactory::kClassDef)
                  .GetOVRInitControllerType(factory),
              nullptr);
    EXPECT_EQ(EyewearComponentFactory::get_Instance(), factory);
}
}
}
