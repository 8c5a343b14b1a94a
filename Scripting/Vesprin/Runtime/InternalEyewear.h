#pragma once
#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/Vesprin/Runtime/KitSingleton.h"

// The kit's eyewear access: device detection, stereo, the orientation and
// scene scale a device needs, per-eye projections (matrices cross as 16
// floats, column by column), the store of calibration profiles and the
// user calibrator; and the hook an eyewear package fills with its start-up
// controller. Each operation is one call to the kit. Main thread only.
namespace Vesprin
{
struct InternalEyewearCalibrationProfileManager;
struct InternalEyewearUserCalibrator;

// One user-calibration reading; the kit reads 60-byte records: 12 pose
// floats, then scale and centre (a shorter pose is padded with 0).
struct EyewearCalibrationReading
{
    mrt::Array* pose;  // float[]
    float scale;
    float centerX;
    float centerY;
    int32_t unused;
    static const mrt::ClassDef kClassDef;
};

struct InternalEyewear : mrt::Object
{
    enum class EyeID : int32_t
    {
        EYEID_MONOCULAR = 0,
        EYEID_LEFT = 1,
        EYEID_RIGHT = 2,
    };
    struct Statics
    {
        InternalEyewear* mInstance;
    };
    InternalEyewearCalibrationProfileManager* mProfileManager;  // made on first request
    InternalEyewearUserCalibrator* mCalibrator;                 // made on first request

    static const mrt::ClassDef kClassDef;
    static const mrt::ClassDef kEyeIDClass;
    static Statics& GetStatics();
    static InternalEyewear* get_Instance();

    // A see-through device draws no camera image behind the scene.
    static bool IsSeeThru(InternalEyewear* self);
    static bool IsSupportedDeviceDetected(InternalEyewear* self);
    // The orientation the device's display needs: the kit's 1, 2, 3 are
    // Portrait, LandscapeLeft, LandscapeRight; anything else Unknown.
    static OrvexEngine::ScreenOrientation GetScreenOrientation(InternalEyewear* self);
    static bool IsStereoCapable(InternalEyewear* self);
    static bool IsStereoEnabled(InternalEyewear* self);
    static bool IsStereoGLOnly(InternalEyewear* self);
    static bool SetStereo(InternalEyewear* self, bool enable);
    // The device's scene scale; 1 where the kit does not run (the editor
    // without a web camera).
    static float GetDefaultSceneScale(InternalEyewear* self);
    // Made once each, under a lock on this object.
    static InternalEyewearCalibrationProfileManager* getProfileManager(InternalEyewear* self);
    static InternalEyewearUserCalibrator* getCalibrator(InternalEyewear* self);
    // The eye's projection for the orientation, of the active profile (-1).
    static OrvexEngine::Matrix4x4 GetProjectionMatrix(InternalEyewear* self, EyeID eyeID,
                                                      OrvexEngine::ScreenOrientation screenOrientation);
    static OrvexEngine::Matrix4x4 GetProjectionMatrix(InternalEyewear* self, EyeID eyeID, int32_t profileID,
                                                      OrvexEngine::ScreenOrientation screenOrientation);
};

struct InternalEyewearCalibrationProfileManager : mrt::Object
{
    using EyeID = InternalEyewear::EyeID;
    static const mrt::ClassDef kClassDef;
    static int32_t getMaxCount(InternalEyewearCalibrationProfileManager* self);
    static int32_t getUsedCount(InternalEyewearCalibrationProfileManager* self);
    static bool isProfileUsed(InternalEyewearCalibrationProfileManager* self, int32_t profileID);
    static int32_t getActiveProfile(InternalEyewearCalibrationProfileManager* self);
    static bool setActiveProfile(InternalEyewearCalibrationProfileManager* self, int32_t profileID);
    static OrvexEngine::Matrix4x4 getProjectionMatrix(InternalEyewearCalibrationProfileManager* self, int32_t profileID,
                                                      EyeID eyeID);
    static bool setProjectionMatrix(InternalEyewearCalibrationProfileManager* self, int32_t profileID, EyeID eyeID,
                                    OrvexEngine::Matrix4x4 projectionMatrix);
    // The kit's UTF-16 text (the kit owns it); "" for none.
    static mrt::String* getProfileName(InternalEyewearCalibrationProfileManager* self, int32_t profileID);
    // The kit copies the name: the UTF-16 copy handed to it is freed after the call.
    static bool setProfileName(InternalEyewearCalibrationProfileManager* self, int32_t profileID, mrt::String* name);
    static bool clearProfile(InternalEyewearCalibrationProfileManager* self, int32_t profileID);
};

struct InternalEyewearUserCalibrator : mrt::Object
{
    static const mrt::ClassDef kClassDef;
    static bool init(InternalEyewearUserCalibrator* self, int32_t surfaceWidth, int32_t surfaceHeight,
                     int32_t targetWidth, int32_t targetHeight);
    static float getMinScaleHint(InternalEyewearUserCalibrator* self);
    static float getMaxScaleHint(InternalEyewearUserCalibrator* self);
    static bool isStereoStretched(InternalEyewearUserCalibrator* self);
    // readings: EyewearCalibrationReading[]; on success projectionMatrix
    // receives the kit's result.
    static bool getProjectionMatrix(InternalEyewearUserCalibrator* self, mrt::Array* readings,
                                    OrvexEngine::Matrix4x4* projectionMatrix);
};

// What an eyewear package supplies (none in this system).
struct IEyewearComponentFactory
{
    struct Slots
    {
        // GetOVRInitControllerType(): an engine component type, or null.
        mrt::Object* (*GetOVRInitControllerType)(mrt::Object* self);
    };
    static const mrt::ClassDef kClassDef;
};
struct NullEyewearComponentFactory : mrt::Object
{
    static const mrt::ClassDef kClassDef;
};
struct EyewearComponentFactory : NullDefaultHolder<EyewearComponentFactory, &NullEyewearComponentFactory::kClassDef>
{
    static const mrt::ClassDef kClassDef;
};
}
