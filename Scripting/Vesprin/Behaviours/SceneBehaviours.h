#pragma once
#include "Scripting/OrvexEngine/Components.h"

// The scene components the AR camera's start asks about: which AR objects
// outlive a scene load, and which data sets the scene loads. For now what
// the start reads of them.
namespace Vesprin
{
struct KeepAliveAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    struct Statics
    {
        KeepAliveAbstractBehaviour* sKeepAliveBehaviour;
    };
    bool mKeepARCameraAlive;
    bool mKeepTrackableBehavioursAlive;

    static const mrt::ClassDef kClassDef;
    static Statics& GetStatics();
    // The scene's keep-alive component, looked up again once the cached one
    // is gone; null when the scene holds none.
    static KeepAliveAbstractBehaviour* get_Instance();
};

struct DataSetLoadAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    bool mDatasetsLoaded;

    static const mrt::ClassDef kClassDef;
    // Loads and activates the data sets the scene lists.
    static void LoadDatasets(DataSetLoadAbstractBehaviour* self);
};

// The component on an eye camera that draws the camera image. The AR
// camera behaviour sets its mirroring and stereo depth; the plane's reset
// and the depth's matrices grow with the background plane.
struct VideoBackgroundAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    float mStereoDepth;
    bool VideoBackGroundMirrored;

    static const mrt::ClassDef kClassDef;
    static void ResetBackgroundPlane(VideoBackgroundAbstractBehaviour* self, bool disable);
    static void SetStereoDepth(VideoBackgroundAbstractBehaviour* self, float depth);
    static void ApplyStereoDepthToMatrices(VideoBackgroundAbstractBehaviour* self);
    static bool get_VideoBackGroundMirrored(VideoBackgroundAbstractBehaviour* self)
    {
        return self->VideoBackGroundMirrored;
    }
    static void set_VideoBackGroundMirrored(VideoBackgroundAbstractBehaviour* self, bool value)
    {
        self->VideoBackGroundMirrored = value;
    }
};
}
