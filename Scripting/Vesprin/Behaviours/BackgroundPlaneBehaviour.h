#pragma once
#include <cstdint>

#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/MathTypes.h"
#include "Scripting/Vesprin/Bridge/VRIXRecords.h"

namespace OrvexEngine
{
struct Camera;
struct Mesh;
}

// The plane the camera image is drawn on: a grid in front of the video
// camera, textured with the image's part of the video texture, turned for
// the screen orientation and mirroring, and scaled so the image fills the
// viewport (or crops to it).
namespace Vesprin
{
struct BackgroundPlaneAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    VideoTextureInfo mTextureInfo;
    int32_t mViewWidth;
    int32_t mViewHeight;
    bool mVideoBgConfigChanged;
    OrvexEngine::Camera* mCamera;
    int32_t defaultNumDivisions;
    OrvexEngine::Mesh* mMesh;
    float mStereoDepth;
    int32_t mNumDivisions;

    static const mrt::ClassDef kClassDef;
    static void Ctor(BackgroundPlaneAbstractBehaviour* self);
    static int32_t get_NumDivisions(BackgroundPlaneAbstractBehaviour* self) { return self->mNumDivisions; }
    static void set_NumDivisions(BackgroundPlaneAbstractBehaviour* self, int32_t value) { self->mNumDivisions = value; }
    static void SetEditorValues(BackgroundPlaneAbstractBehaviour* self, int32_t numDivisions)
    {
        self->mNumDivisions = numDivisions;
    }
    static bool CheckNumDivisions(BackgroundPlaneAbstractBehaviour* self)
    {
        return self->mNumDivisions >= self->defaultNumDivisions;
    }
    static OrvexEngine::Quaternion get_DefaultRotationTowardsCamera();
    static void SetStereoDepth(BackgroundPlaneAbstractBehaviour* self, float depth);
    static void OnVideoBackgroundConfigChanged(BackgroundPlaneAbstractBehaviour* self)
    {
        self->mVideoBgConfigChanged = true;
    }
    static void Start(BackgroundPlaneAbstractBehaviour* self);
    static void Update(BackgroundPlaneAbstractBehaviour* self);
    static void CreateAndSetVideoMesh(BackgroundPlaneAbstractBehaviour* self);
    static void PositionVideoMesh(BackgroundPlaneAbstractBehaviour* self);
    // The extra turn about y for an orientation (ScreenOrientation's value)
    // and mirroring, in degrees.
    static float RotationForOrientation(int32_t orientation, bool mirrored);
    // Whether the view's width is fitted for a video of aspect a.
    static bool ShouldFitWidth(BackgroundPlaneAbstractBehaviour* self, float videoAspect);
    // The plane's half-size: w and h are the frustum's half-sides at its depth.
    static OrvexEngine::Vector3 FittedScale(bool fitWidth, float videoAspect, float w, float h);
};
}
