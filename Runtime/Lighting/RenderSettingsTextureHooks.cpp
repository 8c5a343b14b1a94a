/*
 * Keeps two replaceable function pointers through which another library supplies the making and
 * destroying of the built-in textures; while a pointer is null, the class callback that uses it
 * does nothing.
 */
#include "Runtime/Lighting/RenderSettingsTextureHooks.h"

namespace
{
BuiltinTextureOperation g_CreateBuiltinTextures = nullptr;
BuiltinTextureOperation g_DestroyBuiltinTextures = nullptr;
}

void SetBuiltinTextureOperations(BuiltinTextureOperation create, BuiltinTextureOperation destroy)
{
    g_CreateBuiltinTextures = create;
    g_DestroyBuiltinTextures = destroy;
}

void RenderSettingsPostInitializeClass()
{
    if (g_CreateBuiltinTextures != nullptr)
        g_CreateBuiltinTextures();
}

void RenderSettingsCleanupClass()
{
    if (g_DestroyBuiltinTextures != nullptr)
        g_DestroyBuiltinTextures();
}
