// OrvexEngine.Rendering.SphericalHarmonicsL2: the managed value's 27
// coefficients (red, green, blue, nine each) are the engine's own layout, so
// each call works on the caller's value in place.
#include "Runtime/Math/Color.h"
#include "Runtime/Math/SphericalHarmonics.h"
#include "Runtime/Math/Vector3.h"
#include "artifacts/generated/common/runtime/RuntimeBindings.h"

namespace
{
// Three colours of nine floats make 27 floats, 108 bytes. The calls below write through a pointer
// to the caller's value, so a native type of another size must stop the build rather than touch
// memory beyond that value.
static_assert(sizeof(SphericalHarmonicsL2) == 27 * sizeof(float), "the managed value's layout");

void SphericalHarmonicsL2_INTERNAL_CALL_ClearInternal(SphericalHarmonicsL2* sh)
{
    sh->SetZero();
}

void SphericalHarmonicsL2_INTERNAL_CALL_AddAmbientLightInternal(const ColorRGBAf* color, SphericalHarmonicsL2* sh)
{
    // Only red, green and blue enter the lighting; the alpha of the managed colour is dropped
    // here.
    const float rgb[3] = {color->r, color->g, color->b};
    sh->AddAmbient(rgb);
}

void SphericalHarmonicsL2_INTERNAL_CALL_AddDirectionalLightInternal(const Vector3f* direction,
                                                                   const ColorRGBAf* color, SphericalHarmonicsL2* sh)
{
    const float rgb[3] = {color->r, color->g, color->b};
    // The direction is handed on exactly as the script gave it, with no normalising at this level.
    sh->AddDirectionalLight(*direction, rgb);
}
}

void CollectSphericalHarmonicsL2Bindings(std::vector<InternalCallEntry>& entries)
{
    entries.insert(entries.end(), {
        InternalCall("OrvexEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_ClearInternal",
                     &SphericalHarmonicsL2_INTERNAL_CALL_ClearInternal),
        InternalCall("OrvexEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_AddAmbientLightInternal",
                     &SphericalHarmonicsL2_INTERNAL_CALL_AddAmbientLightInternal),
        InternalCall("OrvexEngine.Rendering.SphericalHarmonicsL2::INTERNAL_CALL_AddDirectionalLightInternal",
                     &SphericalHarmonicsL2_INTERNAL_CALL_AddDirectionalLightInternal),
    });
}
