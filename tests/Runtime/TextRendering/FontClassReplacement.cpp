#include "Runtime/Meshes/MeshRegistration.h"
#include "Runtime/TextRendering/TextRenderingModule.h"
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
        RegisterTextRenderingClasses();
    }
} g_FontClassReplacement;
}
