/*
 * Loads and saves lists of shader variants and prepares them by drawing each one once. WarmUp
 * writes a single chunk of three vertices, then ForEachVariantPass resolves every stored variant
 * to a pass through FindVariantPass and hands it to a callback. The callback swaps the global
 * keywords, applies the pass and draws the same chunk again. As the keywords are global state,
 * WarmUp saves them before the loop and puts them back after it.
 */
#include "Runtime/Shaders/ShaderVariantCollection.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "Runtime/Camera/CameraRenderServices.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Serialize/ConvertingReadTransfer.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"

IMPLEMENT_REGISTER_CLASS(ShaderVariantCollection, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ShaderVariantCollection)

template<class TransferFunction>
void ShaderVariantCollection::VariantInfo::Transfer(TransferFunction& transfer)
{
    // Stored as the sorted keyword names; reading registers unknown names.
    std::string text;
    if constexpr (TransferFunction::IsWriting())
        text = ShaderKeywordsToString(keywords);
    transfer.Transfer(text, "keywords");
    if constexpr (TransferFunction::IsReading())
    {
        // A converting read may not find the property in older data; keywords then keeps what it
        // held instead of being parsed from a text that was never read.
        bool read = true;
        if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
            read = transfer.DidReadLastProperty();
        if (read)
            ParseShaderKeywords(text.c_str(), keywords);
    }
    transfer.Transfer(passType, "passType");
}

template<class TransferFunction>
void ShaderVariantCollection::ShaderInfo::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(variants, "variants");
}

template<class TransferFunction>
void ShaderVariantCollection::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // A map keeps the first entry of a shader stored twice.
    transfer.Transfer(m_Shaders, "m_Shaders");
}

namespace
{
// The engine's standard vertex layout: position, normal, colour (four
// bytes), two texture coordinates and the tangent, 60 bytes a vertex.
constexpr uint32_t kStandardVertexStride = 60;
// Describes only the channels a pass reads: bit n of sourceMask stands for channel n. The mask
// 0x9F admits channels 0 to 4 and 7; 5 and 6 have no data in this layout and stay at the default.
// A sourceMask of 0x09 gives position at offset 0 and the first texture coordinate at 28.
void StandardChannelLayout(uint32_t sourceMask, ChannelInfo* channels)
{
    struct Channel
    {
        uint8_t offset, format, dimension;
    };
    static const Channel standard[kVertexChannelCount] = {{0, 0, 3},  {12, 0, 3}, {24, 2, 1}, {28, 0, 2},
                                                          {36, 0, 2}, {0, 0, 0},  {0, 0, 0},  {44, 0, 4}};
    for (int channel = 0; channel < kVertexChannelCount; ++channel)
    {
        channels[channel] = ChannelInfo();
        if ((sourceMask & 0x9Fu & (1u << channel)) == 0)
            continue;
        channels[channel].offset = standard[channel].offset;
        channels[channel].format = standard[channel].format;
        channels[channel].dimension = standard[channel].dimension;
    }
}

constexpr int kLightModeCount = 12;

// The pass of a light mode in the first allowed subshader having one.
const Prismel::Pass* FindVariantPass(const Prismel::RuntimeShader& shader, int32_t passType, size_t& subShader)
{
    for (size_t s = 0; s < shader.subshaders.size(); ++s)
    {
        const Prismel::SubShader& candidate = *shader.subshaders[s];
        // With a global maximum of 200, a subshader of LOD 300 is passed over, even if it has the
        // pass wanted.
        if (candidate.lod > GetGlobalMaximumShaderLOD())
            continue;
        for (const Prismel::Pass* pass : candidate.passes)
            if (pass->lightMode == passType)
            {
                subShader = s;
                return pass;
            }
    }
    return nullptr;
}
}

template<class Callback>
void ShaderVariantCollection::ForEachVariantPass(Callback callback)
{
    for (auto& entry : m_Shaders)
    {
        Shader* shader = entry.first.Dereference();
        if (shader == nullptr || shader->GetRuntimeShader() == nullptr)
            continue;
        for (const VariantInfo& variant : entry.second.variants)
        {
            // The unsigned comparison rejects both ends at once: -1 turns into 4294967295, so only
            // 0 to 11 pass.
            if (static_cast<uint32_t>(variant.passType) >= static_cast<uint32_t>(kLightModeCount))
                continue;
            size_t subShader = 0;
            const Prismel::Pass* pass = FindVariantPass(*shader->GetRuntimeShader(), variant.passType, subShader);
            // The kind is tested after the search, so a variant whose pass is found but is not a
            // normal one is left out, with no further pass tried.
            if (pass != nullptr && pass->kind == Prismel::kPassNormal)
                callback(*shader, static_cast<int>(subShader), const_cast<Prismel::Pass&>(*pass), variant);
        }
    }
}

void ShaderVariantCollection::WarmUp()
{
    if (m_WarmedUp)
        return;
    // Set before the checks below, so a call that finds no shaders or no device counts as the one
    // warm-up, and later calls return at once.
    m_WarmedUp = true;
    if (m_Shaders.empty())
        return;
    GfxDevice* device = GetGfxDevicePtr();
    if (device == nullptr)
        return;
    const bool beganFrame = !device->IsInsideFrame();
    if (beganFrame)
        device->BeginFrame();
    if (!device->IsValidState())
    {
        device->EndFrame();
        return;
    }
    // The null renderer takes the path without a vertex buffer and draws nothing.
    DynamicVBO* vbo = device->GetRenderer() == kGfxRendererNull ? nullptr : device->GetDynamicVBO();
    void* vertices = nullptr;
    void* indices = nullptr;
    if (vbo != nullptr && vbo->ReserveChunk(kStandardVertexStride, 3, 0, 1, &vertices, &indices))
    {
        // Three equal vertices make a triangle without area, so the draws leave no pixels. The
        // chunk holds 3 * 60 = 180 bytes and no indices.
        std::memset(vertices, 0, 3 * kStandardVertexStride);
        vbo->CommitChunk(3, 0);
        {
            // The braces end this object's life before EndFrame is reached.
            DeviceMatrixScope matrices(*device);
            LoadPixelOrthoMatrix(0, *device, -1.0f, 100.0f);
            GlobalShaderState& globals = GetGlobalShaderState();
            // A copy, not a reference, as the callback overwrites the original for each variant.
            // Without restoring it, the last variant's keywords would stay on for later rendering.
            const ShaderKeywordSet savedKeywords = globals.globalKeywords;
            ForEachVariantPass([&](Shader& shader, int, Prismel::Pass& pass, const VariantInfo& variant) {
                // Replaces the whole set instead of adding to it, so keywords of the previous
                // variant or of the running scene do not select a different program.
                globals.globalKeywords = variant.keywords;
                Prismel::RuntimeShader* runtime = shader.GetRuntimeShader();
                const ChannelAssignments* channels =
                    pass.ApplyPass(0, runtime->defaultProperties, globals, runtime, 0);
                // Without channel assignments there is nothing to draw with; this variant is
                // skipped and the loop goes on.
                if (channels == nullptr)
                    return;
                ChannelInfo layout[kVertexChannelCount];
                StandardChannelLayout(channels->sourceMask, layout);
                // Uses the chunk committed above each time; only the vertex declaration differs,
                // following the channels this pass reads.
                vbo->DrawLastChunk(*channels, device->GetVertexDeclaration(layout));
            });
            globals.globalKeywords = savedKeywords;
        }
    }
    // A frame that was already open when WarmUp was called is left open here for its owner.
    if (beganFrame)
        device->EndFrame();
}
