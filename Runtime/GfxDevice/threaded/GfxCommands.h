#pragma once
#include <cstdint>
#include <cstring>

#include "Runtime/Threads/CommandStreamBuffer.h"

// The byte format between the threaded device client (writer) and its worker
// (reader), and of recorded display lists. A command is a 4-byte id and a
// payload whose layout the id alone fixes: there are no lengths to skip by, so
// writer and reader are both built from this one header. Every field is one
// reservation at the current position; 8-byte fields (pointers, 64-bit
// integers) and records holding one start at the next multiple of 8.
namespace gfxcmd
{
enum Id : uint32_t
{
    kInvalidateState = 10001,
    kSetIntegerSetting = 10003,
    kClear = 10004,
    kSetUserFrontFaceFlip = 10005,
    kSetForcedCullMode = 10006,
    kSetInvertProjectionMatrix = 10007,
    kBlendBarrier = 10009,
    kCreateBlendState = 10010,
    kCreateDepthState = 10011,
    kCreateStencilState = 10012,
    kCreateRasterState = 10013,
    kSetBlendState = 10014,
    kSetDepthState = 10015,
    kSetStencilState = 10016,
    kSetRasterState = 10017,
    kSetModeFlag = 10018,
    kSetWorldMatrix = 10019,
    kSetViewMatrix = 10020,
    kSetProjectionMatrix = 10021,
    kSetFadeLevel = 10022,
    kSetScaleOffset = 10023,
    kSetNegativeScaleFlip = 10024,
    kSetLightingFlags = 10025,
    kSetMaterial = 10026,
    kSetColor = 10027,
    kSetViewport = 10028,
    kSetScissorRect = 10029,
    kDisableScissor = 10030,
    kCreateTextureCombiners = 10031,
    kDeleteTextureCombiners = 10032,
    kSetTextureCombiners = 10033,
    kSetTexture = 10034,
    kSetTextureParams = 10035,
    kSetGpuProgramConstants = 10036,
    kCreateGpuProgram = 10037,
    kSetShadersMainThread = 10038,
    kDestroySubProgram = 10039,
    kCreateConstantBuffer = 10040,
    kDisableLights = 10041,
    kSetLight = 10042,
    kSetAmbient = 10043,
    kSetFog = 10044,
    kDisableFog = 10045,
    kEndAllAsyncVertexWrites = 10046,
    kEndAsyncVertexWrite = 10047,
    kBeginAsyncVertexWrites = 10048,
    kBeginDynamicBatching = 10049,
    kAddBatchStats = 10050,
    kAppendMeshToBatch = 10051,
    kAppendSpriteListToBatch = 10052,
    kAppendSpriteToBatch = 10053,
    kEndDynamicBatching = 10054,
    kAddStaticBatchStats = 10055,
    kIncrementBatchCount = 10056,
    kReleaseSharedObject = 10057,
    kReleaseSharedObjectAlt = 10058,
    kCreateGPUSkinPoseBuffer = 10059,
    kDeleteGPUSkinPoseBuffer = 10060,
    kUpdateSkinPoseBuffer = 10061,
    kRunGpuSkinning = 10062,
    kCreateRenderColorSurface = 10063,
    kCreateRenderDepthSurface = 10064,
    kDestroyRenderSurface = 10065,
    kDiscardSurfaceContents = 10066,
    kSetRenderTargets = 10067,
    kResolveColorSurface = 10068,
    kCopyDepthToTexture = 10069,
    kSetSurfaceParams = 10070,
    kRegisterNativeTexture = 10071,
    kUnregisterNativeTexture = 10072,
    kUploadTexture2D = 10073,
    kUploadTextureSubData2D = 10074,
    kUploadTextureCube = 10075,
    kUploadTexture3D = 10076,
    kDeleteTexture = 10077,
    kGetTextureInfo = 10078,
    kUploadTextureSubData = 10079,
    kBeginFrame = 10080,
    kEndFrame = 10081,
    kPresentFrame = 10082,
    kHandleInvalidState = 10083,
    kFinishRendering = 10084,
    kInsertCPUFence = 10085,
    kImmediateVertex = 10086,
    kImmediateNormal = 10087,
    kImmediateColor = 10088,
    kImmediateTexCoordAll = 10089,
    kImmediateTexCoord = 10090,
    kImmediateBegin = 10091,
    kImmediateEnd = 10092,
    kReadPixels = 10093,
    kReadbackSurface = 10094,
    kCopyTargetToSurface = 10095,
    kSetActiveContext = 10096,
    kResetFrameStats = 10097,
    kBeginFrameStats = 10098,
    kEndFrameStats = 10099,
    kSaveStats = 10100,
    kRestoreStats = 10101,
    kSynchronizeStats = 10102,
    kSetDepthBiasSettings = 10103,
    kSetPipelineFlag = 10105,
    kQuit = 10106,
    kCreateIndexBuffer = 10107,
    kUpdateIndexBuffer = 10108,
    kEndIndexBufferWrite = 10109,
    kDeleteIndexBuffer = 10110,
    kCreateVertexBuffer = 10111,
    kUpdateVertexBuffer = 10112,
    kEndVertexBufferWrite = 10113,
    kDeleteVertexBuffer = 10114,
    kCreateVertexDeclaration = 10115,
    kDrawBuffers = 10116,
    kDynamicChunk = 10117,
    kDynamicDraw = 10118,
    kCallDisplayList = 10119,
    kReturnFromDisplayList = 10120,
    kReleaseThreadOwnership = 10127,
    kAcquireThreadOwnership = 10128,
    kIssuePluginEvent = 10138,
    kSetComputeBufferData = 10139,
    kGetComputeBufferData = 10140,
    kCopyComputeBufferCount = 10141,
    kSetRandomWriteTargetTexture = 10142,
    kSetRandomWriteTargetBuffer = 10143,
    kClearRandomWriteTargets = 10144,
    kCreateComputeProgram = 10145,
    kDestroyComputeProgram = 10146,
    kCreateComputeConstantBuffers = 10147,
    kDestroyComputeConstantBuffers = 10148,
    kCreateComputeBuffer = 10149,
    kDestroyComputeBuffer = 10150,
    kUpdateComputeConstantBuffers = 10151,
    kSetComputeProgramFlag = 10152,
    kUpdateComputeResources = 10153,
    kDispatchComputeProgram = 10154,
    kDrawWithoutVertexData = 10155,
    kDrawWithoutVertexDataIndirect = 10156,
    kSelectStereoEye = 10159,
    kNotifyVRDeviceA = 10160,
    kNotifyVRDeviceB = 10161,
    kNotifyVRDeviceC = 10162,
    kSetTextureName = 10163,
    kSetRenderSurfaceName = 10164,
    kSetBufferName = 10165,
    kSetBufferNameAlt = 10166,
    kSetGpuProgramName = 10167,
    kSetAntiAliasedLines = 10168,

    kFirst = 10001,
    kLast = 10168,
};

// Ids inside the range that no writer emits.
inline bool IsUnusedId(uint32_t id)
{
    return id < kFirst || id > kLast || id == 10002 || id == 10008 || id == 10104 || (id >= 10121 && id <= 10126) ||
           (id >= 10129 && id <= 10137) || id == 10157 || id == 10158;
}

// The streamed form's piece size, and the limit of the worker's fixed arrays.
constexpr uint32_t kStreamPieceSize = 4096;
constexpr int kMaxDrawStreams = 8;
constexpr int kMaxComputeEntries = 16;

// ---- payload records (one reservation each)
struct ClearRecord  // 28 bytes
{
    uint32_t clearFlags;
    float color[4];
    float depth;
    int32_t stencil;
};
static_assert(sizeof(ClearRecord) == 28);

struct PresentHeader  // 8 bytes
{
    uint8_t noPresentPending;
    uint8_t hasParams;
    uint8_t pad[2];
    uint32_t presentCount;
};
static_assert(sizeof(PresentHeader) == 8);

struct BufferUpdateRecord  // 32 bytes, 8-aligned
{
    void* clientBuffer;
    int32_t usage;
    int32_t mode;
    int64_t size;
    int32_t flags;  // bit 0: data by pointer
    int32_t hasData;
};
static_assert(sizeof(BufferUpdateRecord) == 32);

struct BufferWriteRecord  // 24 bytes, 8-aligned
{
    void* clientBuffer;
    uint64_t offset;
    uint64_t size;
};
static_assert(sizeof(BufferWriteRecord) == 24);

struct NameRecord  // 16 bytes, 8-aligned; then nameBytes rounded up to 4
{
    uint64_t object;  // texture id or client record
    uint32_t nameBytes;  // the text and its terminating zero
    uint32_t pad;
};
static_assert(sizeof(NameRecord) == 16);

struct TextureRecord  // 32 bytes, 8-aligned
{
    int32_t shaderStage;
    int32_t unit;
    int32_t samplerUnit;
    int32_t pad;
    int64_t textureId;
    int32_t dimension;
    float mipBias;
};
static_assert(sizeof(TextureRecord) == 32);

struct Upload2DRecord  // 48 bytes, 8-aligned; then the data
{
    int64_t textureId;
    int32_t dimension;
    int32_t dataSize;
    int32_t width;
    int32_t height;
    int32_t format;
    uint32_t flagsLow;   // mip count
    uint32_t flagsHigh;  // upload flags; bit 0 of uploadFlagsByPointer selects by pointer
    uint32_t extraLow;   // usage mode
    uint32_t extraHigh;  // colour space
    uint32_t byPointer;
};
static_assert(sizeof(Upload2DRecord) == 48);

struct SurfaceRecord  // 40 bytes, 8-aligned
{
    int64_t textureId;
    int32_t width;
    int32_t height;
    int32_t samples;
    int32_t depth;
    int32_t dimension;
    int32_t format;
    uint32_t flags;
    int32_t pad;
};
static_assert(sizeof(SurfaceRecord) == 40);

struct DrawRecord  // 64 bytes, 8-aligned; then streams and ranges
{
    void* indexBuffer;
    int32_t streamCount;
    int32_t rangeCount;
    void* declaration;
    uint8_t channels[36];
    uint32_t pad;
};
static_assert(sizeof(DrawRecord) == 64);

struct StreamRecord  // 16 bytes
{
    void* vertexBuffer;
    uint32_t stride;
    uint32_t pad;
};
static_assert(sizeof(StreamRecord) == 16);

struct DynamicDrawRecord  // 48 bytes, 8-aligned
{
    uint8_t channels[36];
    uint32_t pad;
    void* declaration;
};
static_assert(sizeof(DynamicDrawRecord) == 48);

struct TextureParamsRecord  // 32 bytes, 8-aligned
{
    int64_t textureId;
    int32_t dimension;
    int32_t filter;
    int32_t wrap;
    int32_t anisoLevel;
    uint8_t hasMipMap;
    uint8_t pad[3];
    int32_t colorSpace;
};
static_assert(sizeof(TextureParamsRecord) == 32);

struct ProgramRecord  // 24 bytes, 8-aligned
{
    const char* text;
    void* output;      // the caller's CreateGpuProgramOutput
    void* resultCell;  // GpuProgram*, written before the reply
};
static_assert(sizeof(ProgramRecord) == 24);

struct SubUploadRecord  // 40 bytes, 8-aligned; then the data
{
    int64_t textureId;
    int32_t dataSize;
    int32_t mipLevel;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t format;
    int32_t colorSpace;
};
static_assert(sizeof(SubUploadRecord) == 40);

struct CubeUploadRecord  // 40 bytes, 8-aligned; then the data
{
    int64_t textureId;
    int32_t dataSize;
    int32_t faceDataSize;
    int32_t size;
    int32_t format;
    int32_t mipCount;
    uint32_t uploadFlags;
    int32_t colorSpace;
    uint32_t byPointer;
};
static_assert(sizeof(CubeUploadRecord) == 40);

struct Upload3DRecord  // 40 bytes, 8-aligned; then the data
{
    int64_t textureId;
    int32_t dataSize;
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t format;
    int32_t mipCount;
    uint32_t uploadFlags;
    uint32_t byPointer;
};
static_assert(sizeof(Upload3DRecord) == 40);

struct QueryRecord  // 40 bytes, 8-aligned
{
    void* target;
    int32_t args[5];
    int32_t pad;
    void* resultCell;  // GfxDeviceQueryResult, preset to (1, 1)
};
static_assert(sizeof(QueryRecord) == 40);

struct ReadPixelsRecord  // 32 bytes, 8-aligned
{
    int32_t left;
    int32_t bottom;
    int32_t width;
    int32_t height;
    void* rgba;
    void* resultByte;
};
static_assert(sizeof(ReadPixelsRecord) == 32);

struct ReadbackRecord  // 40 bytes, 8-aligned
{
    void* image;
    int32_t left;
    int32_t bottom;
    int32_t width;
    int32_t height;
    int32_t destX;
    int32_t destY;
    void* resultByte;
};
static_assert(sizeof(ReadbackRecord) == 40);

struct GrabRecord  // 32 bytes, 8-aligned
{
    void* color;
    void* depth;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};
static_assert(sizeof(GrabRecord) == 32);

struct ImmediateBeginRecord  // 8 bytes; then the 36-byte channel layout when hasLayout
{
    int32_t topology;
    uint8_t hasLayout;
    uint8_t pad[3];
};
static_assert(sizeof(ImmediateBeginRecord) == 8);

struct ShaderStagesRecord  // 120 bytes, 8-aligned; then each positive size's block, rounded up to 4
{
    void* programs[6];    // GpuProgram, by stage (entry 0 unused: stages are ShaderType + 1)
    void* parameters[6];  // GpuProgramParameters
    int32_t sizes[6];
};
static_assert(sizeof(ShaderStagesRecord) == 120);
constexpr int kStageRecordSlots = 6;

struct CombinersCreateRecord  // 8 bytes after the client record
{
    int32_t stageCount;
    uint8_t hasVertexColorOrLighting;
    uint8_t usesAddSpecular;
    uint8_t pad[2];
};
static_assert(sizeof(CombinersCreateRecord) == 8);

struct MaterialPropertiesHeader  // 8 bytes; then entryCount x 16 bytes, valueCount x 4 bytes
{
    int32_t entryCount;
    int32_t valueCount;
};
static_assert(sizeof(MaterialPropertiesHeader) == 8);

struct BatchBeginRecord  // 80 bytes, 8-aligned
{
    uint8_t channels[36];
    uint32_t channelMask;
    uint32_t stride;
    uint32_t pad;
    void* declaration;  // client record
    uint64_t vertexCount;
    uint64_t indexCount;
    int32_t topology;
    int32_t pad2;
};
static_assert(sizeof(BatchBeginRecord) == 80);

struct BatchMeshRecord  // 96 bytes, 8-aligned
{
    float matrix[16];
    const void* vertexData;  // the caller's memory, read by the worker later
    uint32_t firstVertex;
    uint32_t vertexCount;
    const uint16_t* indices;  // the caller's memory, read by the worker later
    uint32_t indexCount;
    uint32_t flags;
};
static_assert(sizeof(BatchMeshRecord) == 96);

struct BatchSpriteRecord  // 96 bytes, 8-aligned
{
    float matrix[16];
    const void* vertices;  // the caller's memory, read by the worker later
    uint32_t vertexCount;
    uint8_t hasMatrix;
    uint8_t pad[3];
    const uint16_t* indices;
    uint32_t indexCount;
    uint32_t flags;
};
static_assert(sizeof(BatchSpriteRecord) == 96);

struct SkinningRecord  // 56 bytes, 8-aligned
{
    void* sourceBuffer;  // client vertex buffer records
    uint32_t sourceStride;
    uint32_t pad;
    void* boneInfluences;
    void* poseBuffer;  // client pose buffer record
    void* destination;
    int32_t vertexCount;
    int32_t bonesPerVertex;
    int32_t channelMask;
    uint8_t flush;
    uint8_t pad2[3];
};
static_assert(sizeof(SkinningRecord) == 56);

struct DeviceDataRecord  // 32 bytes, 8-aligned; then the data when dataSize is not 0
{
    int64_t a;
    int32_t b;
    int32_t c;
    int32_t d;
    int32_t dataSize;
    int32_t e;
    int32_t pad;
};
static_assert(sizeof(DeviceDataRecord) == 32);

struct NativeTextureRecord  // 24 bytes, 8-aligned
{
    int64_t textureId;
    uint64_t nativeHandle;
    uint8_t flag;
    uint8_t pad[7];
};
static_assert(sizeof(NativeTextureRecord) == 24);

// ---- writer helpers
inline uint32_t WritePosition(CommandStreamBuffer& stream)
{
    return static_cast<uint32_t>(static_cast<uint8_t*>(stream.GetWriteDataPointer(0)) -
                                 static_cast<uint8_t*>(stream.GetBuffer()));
}
inline uint32_t ReadPosition(CommandStreamBuffer& stream)
{
    return static_cast<uint32_t>(static_cast<const uint8_t*>(stream.GetReadDataPointer(0)) -
                                 static_cast<const uint8_t*>(stream.GetBuffer()));
}
// Padding up to the alignment is its own reservation: a ring size is a
// multiple of 16, so the padding always fits before the end and the field
// after it is aligned whether or not it wraps.
inline void AlignWrite(CommandStreamBuffer& stream, uint32_t alignment)
{
    const uint32_t pad = (0u - WritePosition(stream)) & (alignment - 1);
    if (pad != 0)
        stream.GetWriteDataPointer(pad);
}
inline void AlignRead(CommandStreamBuffer& stream, uint32_t alignment)
{
    const uint32_t pad = (0u - ReadPosition(stream)) & (alignment - 1);
    if (pad != 0)
        stream.GetReadDataPointer(pad);
}
template <class T>
inline void Write(CommandStreamBuffer& stream, const T& value)
{
    stream.WriteValueType<T>(value);
}
template <class T>
inline void WriteAligned(CommandStreamBuffer& stream, const T& value)
{
    AlignWrite(stream, 8);
    stream.WriteValueType<T>(value);
}
template <class T>
inline T Read(CommandStreamBuffer& stream)
{
    return stream.ReadValueType<T>();
}
template <class T>
inline T ReadAligned(CommandStreamBuffer& stream)
{
    // The padding and the value in one reservation when both are known to
    // be there: the same bytes the two reservations would take.
    const uint32_t pad = (0u - stream.GetReadOffset()) & 7;
    if (const uint8_t* run = stream.TryGetReadRun(pad + sizeof(T)))
    {
        T value;
        std::memcpy(&value, run + pad, sizeof(T));
        return value;
    }
    AlignRead(stream, 8);
    return stream.ReadValueType<T>();
}
inline uint32_t RoundUp4(uint64_t size)
{
    return static_cast<uint32_t>((size + 3) & ~uint64_t(3));
}

// Which form variable-length data takes: both sides decide from the same
// values and their own stream's in-place limit (half a ring; none for a
// recording or its replay, which keep everything in place).
enum DataForm
{
    kDataByPointer,
    kDataStreamed,
    kDataInline,
};
inline DataForm ChooseDataForm(const CommandStreamBuffer& stream, uint64_t size, bool byPointer)
{
    if (byPointer)
        return kDataByPointer;
    return size > stream.GetInPlaceLimit() ? kDataStreamed : kDataInline;
}

// Writes the data after a payload by the data rule: inline data is an item
// of its own (the reader releases the payload before it), so it may take the
// whole in-place limit.
inline void WriteBufferData(CommandStreamBuffer& stream, const void* data, uint32_t size, bool byPointer)
{
    switch (ChooseDataForm(stream, size, byPointer))
    {
    case kDataByPointer: WriteAligned<const void*>(stream, data); break;
    case kDataStreamed: stream.WriteData(data, size, 4, kStreamPieceSize); break;
    case kDataInline:
        if (void* target = stream.GetWriteDataPointer(RoundUp4(size)))
        {
            if (size != 0)
                std::memcpy(target, data, size);
        }
        stream.SubmitWrites();
        break;
    }
}

// Commands with blocks of their own size (material properties, shader
// stages, draw ranges, names): the whole command stays in place while its
// bytes from the id on, padding counted as the largest it can be, fit the
// stream's in-place limit; otherwise each block is streamed. Writer and
// reader compute the bytes from the same counts of the payload.
inline bool CommandFitsInPlace(const CommandStreamBuffer& stream, uint64_t inPlaceBytes)
{
    return inPlaceBytes <= stream.GetInPlaceLimit();
}
inline uint64_t MaterialPropertiesBytes(uint64_t entryCount, uint64_t valueCount)
{
    return 4 + 8 + entryCount * 16 + valueCount * 4;
}
inline uint64_t ShaderStagesBytes(const int32_t (&sizes)[6])
{
    uint64_t bytes = 4 + 4 + 120;
    for (int32_t size : sizes)
        if (size > 0)
            bytes += RoundUp4(uint64_t(size));
    return bytes;
}
inline uint64_t DrawBuffersBytes(uint64_t streamCount, uint64_t rangeCount)
{
    return 4 + 4 + 64 + 4 + streamCount * 16 + rangeCount * 28;
}
inline uint64_t NameBytes(uint64_t nameBytes)
{
    return 4 + 4 + 16 + RoundUp4(nameBytes);
}
// One block of such a command: in place (padded to 4) or streamed.
inline void WriteBlock(CommandStreamBuffer& stream, const void* data, uint32_t size, bool inPlace)
{
    if (!inPlace)
    {
        stream.WriteData(data, size, 4, kStreamPieceSize);
        return;
    }
    if (void* target = stream.GetWriteDataPointer(RoundUp4(size)))
        if (size != 0)
            std::memcpy(target, data, size);
}
// The reader's side: the block in place, or copied into copy (size bytes);
// null when the stream ended first.
inline const void* ReadBlock(CommandStreamBuffer& stream, uint32_t size, bool inPlace, void* copy)
{
    if (!inPlace)
    {
        stream.ReadData(copy, size, 4, kStreamPieceSize);
        return copy;
    }
    return stream.GetReadDataPointer(RoundUp4(size));
}

// A name and its terminating zero, padded to 4; streamed when long.
inline void WriteName(CommandStreamBuffer& stream, uint32_t id, uint64_t object, const char* name)
{
    const uint32_t length = name != nullptr ? static_cast<uint32_t>(std::strlen(name)) : 0;
    Write<uint32_t>(stream, id);
    WriteAligned(stream, NameRecord{object, length + 1, 0});
    if (!CommandFitsInPlace(stream, NameBytes(length + 1)))
    {
        // The terminator is the writer's: the text is sent with it.
        stream.WriteData(name, length + 1, 4, kStreamPieceSize);
        return;
    }
    uint8_t* target = static_cast<uint8_t*>(stream.GetWriteDataPointer(RoundUp4(length + 1)));
    if (target == nullptr)
        return;
    std::memset(target, 0, RoundUp4(length + 1));
    if (length != 0)
        std::memcpy(target, name, length);
}
} // namespace gfxcmd
