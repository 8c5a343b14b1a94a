#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/TextRendering/Font.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// In place of the placeholders, before the engine registers its classes.
struct FontClassReplacement
{
    FontClassReplacement()
    {
        RegisterTextureClasses();
        RegisterMeshClasses();
        TextRenderingPrivate::Font::RegisterClassCallbacks();
    }
} g_FontClassReplacement;
}
