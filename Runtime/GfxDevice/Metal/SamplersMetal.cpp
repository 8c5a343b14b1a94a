/*
 * Turns the sampling settings held in a texture entry into Metal sampler states and binds them
 * together with the texture. A bind finds the entry by id, packs its four settings into a key and
 * asks the cache, which builds a state for a key it has not met and hands the same one out
 * afterwards. Textures with equal settings therefore share a sampler.
 */
#include "Runtime/GfxDevice/Metal/SamplersMetal.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "Platform/Graphics/Metal.h"
#include "Runtime/GfxDevice/Metal/TexturesMetal.h"

using namespace orvex;

bool SamplerStateCache::Key::operator<(const Key& other) const
{
    return std::tie(filter, wrap, anisotropy, flags) <
           std::tie(other.filter, other.wrap, other.anisotropy, other.flags);
}

const std::shared_ptr<metal::SamplerState>& SamplerStateCache::GetSamplerState(const Key& key)
{
    auto found = m_States.find(key);
    if (found != m_States.end())
        return found->second;
    // The function returns a reference, so its null answer needs an object that outlives the call.
    // Nothing is cached on this path, and a later call tries again.
    static const std::shared_ptr<metal::SamplerState> s_None;
    std::shared_ptr<metal::SamplerDescriptor> descriptor = metal::NewDescriptor<metal::SamplerDescriptor>(m_DescriptorClass);
    if (descriptor == nullptr || m_Device == nullptr)
        return s_None;
    // Nearest blends nothing, bilinear blends within one mip level, and trilinear also blends
    // between two levels.
    const bool linear = key.filter != kTexFilterNearest;
    descriptor->minFilter = descriptor->magFilter =
        linear ? metal::kSamplerMinMagFilterLinear : metal::kSamplerMinMagFilterNearest;
    descriptor->mipFilter = key.filter == kTexFilterTrilinear ? metal::kSamplerMipFilterLinear
                                                              : metal::kSamplerMipFilterNearest;
    // Zero leaves the descriptor's own default; larger values stop at 16, Metal's maximum.
    if (key.anisotropy != 0)
        descriptor->maxAnisotropy = std::min<int>(key.anisotropy, 16);
    const metal::SamplerAddressMode address =
        key.wrap == kTexWrapClamp ? metal::kSamplerAddressModeClampToEdge : metal::kSamplerAddressModeRepeat;
    descriptor->rAddressMode = descriptor->tAddressMode = descriptor->sAddressMode = address;
    char label[64];
    std::snprintf(label, sizeof(label), "Sampler_flt%i_wrap%i", key.filter, key.wrap);
    descriptor->SetLabel(label);
    // Map nodes do not move, so the returned reference survives later insertions.
    return m_States.emplace(key, m_Device->NewSamplerState(*descriptor)).first->second;
}

SamplerStateCache::Key GetSamplerKey(const MetalTextureEntry& entry)
{
    return SamplerStateCache::Key{entry.filter, entry.wrap, entry.anisotropy, entry.flags};
}

bool BindTextureAndSampler(SamplerStateCache& cache, metal::RenderCommandEncoder* encoder, ShaderType stage,
                           int unit, int samplerUnit, TextureID texture)
{
    const MetalTextureEntry* entry = FindMetalTextureEntry(texture);
    if (entry == nullptr)
        return false;
    // The state is made even with no encoder open, so a later bind finds it ready.
    const std::shared_ptr<metal::SamplerState>& sampler = cache.GetSamplerState(GetSamplerKey(*entry));
    if (encoder == nullptr)
        return true;
    if (stage == kShaderFragment)
    {
        encoder->SetFragmentTexture(entry->texture, unit);
        encoder->SetFragmentSamplerState(sampler, samplerUnit);
    }
    else if (stage == kShaderVertex)
    {
        encoder->SetVertexTexture(entry->texture, unit);
        encoder->SetVertexSamplerState(sampler, samplerUnit);
    }
    return true;
}
