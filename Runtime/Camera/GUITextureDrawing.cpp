#include "Runtime/Camera/GUITextureDrawing.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture.h"

void DrawGUITexture(const Rectf& rect, Texture* texture, const ColorRGBA32& color, Orvex::Material* material)
{
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr || texture == nullptr)
        return;
    Shader* shader = material != nullptr ? material->GetShader()
                                         : GetBuiltinResourceManager().GetResource<Shader>("Internal-GUITexture.shader");
    Prismel::RuntimeShader* runtime = shader != nullptr ? shader->GetRuntimeShader() : nullptr;
    if (runtime == nullptr || runtime->activeSubShader < 0 ||
        static_cast<size_t>(runtime->activeSubShader) >= runtime->subshaders.size())
        return;
    const Prismel::SubShader* subShader = runtime->subshaders[static_cast<size_t>(runtime->activeSubShader)];
    if (subShader == nullptr || subShader->passes.empty() || subShader->passes[0] == nullptr)
        return;
    static const int kMainTex = FastPropertyName::FromText("_MainTex");
    Prismel::PropertySheet sheet;
    sheet.SetTexture(kMainTex, texture);
    const ChannelAssignments* channels = subShader->passes[0]->ApplyPass(0, &sheet, GetGlobalShaderState(), runtime, 0);
    const float x0 = rect.x, x1 = rect.x + rect.width;
    const float y0 = rect.y, y1 = rect.y + rect.height;
    device->ImmediateBegin(kPrimitiveQuads, channels);
    device->ImmediateColor(color.r / 255.0f, color.g / 255.0f, color.b / 255.0f, color.a / 255.0f);
    device->ImmediateTexCoordAll(0.0f, 1.0f, 0.0f);
    device->ImmediateVertex(x0, y0, 0.0f);
    device->ImmediateTexCoordAll(1.0f, 1.0f, 0.0f);
    device->ImmediateVertex(x1, y0, 0.0f);
    device->ImmediateTexCoordAll(1.0f, 0.0f, 0.0f);
    device->ImmediateVertex(x1, y1, 0.0f);
    device->ImmediateTexCoordAll(0.0f, 0.0f, 0.0f);
    device->ImmediateVertex(x0, y1, 0.0f);
    device->ImmediateEnd();
}
