#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtTypes.h"

// The pointer turned into the script messages OnMouseDown, OnMouseDrag,
// OnMouseUp, OnMouseUpAsButton, OnMouseEnter, OnMouseOver and OnMouseExit of
// the object under it. Once per frame the player loop calls
// DoSendMouseEvents by name; it finds, over all cameras, the object hit in
// three channels (GUI elements, 3D colliders, 2D colliders) and runs each
// channel's state machine against the last frame's hit and the hit where
// the button went down. Main thread only.
namespace OrvexEngine
{
struct Camera;
struct GameObject;

struct SendMouseEvents
{
    // The object hit and the camera it was hit through; both null for none.
    struct HitInfo
    {
        GameObject* target;
        Camera* camera;
        static const mrt::ClassDef kClassDef;

        // To every script of the target, no receiver required; a null
        // target raises NullReferenceException.
        void SendMessage(mrt::String* name) const;
        // Targets and then cameras equal by engine-object equality (a
        // destroyed object equals null).
        static bool Compare(HitInfo lhs, HitInfo rhs);
        // Both the target and the camera there.
        static bool op_Implicit(HitInfo exists);
    };

    static constexpr int32_t m_HitIndexGUI = 0;
    static constexpr int32_t m_HitIndexPhysics3D = 1;
    static constexpr int32_t m_HitIndexPhysics2D = 2;

    struct Statics
    {
        mrt::Array* m_LastHit;       // HitInfo[3]: the previous frame's hits
        mrt::Array* m_MouseDownHit;  // HitInfo[3]: where button 0 went down
        mrt::Array* m_CurrentHit;    // HitInfo[3]: this frame's hits
        mrt::Array* m_Cameras;       // Camera[], reused while the count holds
    };
    static const mrt::ClassDef kClassDef;
    // Runs the class constructor first (three default hits per array).
    static Statics& GetStatics();

    // mouseUsed: the GUI took the pointer this frame; skipRTCameras: ignore
    // cameras that render into a texture.
    static void DoSendMouseEvents(int32_t mouseUsed, int32_t skipRTCameras);
    static void SendEvents(int32_t i, HitInfo hit);
};
}
