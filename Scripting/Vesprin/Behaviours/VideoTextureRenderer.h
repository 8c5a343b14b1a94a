#pragma once
#include <cstdint>

#include "Scripting/OrvexEngine/Components.h"

namespace OrvexEngine
{
struct Texture2D;
}

// Makes the texture the kit draws the camera image into, puts it on the
// background planes' materials and hands it to the kit renderer after each
// configuration change, unless the application has set its own.
namespace Vesprin
{
struct VideoTextureRendererAbstractBehaviour : OrvexEngine::MonoBehaviour
{
    OrvexEngine::Texture2D* mTexture;
    bool mVideoBgConfigChanged;
    bool mTextureAppliedToMaterial;
    int32_t mNativeTextureID;

    static const mrt::ClassDef kClassDef;
    static void OnVideoBackgroundConfigChanged(VideoTextureRendererAbstractBehaviour* self)
    {
        self->mVideoBgConfigChanged = true;
    }
    static void Awake(VideoTextureRendererAbstractBehaviour* self);
    static void Start(VideoTextureRendererAbstractBehaviour* self);
    static void Update(VideoTextureRendererAbstractBehaviour* self);
    static void OnDestroy(VideoTextureRendererAbstractBehaviour* self);
};
}
