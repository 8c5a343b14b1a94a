/*
 * Holds what textured GUI drawing shares: the material behind the texture elements, the set-up of
 * _MainTex, the nine-slice indices and a quad drawing call. GetGUITextureMaterial remembers its
 * material by instance ID and makes it again when the object or its shader has gone.
 * DrawGUITexture does not use that material: it draws with the caller's, or with the built-in
 * shader and a temporary sheet. It builds the quad in local arrays first, sends it to the dynamic
 * buffer or through immediate mode, and repeats the draw for each pass.
 */
#include "Runtime/Camera/GUITextureDrawing.h"

#include <algorithm>
#include <cmath>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Camera/OverlayVertices.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Resources/BuiltinResourceManager.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/PropertySheet.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/Texture.h"

namespace
{
const char* const kGUITextureShaderName = "Internal-GUITexture.shader";
constexpr uint32_t kGUIMaterialHideFlags = 61;
InstanceID g_GUIMaterialID = 0;

bool IsGUIPowerOfTwo(int value)
{
    // For 64, 64 & 63 is 0; for 48, 48 & 47 is 32, so it fails. 0 passes as well, which keeps an
    // element with no cached size yet on the plain scale in SetGUITextureProperty.
    return value >= 0 && (value & (value - 1)) == 0;
}

}

Orvex::Material* GetGUITextureMaterial()
{
    // Kept by instance ID: a scene clean-up may destroy it behind our back.
    if (g_GUIMaterialID != 0)
        if (Orvex::Material* material = dynamic_cast<Orvex::Material*>(FindLoadedObject(g_GUIMaterialID)))
        {
            // The built-in shader may have been unloaded (and loaded again).
            if (material->GetShader() != nullptr)
                return material;
            // A material that lost its shader is destroyed, and control falls through to make a
            // new one.
            DestroySingleObject(material);
        }
    // Cleared before the early returns, so a failed attempt leaves no stale ID and the next call
    // tries again.
    g_GUIMaterialID = 0;
    BuiltinResourceManager& builtins = GetBuiltinResourceManager();
    if (builtins.FindResourceInstanceID(Shader::kClassID, kGUITextureShaderName) == 0)
        return nullptr;
    Shader* shader = builtins.GetResource<Shader>(kGUITextureShaderName);
    if (shader == nullptr)
        return nullptr;
    Orvex::Material* material = Orvex::Material::CreateMaterial(shader, kGUIMaterialHideFlags);
    if (material != nullptr)
        g_GUIMaterialID = material->GetInstanceID();
    return material;
}

void ForgetGUITextureMaterial()
{
    // Forgets the ID only; the material object itself is not destroyed here.
    g_GUIMaterialID = 0;
}

void SetGUITextureProperty(Prismel::PropertySheet& sheet, Texture& texture, int width, int height, bool keepUVScale)
{
    // The name is looked up once, on the first call, and the result is kept for later ones.
    static const int kMainTex = FastPropertyName::FromText("_MainTex");
    sheet.SetTexture(kMainTex, &texture);
    Prismel::TextureProperty& property = sheet.GetOrCreateTextureProperty(kMainTex);
    // Without storage for scale and offset there is nothing more to write; the texture has already
    // been set.
    if (property.scaleOffset == nullptr)
        return;
    float scaleX = keepUVScale ? texture.GetUVScaleX() : 1.0f;
    float scaleY = keepUVScale ? texture.GetUVScaleY() : 1.0f;
    if (texture.GetDimension() == kTexDim2D && (!IsGUIPowerOfTwo(width) || !IsGUIPowerOfTwo(height)) &&
        !texture.SupportsNPOTUpload() && texture.GetLightmapFormat() != 6)
    {
        // The data fills only part of a padded storage texture.
        const int k = texture.HasMipMap() ? GetMasterTextureLimit() : 0;
        // Both sizes are shifted to the mip level in use. Data 100 wide in storage 128 wide gives
        // 100 / 128 at shift 0 and 50 / 64 at shift 1, both 0.78125. Storage shifted down to 0
        // counts as fully covered, which avoids dividing by zero.
        const int storageW = texture.GetGLWidth() >> k, storageH = texture.GetGLHeight() >> k;
        const float fx = storageW < 1 ? 1.0f : static_cast<float>(texture.GetDataWidth() >> k) / storageW;
        const float fy = storageH < 1 ? 1.0f : static_cast<float>(texture.GetDataHeight() >> k) / storageH;
        // In this branch the UV scale is applied even when keepUVScale is false.
        scaleX = fx * texture.GetUVScaleX();
        scaleY = fy * texture.GetUVScaleY();
        // A factor can be 0: data 1 wide at shift 1 becomes 0. The texel size is then left as it
        // was.
        if (property.texelSize != nullptr && fx > 0.0f && fy > 0.0f)
        {
            // Dividing by the covered share turns a storage texel into a data texel: 1/128 over
            // 0.78125 is 1/100. The last two entries hold the reciprocals, here 100.
            const float tx = texture.GetTexelSizeX() / fx, ty = texture.GetTexelSizeY() / fy;
            property.texelSize[0] = tx;
            property.texelSize[1] = ty;
            property.texelSize[2] = tx != 0.0f ? 1.0f / tx : 0.0f;
            property.texelSize[3] = ty != 0.0f ? 1.0f / ty : 0.0f;
        }
    }
    property.scaleOffset[0] = scaleX;
    property.scaleOffset[1] = scaleY;
    property.scaleOffset[2] = 0.0f;
    property.scaleOffset[3] = 0.0f;
}

void WriteNineSliceIndices(uint16_t* indices)
{
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
        {
            // v is the cell's corner in its lower-numbered row and column. Row 1, column 2 gives v
            // = 6 and the triangles 6, 10, 7 and 7, 10, 11. The buffer must hold 54 entries.
            const uint16_t v = static_cast<uint16_t>(row * 4 + column);
            *indices++ = v;
            *indices++ = static_cast<uint16_t>(v + 4);
            *indices++ = static_cast<uint16_t>(v + 1);
            *indices++ = static_cast<uint16_t>(v + 1);
            *indices++ = static_cast<uint16_t>(v + 4);
            *indices++ = static_cast<uint16_t>(v + 5);
        }
}

void DrawGUITexture(const Rectf& rect, Texture* texture, const Rectf& source, int left, int right, int top,
                    int bottom, const ColorRGBA32& color, Orvex::Material* material)
{
    if (texture == nullptr)
    {
        LogMessage("DrawGUITexture: texture is null", 0, "", __LINE__, kLogModeError);
        return;
    }
    // Without a material the built-in shader draws through a sheet of this
    // call: the splash and the immediate-mode GUI keep no material alive.
    Shader* shader = material != nullptr ? material->GetShader() : nullptr;
    if (material == nullptr)
    {
        BuiltinResourceManager& builtins = GetBuiltinResourceManager();
        if (builtins.FindResourceInstanceID(Shader::kClassID, kGUITextureShaderName) != 0)
            shader = builtins.GetResource<Shader>(kGUITextureShaderName);
    }
    GfxDevice* device = GetGfxDevicePtr();
    // A material that was passed in but has no shader ends here; the built-in shader stands in
    // only when no material is given.
    if (shader == nullptr || device == nullptr)
        return;

    const float x0 = RoundGUICoordinate(rect.x), x3 = RoundGUICoordinate(rect.x + rect.width);
    // y grows downwards, so the bottom edge is the larger y for a positive height. A negative
    // height swaps them: y 100 with height -100 puts yBottom at 0.
    const float yTop = RoundGUICoordinate(rect.y), yBottom = RoundGUICoordinate(rect.y + rect.height);
    const float u0 = source.x, u3 = source.x + source.width;
    const float vBottom = source.y, vTop = source.y + source.height;
    const int w = texture->GetDataWidth(), h = texture->GetDataHeight();
    const bool sliced = left != 0 || right != 0 || top != 0 || bottom != 0;
    const uint32_t vertexCount = sliced ? 16 : 4, indexCount = sliced ? 54 : 6;
    // Kept in local arrays because either path may need them: the chunk copies them whole,
    // immediate mode walks them by index.
    OverlayVertex quad[16];
    uint16_t quadIndices[54];
    if (sliced)
    {
        const float fw = w != 0 ? static_cast<float>(w) : 1.0f, fh = h != 0 ? static_cast<float>(h) : 1.0f;
        // Rows run from bottom to top, so the bottom border is subtracted and the top one added.
        // For y 10, height 100, top 8 and bottom 20, ys is 110, 90, 18, 10.
        const float ys[4] = {yBottom, yBottom - bottom, yTop + top, yTop};
        // Borders are divided by the texture's full data size, not by the size of source, so they
        // keep their texel width when source is only a part of the texture.
        const float vs[4] = {vBottom, vBottom + bottom / fh, vTop - top / fh, vTop};
        const float xs[4] = {x0, x0 + left, x3 - right, x3};
        const float us[4] = {u0, u0 + left / fw, u3 - right / fw, u3};
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 4; ++column)
                quad[row * 4 + column] = OverlayVertex{xs[column], ys[row], 0.0f, color, us[column], vs[row]};
        WriteNineSliceIndices(quadIndices);
    }
    else
    {
        quad[0] = OverlayVertex{x0, yBottom, 0.0f, color, u0, vBottom};
        quad[1] = OverlayVertex{x3, yBottom, 0.0f, color, u3, vBottom};
        quad[2] = OverlayVertex{x0, yTop, 0.0f, color, u0, vTop};
        quad[3] = OverlayVertex{x3, yTop, 0.0f, color, u3, vTop};
        // The same winding as a grid cell, with the upper row starting at vertex 2 instead of 4.
        const uint16_t two[6] = {0, 2, 1, 1, 2, 3};
        std::copy(two, two + 6, quadIndices);
    }
    // Without a dynamic buffer (a device that makes none) the quad goes
    // through immediate mode, one vertex per index.
    DynamicVBO* vbo = device->GetDynamicVBO();
    void* vertexMemory = nullptr;
    void* indexMemory = nullptr;
    // False both when there is no buffer and when it refuses; the else branch below tells the two
    // apart, and only the first goes on to immediate mode.
    const bool chunk = vbo != nullptr && vbo->ReserveChunk(sizeof(OverlayVertex), vertexCount, indexCount,
                                                           kPrimitiveTriangles, &vertexMemory, &indexMemory);
    if (chunk)
    {
        if (vertexMemory == nullptr || indexMemory == nullptr)
        {
            // The reservation succeeded, so it is closed with an empty commit before leaving.
            vbo->CommitChunk(0, 0);
            return;
        }
        std::copy(quad, quad + vertexCount, static_cast<OverlayVertex*>(vertexMemory));
        std::copy(quadIndices, quadIndices + indexCount, static_cast<uint16_t*>(indexMemory));
        vbo->CommitChunk(vertexCount, indexCount);
    }
    else if (vbo != nullptr)
        return;  // the buffer refused the chunk

    // Lives until the end of this call, which covers all the passes that read it.
    Prismel::PropertySheet local;
    Prismel::PropertySheet* sheet = &local;
    if (material != nullptr)
    {
        // The runtime sheet is built on demand and may still be null afterwards, hence the test
        // before the texture is set.
        if (material->GetRuntimeSheet() == nullptr)
            material->BuildProperties();
        sheet = material->GetRuntimeSheet();
        material->SetStateDirty();
    }
    // With true, an ordinary texture keeps its own UV scale, unlike the sheets of GUITexture
    // elements.
    if (sheet != nullptr)
        SetGUITextureProperty(*sheet, *texture, w, h, true);
    const int subShader = shader->GetActiveSubShaderIndex();
    const Prismel::RuntimeShader* runtime = shader->GetRuntimeShader();
    // The material's own count comes first, else that of the active subshader. A missing runtime
    // or an index out of range gives 0, and nothing is drawn.
    const int passes = material != nullptr ? material->GetPassCount()
                       : runtime != nullptr && subShader >= 0 &&
                               static_cast<size_t>(subShader) < runtime->subshaders.size()
                           ? runtime->subshaders[static_cast<size_t>(subShader)]->passCount
                           : 0;
    for (int pass = 0; pass < passes; ++pass)
    {
        // SetPass advances the device's pass counter.
        const ChannelAssignments* channels = nullptr;
        if (material != nullptr)
            channels = material->SetPass(pass, GetGlobalShaderState(), subShader);
        else
        {
            device->AddSetPassCall();
            channels = shader->SetPass(subShader, pass, 0, sheet, GetGlobalShaderState());
        }
        // A pass that yields no channels is skipped; later passes still run.
        if (channels == nullptr)
            continue;
        if (chunk)
        {
            vbo->DrawLastChunk(*channels, GetOverlayVertexDeclaration(*device, *channels));
            continue;
        }
        device->ImmediateBegin(kPrimitiveTriangles, channels);
        for (uint32_t i = 0; i < indexCount; ++i)
        {
            const OverlayVertex& v = quad[quadIndices[i]];
            // Colour bytes become fractions for immediate mode: 255 gives 1.0.
            device->ImmediateColor(v.color.r / 255.0f, v.color.g / 255.0f, v.color.b / 255.0f, v.color.a / 255.0f);
            device->ImmediateTexCoordAll(v.u, v.v, 0.0f);
            device->ImmediateVertex(v.x, v.y, v.z);
        }
        device->ImmediateEnd();
    }
}

void DrawGUITexture(const Rectf& rect, Texture* texture, int left, int right, int top, int bottom,
                    const ColorRGBA32& color, Orvex::Material* material)
{
    DrawGUITexture(rect, texture, Rectf(0.0f, 0.0f, 1.0f, 1.0f), left, right, top, bottom, color, material);
}

void DrawGUITexture(const Rectf& rect, Texture* texture, const ColorRGBA32& color, Orvex::Material* material)
{
    // Borders of 0 select the plain quad of 4 vertices and 6 indices.
    DrawGUITexture(rect, texture, Rectf(0.0f, 0.0f, 1.0f, 1.0f), 0, 0, 0, 0, color, material);
}
