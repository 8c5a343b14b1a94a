// A procedural package from untrusted bytes, as far as the kit takes it:
// byte 0 bit 0 picks the package path (pushed into a linker, each pushed
// output shuffled with the channel source and levels of the next bytes,
// selected, linked, the result made an engine handle) or the linked-data path
// (the bytes as linked data straight into an engine handle); either way every
// input takes its default, every output is computed and taken back, and
// nothing may read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/SaturatingCast.h"
#include "Platform/Substance/SubstanceKit.h"

namespace
{
void* Allocate(size_t bytes, size_t alignment)
{
    return std::aligned_alloc(alignment < 16 ? 16 : alignment, (bytes + 15) / 16 * 16 + 16);
}

void Free(void* memory)
{
    std::free(memory);
}

SubstanceHandle* g_Handle = nullptr;
size_t g_Taken = 0;

void OutputReady(SubstanceHandle* handle, unsigned index, size_t)
{
    SubstanceOutputInfo info = {};
    if (SubstanceHandleGetOutputInfo(handle, index, &info) != 0)
        return;
    SubstanceOutputImage image = {};
    if (SubstanceHandleTakeOutputs(handle, 2, info.outputUID, 1, &image) != 0)
        return;
    if (image.width == 0 || image.height == 0 || image.width > kSubstanceMaxOutputSide ||
        image.height > kSubstanceMaxOutputSide)
        __builtin_trap();
    // The last byte of level 0 is there.
    g_Taken += static_cast<const uint8_t*>(image.buffer)[static_cast<size_t>(image.width) * image.height * 4 - 1];
    Free(image.buffer);
}

void ImageRequest(SubstanceHandle*, size_t, unsigned, void*, SubstanceTextureInputDesc* d)
{
    // No pixels: the kit reads nothing.
    d->pixels = nullptr;
}

void Compute(SubstanceContext* context, const void* data, size_t size)
{
    if (SubstanceHandleInit(&g_Handle, context, data, size, nullptr) != 0)
        return;
    std::vector<uint32_t> uids;
    for (unsigned i = 0; i < 64; ++i)
    {
        SubstanceInputDesc desc = {};
        if (SubstanceHandleGetInputDesc(g_Handle, i, &desc) != 0)
            break;
        // An image input takes a descriptor, which this harness has none of.
        if (desc.type == 5)
            continue;
        // As the engine sets an integer input from its stored floats.
        int32_t integers[4];
        for (int k = 0; k < 4; ++k)
            integers[k] = orvex::platform::SaturatingCast<int32_t>(desc.defaultValue[k]);
        const bool integer = desc.type == 4 || desc.type >= 8;
        SubstanceHandlePushSetInput(g_Handle, 0, i, desc.type,
                                    integer ? static_cast<const void*>(integers) : desc.defaultValue, nullptr);
    }
    for (unsigned i = 0; i < 16; ++i)
    {
        SubstanceOutputInfo info = {};
        if (SubstanceHandleGetOutputInfo(g_Handle, i, &info) != 0)
            break;
        uids.push_back(info.outputUID);
    }
    SubstanceHandlePushOutputs(g_Handle, 2, uids.data(), static_cast<unsigned>(uids.size()), 0);
    SubstanceHandleRun(g_Handle, 0);
    SubstanceHandleRelease(g_Handle);
    g_Handle = nullptr;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    SubstanceContext* context = nullptr;
    if (SubstanceContextCreate(&context, nullptr, 0x10004, 0) != 0)
        return 0;
    SubstanceRegisterCallback(context, kSubstanceCallbackMalloc, reinterpret_cast<SubstanceCallback>(&Allocate));
    SubstanceRegisterCallback(context, kSubstanceCallbackFree, reinterpret_cast<SubstanceCallback>(&Free));
    SubstanceRegisterCallback(context, kSubstanceCallbackOutputReady, reinterpret_cast<SubstanceCallback>(&OutputReady));
    SubstanceRegisterCallback(context, kSubstanceCallbackInputImage, reinterpret_cast<SubstanceCallback>(&ImageRequest));
    const uint8_t* body = data + 1;
    const size_t bodySize = size - 1;
    if ((data[0] & 1) != 0)
        Compute(context, body, bodySize);
    else
    {
        SubstanceLinkerContext* linkerContext = nullptr;
        SubstanceLinkerHandle* linker = nullptr;
        if (SubstanceLinkerContextInit(&linkerContext, 65537, 19) == 0 &&
            SubstanceLinkerHandleInit(&linker, linkerContext) == 0 &&
            SubstanceLinkerHandlePushAssemblyMemory(linker, body, bodySize) == 0)
        {
            uint32_t pushed[8];
            const unsigned count = SubstanceLinkerHandleGetPushedOutputs(linker, pushed, 8);
            SubstanceLinkerHandleSelectOutputs(linker, 2, 0);
            for (unsigned i = 0; i < count && i < 8; ++i)
            {
                SubstanceShuffleDesc desc = {};
                for (int c = 0; c < 4; ++c)
                {
                    const uint8_t b = data[0] >> 1;
                    desc.channels[c] = {pushed[(i + c * (b & 1)) % (count < 8 ? count : 8)],
                                        static_cast<uint32_t>(c), (b & 2) != 0 ? 1.0f : 0.0f,
                                        (b & 2) != 0 ? 0.0f : 1.0f};
                }
                desc.levelsUsed = (data[0] >> 3) & 1;
                uint32_t uid = 0;
                if (SubstanceLinkerHandleShuffleOutput(linker, &uid, 0, (data[0] >> 4) & 3, 2, &desc) == 0)
                    SubstanceLinkerHandleSelectOutputs(linker, 1, uid);
            }
            const void* linked = nullptr;
            size_t linkedSize = 0;
            if (SubstanceLinkerHandleLink(linker, &linked, &linkedSize) == 0)
                Compute(context, linked, linkedSize);
        }
        SubstanceLinkerHandleRelease(linker);
        SubstanceLinkerContextRelease(linkerContext);
    }
    SubstanceContextDestroy(context);
    return 0;
}
