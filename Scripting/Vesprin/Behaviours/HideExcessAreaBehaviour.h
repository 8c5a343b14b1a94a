#pragma once
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/MathTypes.h"

namespace OrvexEngine
{
struct Camera;
struct Shader;
}
namespace mrt
{
struct DelegateObject;
}

// In a scene scaled down below 1 the background plane no longer reaches the
// viewport's edges: four opaque quads (mattes) just in front of the near
// plane cover the strips around it. Their geometry is worked out again only
// when the plane or the camera changed.
namespace Vesprin
{
struct HideExcessAreaAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    OrvexEngine::Shader* matteShader;
    bool disableMattes;
    OrvexEngine::GameObject* mBgPlane;
    OrvexEngine::GameObject* mLeftPlane;
    OrvexEngine::GameObject* mRightPlane;
    OrvexEngine::GameObject* mTopPlane;
    OrvexEngine::GameObject* mBottomPlane;
    OrvexEngine::Camera* mCamera;
    bool mSceneIsScaledDown;
    OrvexEngine::Vector3 mBgPlaneLocalPos;
    OrvexEngine::Vector3 mBgPlaneLocalScale;
    float mCameraNearPlane;
    OrvexEngine::Rect mCameraPixelRect;
    mrt::DelegateObject* mOnVRIXStarted;  // this OnVRIXStarted, as registered

    static const mrt::ClassDef kClassDef;
    static void Start(HideExcessAreaAbstractBehaviour* self);
    static void OnDestroy(HideExcessAreaAbstractBehaviour* self);
    static void OnVRIXStarted(HideExcessAreaAbstractBehaviour* self);
    static void Update(HideExcessAreaAbstractBehaviour* self);
    // Whether the plane's place or size, or the camera's near plane or pixel
    // rectangle, moved since the last call; the new values are kept.
    static bool HasCalculationDataChanged(HideExcessAreaAbstractBehaviour* self);
    static OrvexEngine::GameObject* CreateQuad(HideExcessAreaAbstractBehaviour* self, OrvexEngine::GameObject* parent,
                                               const char* name, OrvexEngine::Vector3 position,
                                               OrvexEngine::Quaternion rotation, OrvexEngine::Vector3 scale,
                                               int32_t layer);
};
}
