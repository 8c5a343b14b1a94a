// The deferred loops' draws that need the mesh and texture libraries: built
// with the meshes and installed when their classes are registered.
#include "Runtime/Camera/DeferredRenderLoop.h"

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/DrawingHelpers.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
void DrawVolumeMesh(const ChannelAssignments& channels, Object& object, const Matrix4x4f& matrix)
{
    if (Mesh* mesh = dynamic_cast<Mesh*>(&object))
        DrawMeshNowMatrix(channels, *mesh, matrix, -1);
}

Texture* BuiltinTextureOfDeferred(int which)
{
    switch (which)
    {
    case kDeferredTextureWhite:
        return GetWhiteTexture();
    case kDeferredTextureBlack:
        return GetBlackTexture();
    case kDeferredTextureAttenuation:
        return GetAttenuationTexture();
    case kDeferredTextureHalo:
        return GetHaloTexture();
    default:
        return nullptr;
    }
}
}

void InstallDeferredDrawingHooks()
{
    DeferredDrawingHooks hooks;
    hooks.drawMesh = &DrawVolumeMesh;
    hooks.builtinTexture = &BuiltinTextureOfDeferred;
    SetDeferredDrawingHooks(hooks);
}
