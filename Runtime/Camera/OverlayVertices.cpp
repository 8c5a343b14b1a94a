/*
 * Supplies what overlay drawing needs: a vertex declaration matching OverlayVertex, vertex colours
 * for the active colour space, and a material around a built-in shader. The three functions do not
 * depend on each other and keep no state here. The material's instance ID lives in the caller's
 * cache variable.
 */
#include "Runtime/Camera/OverlayVertices.h"

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Settings/PlayerSettings.h"
#include "Runtime/Shaders/OrvexPropertySheet.h"

// The offsets must follow OverlayVertex: three floats end at byte 12, the packed colour at 16, and
// two floats at 24.
VertexDeclaration* GetOverlayVertexDeclaration(GfxDevice& device, const ChannelAssignments& channels)
{
    ChannelInfo layout[kShaderChannelCount] = {};
    const uint32_t read = channels.sourceMask;
    if ((read & (1u << kShaderChannelVertex)) != 0)
        layout[kShaderChannelVertex] = ChannelInfo{0, 0, kChannelFormatFloat, 3};
    if ((read & (1u << kShaderChannelColor)) != 0)
        layout[kShaderChannelColor] = ChannelInfo{0, 12, kChannelFormatColor, 4};
    if ((read & (1u << kShaderChannelTexCoord0)) != 0)
        layout[kShaderChannelTexCoord0] = ChannelInfo{0, 16, kChannelFormatFloat, 2};
    return device.GetVertexDeclaration(layout);
}

ColorRGBA32 ToActiveColorSpace(ColorRGBA32 color)
{
    if (GetActiveColorSpace() != 1)
        return color;
    ColorRGBAf c = color.ToColorRGBAf();
    c.r = GammaToLinearSpace(c.r);
    c.g = GammaToLinearSpace(c.g);
    c.b = GammaToLinearSpace(c.b);
    return ColorRGBA32(c);
}

Orvex::Material* GetHiddenShaderMaterial(int32_t& cache, const char* shaderName, const char* builtinName)
{
    // The ID is looked up on each call because the material may be gone; a failed lookup or cast
    // falls through to making a new one.
    if (cache != 0)
        if (Orvex::Material* material = dynamic_cast<Orvex::Material*>(FindLoadedObject(cache)))
        {
            // The built-in shader may have been unloaded (and loaded again).
            if (material->GetShader() != nullptr)
                return material;
            DestroySingleObject(material);
        }
    // Cleared first, so a failure below leaves 0 and the next call tries again.
    cache = 0;
    const ScriptMapper* mapper = GetScriptMapperPtr();
    Shader* shader = mapper != nullptr ? mapper->FindShader(shaderName) : nullptr;
    // A player's name map lists only the game's shaders.
    BuiltinResourceManager& builtins = GetBuiltinResourceManager();
    if (shader == nullptr && builtins.FindResourceInstanceID(Shader::kClassID, builtinName) != 0)
        shader = builtins.GetResource<Shader>(builtinName);
    if (shader == nullptr)
        return nullptr;
    Orvex::Material* material = Orvex::Material::CreateMaterial(shader, 61);
    if (material != nullptr)
        cache = material->GetInstanceID();
    return material;
}
