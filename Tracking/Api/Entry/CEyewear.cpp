// The eyewear family of the C interface: the sub-system's questions, its
// per-eye projections turned for the screen, the calibration profiles and
// the user calibrator, all through the public eyewear object.
#include <cmath>
#include <cstring>

#include "Tracking/Api/Entry/CInterface.h"
#include "Tracking/Api/Eyewear.h"

using namespace VRIX;

namespace
{
// The functions below keep no state of their own: each one reaches the eyewear, its profile
// manager or its calibrator through this one shared object.
Eyewear& PublicEyewear()
{
    return Eyewear::getInstance();
}

// m := m . R, both column-major, R the rotation by the angle about z.
void RotateColumns(float m[16], float angle)
{
    // R's first column is (c, -s) and its second (s, c), so the new column 0 is c times the old
    // column 0 minus s times the old column 1, and the new column 1 is s times column 0 plus c
    // times column 1. Columns 2 and 3 keep their values. For a quarter turn, column 0 becomes
    // minus the old column 1 and column 1 becomes the old column 0.
    const float c = std::cos(angle), s = std::sin(angle);
    float r[16] = {};
    r[0] = c;
    r[1] = -s;
    r[4] = s;
    r[5] = c;
    r[10] = r[15] = 1;
    // The first two result columns each need both old ones, so the product is built apart and
    // copied back once complete.
    float product[16];
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
        {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += m[k * 4 + row] * r[column * 4 + k];
            product[column * 4 + row] = sum;
        }
    std::memcpy(m, product, sizeof(product));
}
}

extern "C" {
int32_t eyewearIsSupportedDeviceDetected()
{
    return PublicEyewear().isSupportedDeviceDetected() ? 1 : 0;
}

int32_t eyewearIsSeeThru()
{
    return PublicEyewear().isSeeThru() ? 1 : 0;
}

int32_t eyewearGetScreenOrientation()
{
    const int32_t code = PublicEyewear().getScreenOrientation();
    // A code outside 1 to 3 is reported as 0, so both 4 and -1 reach the caller as 0.
    return code >= 1 && code <= 3 ? code : 0;
}

int32_t eyewearIsStereoCapable()
{
    return PublicEyewear().isStereoCapable() ? 1 : 0;
}

int32_t eyewearIsStereoEnabled()
{
    return PublicEyewear().isStereoEnabled() ? 1 : 0;
}

int32_t eyewearIsStereoGLOnly()
{
    return PublicEyewear().isStereoGLOnly() ? 1 : 0;
}

// Any nonzero enable switches stereo on, not just 1.
int32_t eyewearSetStereo(int32_t enable)
{
    vrixPlatformLog("eyewearSetStereo");
    return PublicEyewear().setStereo(enable != 0) ? 1 : 0;
}

void eyewearGetDefaultSceneScale(float* out)
{
    if (out != nullptr)
        *out = PublicEyewear().getDefaultSceneScale();
}

// Orientation 4 turns the matrix by half a turn, 2 and 1 by a quarter turn in opposite directions,
// and other codes leave it unturned. out must have room for 16 floats. The eye comes before the
// profile here, the reverse of the eyewearCPM calls.
void eyewearGetProjectionMatrix(int32_t eyeID, int32_t profileID, float* out, int32_t screenOrientation)
{
    vrixPlatformLog("eyewearGetProjectionMatrix");
    if (out == nullptr)
        return;
    EyewearMatrix m = PublicEyewear().getProjectionMatrix(eyeID, profileID);
    // The managed side's axes: y and z point the other way.
    for (int i = 4; i < 12; ++i)
        m.m[i] = -m.m[i];
    // The turn follows the flip because it mixes columns 0 and 1. For orientation 2, column 0 ends
    // up as the original column 1; flipping after the turn would give its negative.
    const float pi = 3.1415927f;
    if (screenOrientation == 4)
        RotateColumns(m.m, pi);
    else if (screenOrientation == 2)
        RotateColumns(m.m, pi * 0.5f);
    else if (screenOrientation == 1)
        RotateColumns(m.m, -pi * 0.5f);
    std::memcpy(out, m.m, sizeof(m.m));
}

int32_t eyewearCPMGetMaxCount()
{
    return PublicEyewear().getProfileManager().getMaxCount();
}

int32_t eyewearCPMGetUsedCount()
{
    return PublicEyewear().getProfileManager().getUsedCount();
}

int32_t eyewearCPMIsProfileUsed(int32_t profileID)
{
    return PublicEyewear().getProfileManager().isProfileUsed(profileID) ? 1 : 0;
}

int32_t eyewearCPMGetActiveProfile()
{
    return PublicEyewear().getProfileManager().getActiveProfile();
}

int32_t eyewearCPMSetActiveProfile(int32_t profileID)
{
    return PublicEyewear().getProfileManager().setActiveProfile(profileID) ? 1 : 0;
}

// The profile's matrix is copied out as it is, without the axis flip or screen turn of
// eyewearGetProjectionMatrix, so it has the layout that eyewearCPMSetProjectionMatrix takes.
int32_t eyewearCPMGetProjectionMatrix(int32_t profileID, int32_t eyeID, float* out)
{
    vrixPlatformLog("eyewearCPMGetProjectionMatrix");
    if (out != nullptr)
    {
        const EyewearMatrix m = PublicEyewear().getProfileManager().getProjectionMatrix(profileID, eyeID);
        std::memcpy(out, m.m, sizeof(m.m));
    }
    return 0;
}

int32_t eyewearCPMSetProjectionMatrix(int32_t profileID, int32_t eyeID, const float* matrix)
{
    if (matrix == nullptr)
        return 0;
    EyewearMatrix m;
    std::memcpy(m.m, matrix, sizeof(m.m));
    return PublicEyewear().getProfileManager().setProjectionMatrix(profileID, eyeID, m) ? 1 : 0;
}

const char16_t* eyewearCPMGetProfileName(int32_t profileID)
{
    // The manager's own pointer is handed on; no copy is made here for the caller to free.
    return PublicEyewear().getProfileManager().getProfileName(profileID);
}

int32_t eyewearCPMSetProfileName(int32_t profileID, const char16_t* name)
{
    return PublicEyewear().getProfileManager().setProfileName(profileID, name) ? 1 : 0;
}

int32_t eyewearCPMClearProfile(int32_t profileID)
{
    return PublicEyewear().getProfileManager().clearProfile(profileID) ? 1 : 0;
}

int32_t eyewearUserCalibratorInit(int32_t surfaceWidth, int32_t surfaceHeight, int32_t targetWidth,
                                  int32_t targetHeight)
{
    return PublicEyewear().getUserCalibrator().init(surfaceWidth, surfaceHeight, targetWidth, targetHeight) ? 1 : 0;
}

float eyewearUserCalibratorGetMinScaleHint()
{
    return PublicEyewear().getUserCalibrator().getMinScaleHint();
}

float eyewearUserCalibratorGetMaxScaleHint()
{
    return PublicEyewear().getUserCalibrator().getMaxScaleHint();
}

int32_t eyewearUserCalibratorIsStereoStretched()
{
    return PublicEyewear().getUserCalibrator().isStereoStretched() ? 1 : 0;
}

int32_t eyewearUserCalibratorGetProjectionMatrix(const EyewearCalibrationReading* readingsArray, int32_t numReadings,
                                                 float* calibrationResult)
{
    vrixPlatformLog("eyewearUserCalibratorGetProjectionMatrix");
    // The public calibrator copies the readings before the calibration.
    float produced[16];
    // The null test comes first, so without a place for the result the calibrator does not run. It
    // writes into a local array, which leaves calibrationResult untouched on failure.
    if (calibrationResult == nullptr ||
        !PublicEyewear().getUserCalibrator().getProjectionMatrix(readingsArray, numReadings, produced))
    {
        vrixPlatformLog("Error: failed to getProjectionMatrix from UserCalibrator");
        return 0;
    }
    std::memcpy(calibrationResult, produced, sizeof(produced));
    return 1;
}
}
