#pragma once
#include <cstdint>

// A memory label names what an allocation is for, and so which allocator
// serves it: a signed 32-bit number. Labels 0-109 are built in (the constants
// below); 110 and up are custom labels served through the memory manager's
// custom table. A distinct type, so that a plain number is never taken for a
// label by mistake: convert with static_cast<MemLabelId>(n).

// X-list of the built-in labels in number order. The names are what the
// out-of-memory report prints.
#define ORVEX_BUILTIN_MEMORY_LABELS(X)                                                      \
    X(Default) X(Permanent) X(NewDelete) X(MallocFree) X(Thread) X(PVS) X(Manager)           \
    X(DynamicGeometry) X(VertexData) X(ImmediateGeometry) X(Geometry) X(BatchedGeometry)     \
    X(Particles) X(Texture) X(Shader) X(TextureCache) X(GfxDevice) X(GfxThread)              \
    X(Animation) X(Audio) X(AudioData) X(AudioProcessing) X(AudioTemp) X(FMOD)               \
    X(FMODStream) X(FMODSample) X(FMODExtraDSP) X(Font) X(Physics) X(Physics2D)              \
    X(Serialization) X(Input) X(IO) X(IO2) X(ThreadStack) X(JobScheduler) X(TextAsset)       \
    X(GarbageCollector) X(GLib) X(GLibImage) X(Mono) X(MonoCode) X(ScriptingNativeRuntime)   \
    X(BaseObject) X(Resource) X(Renderer) X(Transform) X(File) X(Network) X(WebCam)          \
    X(Profiler) X(MemoryProfiler) X(MemoryProfilerString) X(Culling) X(Skinning) X(Terrain)  \
    X(TerrainPhysics) X(Shadow) X(STL) X(String) X(StaticString) X(DynamicArray)             \
    X(UTF16String) X(Utility) X(Curl) X(PoolAlloc) X(AI) X(AssetServerCache) X(TypeTree)     \
    X(ScriptManager) X(Substance) X(Sprites) X(GI) X(Pelrin) X(ClusterRenderer)              \
    X(ClusterInput) X(GPUMemory) X(CloudService) X(VR) X(EditorGui) X(EditorUtility)         \
    X(VersionControl) X(UndoBuffer) X(Undo) X(AssetDatabase) X(StreamingManager)             \
    X(PreviewImage) X(AssetImporter) X(FBXImporter) X(EditorGi) X(Yaml) X(Unused91)          \
    X(CADImporter) X(OrvexConnect) X(TempAlloc) X(WebViewCallback) X(TempJobAlloc)           \
    X(TempOverflow) X(PS3VideoMemory) X(PS3RingBuffers) X(PS3RSXBuffers)                     \
    X(PS3DelayedRelease) X(PSP2GXMBuffers) X(PSP2GXMVertexData) X(PS4ShaderUcode)            \
    X(WinRTTLS) X(XboxOneGpuMemory) X(GIS) X(InvalidAlloc) X(SketchUp)

#define ORVEX_MEMORY_LABEL_ENUM(name) kMem##name,
enum MemLabelId : int32_t
{
    ORVEX_BUILTIN_MEMORY_LABELS(ORVEX_MEMORY_LABEL_ENUM)
    kMemLabelCount,               // 110: number of built-in labels
    kMemFirstCustomLabel = kMemLabelCount,
    kMemCustomLabelCount = 512,   // entries of the custom-label table
};
#undef ORVEX_MEMORY_LABEL_ENUM

static_assert(kMemManager == 6 && kMemTexture == 13 && kMemBaseObject == 43 && kMemProfiler == 50 &&
                  kMemDynamicArray == 61 && kMemPoolAlloc == 65 && kMemTempAlloc == 94 &&
                  kMemTempJobAlloc == 96 && kMemTempOverflow == 97 && kMemSketchUp == 109,
              "memory label numbers are part of the engine's stored and reported data");

// Allocation options.
enum AllocateOptions : uint32_t
{
    kAllocateOptionNone = 0,
    // A request that cannot be met returns null silently instead of producing
    // the out-of-memory report.
    kAllocateOptionReturnNullIfOutOfMemory = 1,
};

// Printed name of a label: the built-in name, or "Custom" from 110 up.
const char* GetMemoryLabelName(MemLabelId label);
