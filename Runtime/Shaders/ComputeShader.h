#pragma once
#include <cstdint>
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Utilities/dynamic_array.h"

// The tables of a kernel and of a variant hold this many entries; a variant
// or kernel listing more logs an error and uses the first ones.
constexpr int kMaxComputeResources = 16;

struct ComputeShaderParam
{
    FastPropertyName name;
    int32_t type = 0;
    int32_t offset = 0;
    int32_t arraySize = 0;
    int32_t rowCount = 0;
    int32_t colCount = 0;
    DECLARE_SERIALIZE(ComputeShaderParam)
};

struct ComputeShaderResource
{
    FastPropertyName name;
    FastPropertyName generatedName;
    int32_t bindPoint = 0;
    int32_t secondaryBindPoint = 0;
    DECLARE_SERIALIZE(ComputeShaderResource)
};

struct ComputeShaderBuiltinSampler
{
    int32_t sampler = 0;
    int32_t bindPoint = 0;
    DECLARE_SERIALIZE(ComputeShaderBuiltinSampler)
};

struct ComputeShaderCB
{
    FastPropertyName name;
    int32_t byteSize = 0;
    std::vector<ComputeShaderParam> params;
    DECLARE_SERIALIZE(ComputeShaderCB)
};

struct ComputeShaderKernel
{
    FastPropertyName name;
    std::vector<ComputeShaderResource> cbs;
    std::vector<ComputeShaderResource> textures;
    std::vector<ComputeShaderBuiltinSampler> builtinSamplers;
    std::vector<ComputeShaderResource> inBuffers;
    std::vector<ComputeShaderResource> outBuffers;
    // The program in the device's source form.
    dynamic_array<uint8_t> code = dynamic_array<uint8_t>(kMemDynamicArray);
    DECLARE_SERIALIZE(ComputeShaderKernel)
};

struct ComputeShaderVariant
{
    int32_t targetRenderer = 0;
    int32_t targetLevel = 0;
    std::vector<ComputeShaderKernel> kernels;
    std::vector<ComputeShaderCB> constantBuffers;
    bool resourcesResolved = false;
    DECLARE_SERIALIZE(ComputeShaderVariant)
};

// What the device made for one kernel of the chosen variant, and its tables.
struct ComputeKernelState
{
    void* program = nullptr;
    int32_t cbBindPoints[kMaxComputeResources] = {};
    int32_t textureBindPoints[kMaxComputeResources] = {};
    void* textureHandles[kMaxComputeResources] = {};
    int32_t textureFlags[kMaxComputeResources] = {};
    uint32_t builtinSamplerWords[kMaxComputeResources] = {};
    int32_t inBufferBindPoints[kMaxComputeResources] = {};
    int32_t inBufferSecondaryBindPoints[kMaxComputeResources] = {};
    void* inBufferHandles[kMaxComputeResources] = {};
    int32_t outBufferBindPoints[kMaxComputeResources] = {};
    int32_t outBufferSecondaryBindPoints[kMaxComputeResources] = {};
    void* outBufferHandles[kMaxComputeResources] = {};
    void* outBufferExtraHandles[kMaxComputeResources] = {};
    int32_t outBufferFlags[kMaxComputeResources] = {};
    std::vector<ComputeShaderParam> uniforms;
};

// Compute kernels for several graphics back ends; after loading, the variant
// for the running device is compiled and its binding tables and constant
// buffers built, ready for the device's dispatch. Main thread.
class ComputeShader : public NamedObject
{
    REGISTER_DERIVED_CLASS(ComputeShader, NamedObject, 72)
    DECLARE_OBJECT_SERIALIZE()
public:
    ComputeShader(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    ~ComputeShader() override;

    void CleanupBeforeDelete() override;
    void OnAfterLoad(int mode) override;

    // Never null: renderer 19 asks for the running device's kind and level
    // (OpenGL kinds then fall back to lower levels of the same family); a
    // device no variant covers gets an empty variant appended.
    ComputeShaderVariant& GetCompatibleVariant(int32_t renderer, int32_t level);

    std::vector<ComputeShaderVariant>& GetVariants() { return m_Variants; }
    int GetKernelCount() const { return m_KernelCount; }
    const ComputeKernelState* GetKernelStates() const { return m_KernelStates; }
    const uint8_t* GetConstantBufferData() const { return m_CBData; }
    int GetConstantBufferDataSize() const { return m_CBDataSize; }
    const int32_t* GetConstantBufferOffsets() const { return m_CBOffsets; }
    const int32_t* GetConstantBufferSizes() const { return m_CBSizes; }
    void* const* GetConstantBuffers() const { return m_CBBuffers; }

private:
    void CreateGpuResources();
    void ReleaseGpuResources();
    void FreeRuntimeData();

    std::vector<ComputeShaderVariant> m_Variants;
    ComputeKernelState* m_KernelStates = nullptr;
    int32_t m_KernelCount = 0;
    uint8_t* m_CBData = nullptr;
    int32_t m_CBDataSize = 0;
    int32_t m_CBOffsets[kMaxComputeResources] = {};
    int32_t m_CBSizes[kMaxComputeResources] = {};
    void* m_CBBuffers[kMaxComputeResources] = {};
};
