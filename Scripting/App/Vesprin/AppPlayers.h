#pragma once
#include <cstdint>

#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/Vesprin/Behaviours/VRIXAbstractBehaviour.h"
#include "Scripting/Vesprin/Runtime/OrvexPlayer.h"

// The application's platform players and its AR camera, which chooses one
// at wake: the phone's (the kit linked into the program, called directly)
// and an Android host's (which cannot start the kit here).
namespace Vesprin::App
{
struct IOSOrvexPlayer : IOrvexPlayer
{
    int32_t mScreenOrientation;  // ScreenOrientation last given to the kit

    static IOSOrvexPlayer* New();
    static void InitializeSurface(IOSOrvexPlayer* self);
    static void SetOrvexScreenOrientation(IOSOrvexPlayer* self);
};

struct AndroidOrvexPlayer : IOrvexPlayer
{
    static constexpr int32_t NUM_FRAMES_TO_QUERY_ORIENTATION = 25;
    static constexpr int32_t JAVA_ORIENTATION_CHECK_FRM_INTERVAL = 60;
    int32_t mScreenOrientation;
    int32_t mJavaScreenOrientation;  // the orientation last given to the kit
    int32_t mFramesSinceLastOrientationReset;
    int32_t mFramesSinceLastJavaOrientationCheck;

    static AndroidOrvexPlayer* New();
    static void InitializeSurface(AndroidOrvexPlayer* self);
    static void ResetOrvexScreenOrientation(AndroidOrvexPlayer* self);
    static void CheckOrientation(AndroidOrvexPlayer* self);
};

struct VRIXBehaviour : VRIXAbstractBehaviour
{
    // The platform's player installed, and the component factory's starter
    // added to this object.
    static void Awake(VRIXBehaviour* self);
};
}
