/*
 * Forwards the public eyewear calls to the one EyewearSubsystem: profile calls go to its profile
 * manager, calibration calls to its user calibrator, and display queries to the subsystem itself.
 * The classes here keep no state of their own, so callers share whatever the subsystem holds. Kit
 * init sets that subsystem up only in digital-eyewear mode, and deinit takes it down; these calls
 * test for neither. Most pass arguments and answers through unchanged; the exceptions are the
 * calibrator's matrix call, the screen orientation and the facade's projection matrix.
 */
#include "Tracking/Api/Eyewear.h"

#include <cstring>
#include <new>

namespace VRIX
{
namespace
{
// Looked up anew on each call, so no reference to the manager is held here between calls.
CalibrationProfileManager& Profiles()
{
    return EyewearSubsystem::instance().profileManager();
}

EyewearUserCalibrator& DeviceCalibrator()
{
    return EyewearSubsystem::instance().userCalibrator();
}
}

// ---- the profile manager ---------------------------------------------------------------

int32_t EyewearCalibrationProfileManager::getMaxCount()
{
    return Profiles().getMaxCount();
}

int32_t EyewearCalibrationProfileManager::getUsedCount()
{
    return Profiles().getUsedCount();
}

bool EyewearCalibrationProfileManager::isProfileUsed(int32_t profileId)
{
    return Profiles().isProfileUsed(profileId);
}

int32_t EyewearCalibrationProfileManager::getActiveProfile()
{
    return Profiles().getActiveProfile();
}

bool EyewearCalibrationProfileManager::setActiveProfile(int32_t profileId)
{
    return Profiles().setActiveProfile(profileId);
}

// Profile first, then eye; Eyewear::getProjectionMatrix takes them the other way round. Both are
// int32_t, so the compiler accepts a swapped pair.
EyewearMatrix EyewearCalibrationProfileManager::getProjectionMatrix(int32_t profileId, int32_t eye)
{
    return Profiles().getProjectionMatrix(profileId, eye);
}

bool EyewearCalibrationProfileManager::setProjectionMatrix(int32_t profileId, int32_t eye, EyewearMatrix matrix)
{
    return Profiles().setProjectionMatrix(profileId, eye, matrix);
}

const char16_t* EyewearCalibrationProfileManager::getProfileName(int32_t profileId)
{
    return Profiles().getProfileName(profileId);
}

bool EyewearCalibrationProfileManager::setProfileName(int32_t profileId, const char16_t* name)
{
    return Profiles().setProfileName(profileId, name);
}

bool EyewearCalibrationProfileManager::clearProfile(int32_t profileId)
{
    return Profiles().clearProfile(profileId);
}

// ---- the user calibrator ----------------------------------------------------------------

bool EyewearCalibrator::init(int32_t surfaceWidth, int32_t surfaceHeight, int32_t targetWidth, int32_t targetHeight)
{
    return DeviceCalibrator().init(surfaceWidth, surfaceHeight, targetWidth, targetHeight);
}

float EyewearCalibrator::getMinScaleHint()
{
    return DeviceCalibrator().getMinScaleHint();
}

float EyewearCalibrator::getMaxScaleHint()
{
    return DeviceCalibrator().getMaxScaleHint();
}

bool EyewearCalibrator::isStereoStretched()
{
    return DeviceCalibrator().isStereoStretched();
}

// Works on copies at both ends: the calibrator gets its own array of readings and fills a local
// matrix. A refused argument or failed allocation returns false with the caller's matrix
// untouched.
bool EyewearCalibrator::getProjectionMatrix(const EyewearCalibrationReading* readings, int32_t count,
                                            float matrix[16])
{
    // A negative count would size the copy from a wrapped value.
    if (count < 0 || (count > 0 && readings == nullptr) || matrix == nullptr)
        return false;
    // A count of 0 still allocates one element, but the calibrator is told 0. With nothrow,
    // running out of memory gives null here instead of an exception.
    EyewearCalibrationReading* copy = new (std::nothrow) EyewearCalibrationReading[count > 0 ? count : 1];
    if (copy == nullptr)
        return false;
    for (int32_t i = 0; i < count; ++i)
    {
        std::memcpy(copy[i].pose, readings[i].pose, sizeof(copy[i].pose));
        copy[i].scale = readings[i].scale;
        copy[i].centerX = readings[i].centerX;
        copy[i].centerY = readings[i].centerY;
    }
    // Zeroed first because the copy below runs whatever the answer: on false, the caller's matrix
    // is still overwritten, with zeros wherever the calibrator wrote nothing.
    float produced[16] = {};
    const bool answer = DeviceCalibrator().getProjectionMatrix(copy, count, produced);
    std::memcpy(matrix, produced, sizeof(produced));
    delete[] copy;
    return answer;
}

// ---- the facade -------------------------------------------------------------------------

Eyewear& Eyewear::getInstance()
{
    // Made on the first call and never deleted, so the reference stays valid even during static
    // destruction at exit.
    static Eyewear* facade = new Eyewear();
    return *facade;
}

bool Eyewear::isSupportedDeviceDetected()
{
    return EyewearSubsystem::instance().isSupportedDeviceDetected();
}

bool Eyewear::isSeeThru()
{
    return EyewearSubsystem::instance().isSeeThru();
}

int32_t Eyewear::getScreenOrientation()
{
    const int32_t code = EyewearSubsystem::instance().screenOrientation();
    // Only codes 1 to 3 pass; 4 or -1, for example, becomes 0.
    return code >= 1 && code <= 3 ? code : 0;
}

bool Eyewear::isStereoCapable()
{
    return EyewearSubsystem::instance().isStereoCapable();
}

bool Eyewear::isStereoEnabled()
{
    return EyewearSubsystem::instance().isStereoEnabled();
}

bool Eyewear::isStereoGLOnly()
{
    return EyewearSubsystem::instance().isStereoGLOnly();
}

bool Eyewear::setStereo(bool enable)
{
    return EyewearSubsystem::instance().setStereo(enable);
}

float Eyewear::getDefaultSceneScale()
{
    return EyewearSubsystem::instance().defaultSceneScale();
}

EyewearMatrix Eyewear::getProjectionMatrix(int32_t eye, int32_t profile)
{
    // Eyes 0, 1 and 2 are accepted; 3 gets a default-constructed matrix without reaching the
    // subsystem. The profile number is passed on unchecked.
    if (eye < 0 || eye > 2)
        return EyewearMatrix();
    return EyewearSubsystem::instance().projectionMatrix(eye, profile);
}

EyewearMatrix Eyewear::getEyeDisplayAdjustment()
{
    return EyewearSubsystem::instance().eyeMatrix();
}
}
