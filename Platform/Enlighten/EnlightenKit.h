#pragma once
#include <cstddef>
#include <cstdint>

// Our stand-in for the real-time global-illumination kit: the parts the
// engine calls and implements (its memory hook, its stream interface and its
// precomputed-data readers). The kit's objects and their block contents are
// our own; the container layout below is what the engine's data files hold.
namespace Geo
{
// Not copyable, as the kit's objects are not.
class NonCopyable
{
protected:
    NonCopyable() = default;
    ~NonCopyable() = default;

public:
    NonCopyable(const NonCopyable&) = delete;
    NonCopyable& operator=(const NonCopyable&) = delete;
};

// An object the kit releases through Release (slot 0) rather than deletes.
class IGeoReleasable
{
public:
    virtual void Release() = 0;

protected:
    virtual ~IGeoReleasable() {}
};

// The kit's allocation hook: every kit object and block comes from it.
class IGeoMemoryAllocator
{
public:
    virtual ~IGeoMemoryAllocator() {}
    virtual void* AllocateAligned(size_t size, size_t alignment) = 0;
    virtual void FreeAligned(void* block) = 0;
};
// The default hook: aligned malloc and free.
class AnsiAllocator : public IGeoMemoryAllocator
{
public:
    void* AllocateAligned(size_t size, size_t alignment) override;
    void FreeAligned(void* block) override;
};
// The hook the kit uses from now on (null: AnsiAllocator's).
void SetMemoryAllocator(IGeoMemoryAllocator* allocator);
IGeoMemoryAllocator& GetMemoryAllocator();
// Through the hook; null for a size of 0 or when the hook refuses.
void* GeoAlignedMalloc(size_t size, size_t alignment = 16);
void GeoAlignedFree(void* block);

// A source or sink of bytes the kit's readers pull from. Slot order:
// destructor, Write, Read, GetPosition, SetPosition, GetSecondFlag, IsOk;
// BytesLeft is our own addition for the readers' size checks.
class IGeoStream
{
public:
    virtual ~IGeoStream() {}
    // Elements of size bytes; the number written or read.
    virtual size_t Write(const void* source, size_t size, size_t count) = 0;
    virtual size_t Read(void* destination, size_t size, size_t count) = 0;
    virtual uint64_t GetPosition() const = 0;
    virtual bool SetPosition(uint64_t position) = 0;
    virtual bool GetSecondFlag() const = 0;
    virtual bool IsOk() const = 0;
    // Bytes between the position and the end of the data (the largest value
    // when not known).
    virtual uint64_t BytesLeft() const { return UINT64_MAX; }
};
}

namespace Enlighten
{
// Where the kit writes a solved cube map: six faces of rows GetRowPitch
// bytes apart, uploaded on the main thread after a solve marked it. The
// notifications run on the kit's workers.
class IGpuTextureUpdater : public Geo::IGeoReleasable
{
public:
    virtual void* GetFaceData(int face) = 0;
    virtual int32_t GetRowPitch() const = 0;
    virtual int32_t GetSlicePitch() const = 0;
    virtual int32_t GetMipCount() const = 0;
    virtual void Upload() = 0;
    virtual void OnSolveQueued() {}
    virtual void BeginUpdate() {}
    virtual void OnSolveSkipped() {}
    // Whether the texture was made for the kit's format code (a texture
    // handed over with another is refused).
    virtual bool IsFormat(int32_t formatCode) const = 0;
};
class IGpuTexture : public Geo::IGeoReleasable
{
public:
    virtual IGpuTextureUpdater* GetUpdater() = 0;
};
// What the kit asks for its output textures; it owns what it gets and
// releases it through Release.
class IGpuTextureAllocator : public Geo::NonCopyable
{
public:
    virtual ~IGpuTextureAllocator() {}
    virtual IGpuTexture* CreateVolumeTexture(int32_t width, int32_t height, int32_t depth, int32_t formatCode) = 0;
    // The plain CPU systems' 2D output.
    virtual IGpuTexture* CreateSystemTexture(int32_t width, int32_t height, int32_t formatCode) = 0;
    virtual IGpuTexture* CreateCubeMapTexture(int32_t resolution, int32_t formatCode) = 0;
    virtual IGpuTexture* CreateProbeVolumeTexture(int32_t width, int32_t height, int32_t depth,
                                                  int32_t formatCode) = 0;
};

// Stops a phase early when its query has bit 0 set.
class ILimiter
{
public:
    virtual ~ILimiter() {}
    virtual uint32_t Query() = 0;
};

// One thread's share of a parallel phase (24 bytes, consecutive per thread).
struct ThreadGroupTask
{
    void* worker;
    ILimiter* limiter;
    int32_t threadIndex;
};
static_assert(sizeof(ThreadGroupTask) == 24, "the kit's task record");

// The work list of a phase, shared by the threads: items taken in turn.
struct PhaseWorkList
{
    void (*work)(void* context, int32_t item, int32_t threadIndex) = nullptr;
    void* context = nullptr;
    int32_t itemCount = 0;
    int32_t nextItem = 0;  // taken atomically
};
// The kit's per-thread task step: the next item of worker's list (a
// PhaseWorkList) done with that thread's index; 1 while work may remain.
int32_t ExecuteTaskStep(void* worker, int32_t threadIndex);
// The loop every thread group runs a task record with.
void RunThreadGroupTask(const ThreadGroupTask& task);

// Runs each parallel phase of the kit's update on its threads.
class IThreadGroup : public Geo::IGeoReleasable
{
public:
    virtual void StartThreads() = 0;
    virtual void StopThreads() = 0;
    virtual int32_t GetNumThreads() const = 0;
    // One task record per thread (GetNumThreads of them); returns when all
    // are done. The phase name is a label only.
    virtual void ExecuteTasks(const ThreadGroupTask* tasks, const wchar_t* phaseName) = 0;
};

// The signature every precomputed-data container starts with.
constexpr uint32_t kContainerSignature = 0xAD105174u;

// One data block of a container: two tags and the bytes (16-byte aligned
// from the memory hook; null for a length below 1).
struct DataBlock
{
    uint16_t tagA = 0;
    uint16_t tagB = 0;
    int32_t length = 0;
    void* data = nullptr;
};

// A precomputed object read from a container: its header bytes and its
// blocks (the first, then the optional ones by flag bit; blocks not kept
// stay empty). Freed with FreeContainerObject.
struct ContainerObject : Geo::NonCopyable
{
    enum { kMaxHeader = 128, kMaxBlocks = 6 };
    uint32_t version = 0;
    uint32_t headerSize = 0;
    uint8_t header[kMaxHeader] = {};
    int blockCount = 0;
    DataBlock blocks[kMaxBlocks];
};
struct InputWorkspace : ContainerObject {};
struct RadSystemCore : ContainerObject {};
struct TextureAlbedoWorkspaceMaterialData : ContainerObject {};
struct RadProbeSetCore : ContainerObject {};
struct RadCubeMapCore : ContainerObject {};

// Readers over a stream, each a new object or null (a wrong signature or
// version, a block longer than the stream holds, a short read, a stream
// error after the last block). flags picks the optional blocks kept.
InputWorkspace* ReadInputWorkspace(Geo::IGeoStream& stream, uint32_t flags);
RadSystemCore* ReadRadSystemCore(Geo::IGeoStream& stream, uint32_t flags);
TextureAlbedoWorkspaceMaterialData* ReadTextureAlbedoWorkspace(Geo::IGeoStream& stream, uint32_t flags);
RadProbeSetCore* ReadRadProbeSetCore(Geo::IGeoStream& stream, uint32_t flags);
// Length-prefixed bytes (16-byte aligned from the hook); null on failure.
void* ReadVisibilityData(Geo::IGeoStream& stream, int32_t* outLength = nullptr);
void FreeContainerObject(ContainerObject* object);

// The albedo texture size of a system: the first two 32-bit words of its
// core's header (false without a core, or with sides below 1 or above
// kMaxAlbedoSide: the header comes from a file).
constexpr int32_t kMaxAlbedoSide = 1024;
bool GetTextureAlbedoSize(const RadSystemCore* core, int32_t& width, int32_t& height);
// The probes of a probe set: its core's first header word, 0 to
// kMaxProbesPerSet (the header comes from a file).
constexpr int32_t kMaxProbesPerSet = 65536;
int32_t GetProbeSetProbeCount(const RadProbeSetCore* core);
}
