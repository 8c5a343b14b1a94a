#pragma once
#include <cstdint>
#include <map>
#include <memory>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

namespace orvex::metal
{
class Device;
class DescriptorClass;
class RenderCommandEncoder;
class SamplerState;
}
struct MetalTextureEntry;

// One sampler state per distinct sampling settings of the texture entries
// (filter, wrap, anisotropy, flags, compared in that order), made on first
// use and kept until the device shuts down. Main thread.
class SamplerStateCache
{
public:
    struct Key
    {
        uint8_t filter, wrap, anisotropy, flags;
        bool operator<(const Key& other) const;
    };
    SamplerStateCache(orvex::metal::Device* device, const orvex::metal::DescriptorClass* descriptorClass)
        : m_Device(device), m_DescriptorClass(descriptorClass)
    {
    }
    // Null only when the sampler descriptor class is missing.
    const std::shared_ptr<orvex::metal::SamplerState>& GetSamplerState(const Key& key);
    void Clear() { m_States.clear(); }
    size_t Size() const { return m_States.size(); }

private:
    orvex::metal::Device* m_Device;
    const orvex::metal::DescriptorClass* m_DescriptorClass;
    std::map<Key, std::shared_ptr<orvex::metal::SamplerState>> m_States;
};

SamplerStateCache::Key GetSamplerKey(const MetalTextureEntry& entry);

// Binds the texture of the id and its sampler state to the encoder (when one
// is open) for the fragment or vertex stage; other stages bind nothing.
// Whether the id has a texture entry.
bool BindTextureAndSampler(SamplerStateCache& cache, orvex::metal::RenderCommandEncoder* encoder, ShaderType stage,
                           int unit, int samplerUnit, TextureID texture);
