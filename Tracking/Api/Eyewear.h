#pragma once
#include <cstdint>

#include "Tracking/Api/EyewearSubsystem.h"

// The public eyewear facade: questions about a digital-eyewear display and
// the two sub-objects the C interface hands out, the calibration-profile
// manager and the user calibrator. Everything goes to the eyewear device
// service (EyewearSubsystem); the facade only forwards and maps a few values.
namespace VRIX
{
// Forwards to the device's profile manager, obtained on every call.
class EyewearCalibrationProfileManager
{
public:
    virtual ~EyewearCalibrationProfileManager() = default;
    virtual int32_t getMaxCount();
    virtual int32_t getUsedCount();
    virtual bool isProfileUsed(int32_t profileId);
    virtual int32_t getActiveProfile();
    virtual bool setActiveProfile(int32_t profileId);
    virtual EyewearMatrix getProjectionMatrix(int32_t profileId, int32_t eye);
    virtual bool setProjectionMatrix(int32_t profileId, int32_t eye, EyewearMatrix matrix);
    virtual const char16_t* getProfileName(int32_t profileId);
    virtual bool setProfileName(int32_t profileId, const char16_t* name);
    virtual bool clearProfile(int32_t profileId);
};

// The facade's user calibrator: no state of its own, every operation goes
// to the device's user-calibration interface.
class EyewearCalibrator
{
public:
    virtual ~EyewearCalibrator() = default;
    virtual bool init(int32_t surfaceWidth, int32_t surfaceHeight, int32_t targetWidth, int32_t targetHeight);
    virtual float getMinScaleHint();
    virtual float getMaxScaleHint();
    virtual bool isStereoStretched();
    // The readings are copied into an array of their own for the device,
    // whose 64 bytes of matrix are copied out also when it answers false. A
    // negative count answers false without allocating.
    virtual bool getProjectionMatrix(const EyewearCalibrationReading* readings, int32_t count, float matrix[16]);
};

class Eyewear
{
public:
    // The one facade, made on first use and never deleted.
    static Eyewear& getInstance();

    virtual bool isSupportedDeviceDetected();
    virtual bool isSeeThru();
    // 1, 2 and 3 as the device reports them; anything else 0.
    virtual int32_t getScreenOrientation();
    virtual bool isStereoCapable();
    virtual bool isStereoEnabled();
    virtual bool isStereoGLOnly();
    virtual bool setStereo(bool enable);
    virtual float getDefaultSceneScale();
    virtual EyewearCalibrationProfileManager& getProfileManager() { return m_ProfileManager; }
    // Eyes 0 (mono), 1 (left) and 2 (right) are asked of the device; any other
    // eye gives sixteen zeros without asking.
    virtual EyewearMatrix getProjectionMatrix(int32_t eye, int32_t profile);
    virtual EyewearMatrix getEyeDisplayAdjustment();
    virtual EyewearCalibrator& getUserCalibrator() { return m_Calibrator; }
    virtual ~Eyewear() = default;

private:
    Eyewear() = default;
    EyewearCalibrationProfileManager m_ProfileManager;
    EyewearCalibrator m_Calibrator;
};
}
