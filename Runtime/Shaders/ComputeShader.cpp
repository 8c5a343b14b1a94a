/*
 * Loads compute shader variants, chooses the one that suits the current graphics device, and
 * builds kernel states and packed constant-buffer memory from it. OnAfterLoad releases the GPU
 * objects, frees the memory and then creates both anew. At the end of life CleanupBeforeDelete
 * releases the GPU objects and the destructor frees the memory. Creation and release both find
 * their variant through GetCompatibleVariant, and m_KernelStates runs parallel to the chosen
 * variant's kernels.
 */
#include "Runtime/Shaders/ComputeShader.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(ComputeShader, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ComputeShader)

template<class TransferFunction>
void ComputeShaderParam::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name");
    transfer.Transfer(type, "type");
    transfer.Transfer(offset, "offset");
    transfer.Transfer(arraySize, "arraySize");
    transfer.Transfer(rowCount, "rowCount");
    transfer.Transfer(colCount, "colCount");
}

template<class TransferFunction>
void ComputeShaderResource::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name");
    transfer.Transfer(generatedName, "generatedName");
    transfer.Transfer(bindPoint, "bindPoint");
    transfer.Transfer(secondaryBindPoint, "secondaryBindPoint");
}

template<class TransferFunction>
void ComputeShaderBuiltinSampler::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(sampler, "sampler");
    transfer.Transfer(bindPoint, "bindPoint");
}

template<class TransferFunction>
void ComputeShaderCB::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name");
    transfer.Transfer(byteSize, "byteSize");
    transfer.Transfer(params, "params");
}

template<class TransferFunction>
void ComputeShaderKernel::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(name, "name");
    transfer.Transfer(cbs, "cbs");
    transfer.Transfer(textures, "textures");
    transfer.Transfer(builtinSamplers, "builtinSamplers");
    transfer.Transfer(inBuffers, "inBuffers");
    transfer.Transfer(outBuffers, "outBuffers");
    transfer.Transfer(code, "code", kHideInEditorMask);
    transfer.Align();
}

template<class TransferFunction>
void ComputeShaderVariant::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(targetRenderer, "targetRenderer");
    transfer.Transfer(targetLevel, "targetLevel");
    transfer.Transfer(kernels, "kernels");
    transfer.Transfer(constantBuffers, "constantBuffers");
    transfer.Transfer(resourcesResolved, "resourcesResolved");
    transfer.Align();
}

template<class TransferFunction>
void ComputeShader::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Variants, "variants");
}

namespace
{
bool IsOpenGLRenderer(int32_t renderer)
{
    return renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES3x ||
           renderer == kGfxRendererOpenGLCore;
}

bool IsESLevel(int32_t level)
{
    return level >= 1 && level <= 5;
}

// Levels 1 to 5 form one family and 7 to 15 the other. Level 6 and values outside both ranges
// belong to neither, so they can match exactly but not serve as a fallback.
bool InLevelFamily(int32_t level, bool esFamily)
{
    return esFamily ? IsESLevel(level) : (level >= 7 && level <= 15);
}

// The first kMaxComputeResources entries of a list, with an error when it
// holds more.
size_t TableCount(size_t count, const char* what)
{
    // The cap keeps the loops in CreateGpuResources inside fixed arrays such as sizes; a count
    // equal to the limit passes without an error.
    if (count <= static_cast<size_t>(kMaxComputeResources))
        return count;
    LogMessageFormat(kLogModeError, "", __LINE__, 0,
                     "Compute shader lists %zu %s, more than %d: only the first %d are used.", count, what,
                     kMaxComputeResources, kMaxComputeResources);
    return static_cast<size_t>(kMaxComputeResources);
}
}

ComputeShader::~ComputeShader()
{
    // Frees memory only. The program handles live in the kernel states deleted here, so
    // CleanupBeforeDelete has to release the programs first.
    FreeRuntimeData();
}

void ComputeShader::CleanupBeforeDelete()
{
    ReleaseGpuResources();
    Super::CleanupBeforeDelete();
}

void ComputeShader::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    // Must come before FreeRuntimeData, which deletes the states holding the program handles and
    // resets the count that the release loop uses.
    ReleaseGpuResources();
    FreeRuntimeData();
    CreateGpuResources();
}

// Finds a variant or appends an empty one, so it does not fail. The result points into m_Variants,
// and a later call that appends can invalidate it.
ComputeShaderVariant& ComputeShader::GetCompatibleVariant(int32_t renderer, int32_t level)
{
    bool fallback = false;
    bool esFamily = false;
    // Renderer 19 asks for the current device's renderer and, for OpenGL, its level from the
    // graphics caps; the level passed in is ignored. Only this form accepts a lower level when no
    // exact match exists.
    if (renderer == 19)
    {
        const GfxDevice* device = GetGfxDevicePtr();
        renderer = device != nullptr ? device->GetRenderer() : kGfxRendererNull;
        fallback = true;
        level = 0;
        if (IsOpenGLRenderer(renderer))
        {
            level = GetGraphicsCaps().glLevel;
            esFamily = IsESLevel(level);
        }
    }
    if (IsOpenGLRenderer(renderer))
    {
        if (!fallback)
            esFamily = IsESLevel(level);
        ComputeShaderVariant* best = nullptr;
        for (ComputeShaderVariant& variant : m_Variants)
        {
            if (variant.targetRenderer != renderer)
                continue;
            if (variant.targetLevel == level)
                return variant;
            // Keeps the highest level below the device's within the same family. At device level
            // 10 with variants 7, 9 and 11, 7 is taken, then replaced by 9, and 11 is passed over.
            // An exact match later in the list still wins, because best is returned only after the
            // loop.
            if (fallback && InLevelFamily(variant.targetLevel, esFamily) && variant.targetLevel < level &&
                (best == nullptr || variant.targetLevel > best->targetLevel))
                best = &variant;
        }
        if (best != nullptr)
            return *best;
    }
    else
    {
        // Levels play no part for other renderers: the first variant for the renderer is taken.
        for (ComputeShaderVariant& variant : m_Variants)
            if (variant.targetRenderer == renderer)
                return variant;
    }
    // The empty variant has no kernels or constant buffers, so creation then makes none. The same
    // request finds it next time instead of adding another.
    ComputeShaderVariant added;
    added.targetRenderer = renderer;
    added.targetLevel = level;
    m_Variants.push_back(std::move(added));
    return m_Variants.back();
}

void ComputeShader::CreateGpuResources()
{
    ComputeShaderVariant& variant = GetCompatibleVariant(19, 0);
    GfxDevice* device = GetGfxDevicePtr();
    m_KernelCount = static_cast<int32_t>(variant.kernels.size());
    m_KernelStates = m_KernelCount != 0 ? new ComputeKernelState[static_cast<size_t>(m_KernelCount)] : nullptr;
    const size_t cbCount = TableCount(variant.constantBuffers.size(), "constant buffers");
    for (size_t i = 0; i < variant.kernels.size(); ++i)
    {
        ComputeShaderKernel& kernel = variant.kernels[i];
        ComputeKernelState& state = m_KernelStates[i];
        // Without a device no program is made, but the binding tables below are still filled.
        if (device != nullptr)
        {
            state.program = device->CreateComputeProgram(kernel.code.data(), kernel.code.size());
            device->ResolveComputeProgramResources(state.program, kernel, variant, state, variant.resourcesResolved);
        }
        // -1 marks a constant buffer that the kernel does not use. If the variant lists A and B
        // and the kernel lists only B at bind point 3, the table starts -1, 3.
        std::fill(std::begin(state.cbBindPoints), std::end(state.cbBindPoints), -1);
        for (const ComputeShaderResource& cb : kernel.cbs)
            for (size_t j = 0; j < cbCount; ++j)
                if (variant.constantBuffers[j].name == cb.name)
                {
                    state.cbBindPoints[j] = cb.bindPoint;
                    break;
                }
        const size_t textures = TableCount(kernel.textures.size(), "textures");
        for (size_t k = 0; k < textures; ++k)
        {
            state.textureBindPoints[k] = kernel.textures[k].bindPoint;
            state.textureHandles[k] = nullptr;
            state.textureFlags[k] = 2;
        }
        const size_t samplers = TableCount(kernel.builtinSamplers.size(), "built-in samplers");
        // Packs the sampler into the upper 16 bits and the bind point into the lower 16: sampler 5
        // at bind point 2 gives 0x00050002. The bind point has to fit in 16 bits or it runs into
        // the sampler's.
        for (size_t k = 0; k < samplers; ++k)
            state.builtinSamplerWords[k] = (static_cast<uint32_t>(kernel.builtinSamplers[k].sampler) << 16) |
                                           static_cast<uint32_t>(kernel.builtinSamplers[k].bindPoint);
        const size_t inputs = TableCount(kernel.inBuffers.size(), "input buffers");
        for (size_t k = 0; k < inputs; ++k)
        {
            state.inBufferBindPoints[k] = kernel.inBuffers[k].bindPoint;
            state.inBufferSecondaryBindPoints[k] = kernel.inBuffers[k].secondaryBindPoint;
            state.inBufferHandles[k] = nullptr;
        }
        const size_t outputs = TableCount(kernel.outBuffers.size(), "output buffers");
        for (size_t k = 0; k < outputs; ++k)
        {
            state.outBufferBindPoints[k] = kernel.outBuffers[k].bindPoint;
            state.outBufferSecondaryBindPoints[k] = kernel.outBuffers[k].secondaryBindPoint;
            state.outBufferHandles[k] = nullptr;
            state.outBufferExtraHandles[k] = nullptr;
            state.outBufferFlags[k] = 2;
        }
    }
    // Packed back to back; sizes from the file are summed in 64 bits and a
    // negative or oversized total leaves the buffers empty.
    int64_t total = 0;
    for (size_t j = 0; j < cbCount; ++j)
    {
        // A negative size counts as zero and takes no room: sizes 64, -8 and 32 give offsets 0, 64
        // and 64 and a total of 96.
        const int32_t size = std::max(variant.constantBuffers[j].byteSize, 0);
        m_CBSizes[j] = size;
        m_CBOffsets[j] = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
        total += size;
    }
    if (total > INT32_MAX)
    {
        ORVEX_LOG_ERROR("Compute shader constant buffers are too large.");
        total = 0;
        // The sizes are cleared with the total so that the device is not asked for buffers that
        // have no memory behind them here.
        std::fill(std::begin(m_CBSizes), std::end(m_CBSizes), 0);
    }
    m_CBDataSize = static_cast<int32_t>(total);
    if (m_CBDataSize > 0)
    {
        // The 16-byte alignment holds for the start of the block only; a 20-byte first buffer puts
        // the second at offset 20. Zero filling gives constants that are not set a defined value.
        m_CBData = static_cast<uint8_t*>(ORVEX_MALLOC_ALIGNED(kMemShader, static_cast<size_t>(m_CBDataSize), 16));
        std::memset(m_CBData, 0, static_cast<size_t>(m_CBDataSize));
    }
    if (device != nullptr)
    {
        uint32_t sizes[kMaxComputeResources];
        for (size_t j = 0; j < cbCount; ++j)
            sizes[j] = static_cast<uint32_t>(m_CBSizes[j]);
        device->CreateComputeConstantBuffers(static_cast<unsigned>(cbCount), sizes, m_CBBuffers);
    }
}

void ComputeShader::ReleaseGpuResources()
{
    GfxDevice* device = GetGfxDevicePtr();
    for (int32_t i = 0; i < m_KernelCount; ++i)
    {
        if (device != nullptr)
            device->DestroyComputeProgram(m_KernelStates[i].program);
        m_KernelStates[i].uniforms.clear();
    }
    // The check for an empty list keeps GetCompatibleVariant from appending a variant during
    // release.
    if (device != nullptr && !m_Variants.empty())
    {
        const ComputeShaderVariant& variant = GetCompatibleVariant(19, 0);
        // Applies the same limit as TableCount, without logging the error a second time.
        const size_t count = std::min(variant.constantBuffers.size(), static_cast<size_t>(kMaxComputeResources));
        device->DestroyComputeConstantBuffers(static_cast<unsigned>(count), m_CBBuffers);
    }
}

void ComputeShader::FreeRuntimeData()
{
    delete[] m_KernelStates;
    // Cleared because both OnAfterLoad and the destructor come through here; a stale pointer would
    // be freed twice.
    m_KernelStates = nullptr;
    m_KernelCount = 0;
    ORVEX_FREE(kMemShader, m_CBData);
    m_CBData = nullptr;
    m_CBDataSize = 0;
}
