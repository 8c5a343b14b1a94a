#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Enlighten/EnlightenKit.h"
#include "Platform/Semaphore.h"

// The kit's update manager and its worker: the systems, probe sets and cube
// maps live on the worker, changed only by commands the main thread posts
// (run in posting order on the kit's own update thread once it runs, at once
// on the posting thread before). The command queue is a lock-free ring with
// one producer (the main thread) and one consumer (the update thread); a
// flush waits, holding no lock, for a marker the update thread signals.
namespace Geo
{
struct GeoGuid
{
    uint64_t first = 0;
    uint64_t second = 0;
    friend bool operator==(const GeoGuid& a, const GeoGuid& b) { return a.first == b.first && a.second == b.second; }
    friend bool operator<(const GeoGuid& a, const GeoGuid& b)
    {
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    }
};
}

namespace Enlighten
{
#pragma pack(push, 4)
// The albedo and emission a system's input lighting reads (28 bytes).
struct SystemAlbedoData
{
    void* reserved = nullptr;
    void* albedoTexture = nullptr;
    void* emissiveTexture = nullptr;
    float emissiveScale = 0.0f;
};
#pragma pack(pop)
static_assert(sizeof(SystemAlbedoData) == 28, "the kit's albedo record");

// The worker's solve settings (the kit refuses a record whose last scale is
// not above 0).
struct UpdateManagerWorkerProperties
{
    int32_t m_FirstSetting = 1;
    float m_IndirectOutputScale = 1.0f;
    float m_BounceScale = 0.9f;
    float m_FourthSetting = 0.75f;
    float m_TemporalCoherenceThreshold = 1.0f;
    float m_SixthSetting = 0.0625f;
    float m_SeventhSetting = 1.0f;
    bool m_Flags[6] = {false, false, true, true, true, false};
};


// The kit's light record (160 bytes). Its colour is the light's colour as
// it bounces (intensity applied).
struct InputLight
{
    int32_t type = -1;  // 0 spot, 1 point, 2 directional, -1 not convertible
    uint8_t enabled = 1;
    uint8_t pad0[11] = {};
    float position[4] = {};
    float direction[4] = {};
    uint8_t pad1[32] = {};
    float color[4] = {};
    int32_t reserved = 0;
    float range = 0.0f;
    float spotAngle = 0.0f;
    float innerSpotAngle = 0.0f;
    uint8_t pad2[24] = {};
    const float* falloffTable = nullptr;
    uint8_t pad3[16] = {};
};
static_assert(sizeof(InputLight) == 160 && offsetof(InputLight, color) == 80 && offsetof(InputLight, range) == 100 &&
                  offsetof(InputLight, falloffTable) == 136,
              "the kit's light record");

class BaseSystem
{
public:
    enum { kInputLightingChanged = 2 };
    explicit BaseSystem(const Geo::GeoGuid& guid) : m_Guid(guid) {}
    virtual ~BaseSystem() {}
    // Through the memory hook, as it was made.
    void Release();
    const Geo::GeoGuid& GetGuid() const { return m_Guid; }
    // A new environment marks the input lighting changed; the same one not.
    void SetEnvironmentGuid(Geo::GeoGuid guid);
    const Geo::GeoGuid& GetEnvironmentGuid() const { return m_Environment; }
    virtual void SetAlbedoData(SystemAlbedoData data);
    const SystemAlbedoData& GetAlbedoData() const { return m_Albedo; }
    uint32_t GetStateFlags() const { return m_StateFlags; }
    void ClearStateFlags() { m_StateFlags = 0; }
    // The albedo layout's size (from the system's core).
    void SetAlbedoSize(int32_t width, int32_t height)
    {
        m_AlbedoWidth = width;
        m_AlbedoHeight = height;
    }
    int32_t GetAlbedoWidth() const { return m_AlbedoWidth; }
    int32_t GetAlbedoHeight() const { return m_AlbedoHeight; }
    // Updates left: -1 always, 0 none until marked, n that many more.
    int32_t updateCounter = -1;

private:
    Geo::GeoGuid m_Guid;
    Geo::GeoGuid m_Environment;
    SystemAlbedoData m_Albedo;
    uint32_t m_StateFlags = 0;
    int32_t m_AlbedoWidth = 0;
    int32_t m_AlbedoHeight = 0;
};
// A system solved on the CPU: an update writes each output texel (RGBA
// floats, the albedo layout) as its albedo times the incoming light (the
// environment's mean plus the lights' colours), the stand-in's rule.
// What the kit's CPU-solved systems share.
class CpuSystemCommon : public BaseSystem
{
public:
    using BaseSystem::BaseSystem;
};

class CpuSystem : public CpuSystemCommon
{
public:
    using CpuSystemCommon::CpuSystemCommon;
    // Output 0 is the bounced light; output 1 its directional companion,
    // set up only for a system precomputed with direction; 2 to 4 the kit's
    // other kinds (unused by the stand-in).
    enum { kOutputCount = 5 };
    // Where output index goes: rows of GetOutputPitch bytes of RGBM texels
    // (range 5), the system's albedo layout. Null by default (the output is
    // only kept, below). The kit sets the outputs up on the main thread when
    // the system is added.
    virtual void SetUpOutput(int index) { (void)index; }
    virtual uint8_t* GetOutputPointer(int index) const { (void)index; return nullptr; }
    virtual int32_t GetOutputPitch(int index) const { (void)index; return 0; }
    virtual void SetOutputChanged(int index, bool changed)
    {
        if (index >= 0 && index < kOutputCount)
            m_OutputChanged[index].store(changed, std::memory_order_release);
    }
    bool IsOutputChanged(int index) const
    {
        return index >= 0 && index < kOutputCount && m_OutputChanged[index].load(std::memory_order_acquire);
    }
    // Around the writes of an update into the outputs (on a worker): an
    // output whose memory another thread reads (an atlas texture's pixels
    // being uploaded) is held for the writes.
    virtual void BeginOutputWrite() {}
    virtual void EndOutputWrite() {}
    // After an update of the system (on a worker).
    virtual void CommitOutput() {}
    void SetDirectional(bool directional) { m_Directional = directional; }
    bool IsDirectional() const { return m_Directional; }
    // The update's output (on a worker): kept, and written to every output
    // set up, each then marked changed and committed.
    virtual void WriteOutput(const float* texels, int32_t width, int32_t height);
    const std::vector<float>& GetOutput() const { return m_Output; }

private:
    std::vector<float> m_Output;
    std::atomic<bool> m_OutputChanged[kOutputCount] = {};
    bool m_Directional = false;
};

class BaseProbeSet
{
public:
    // output: where the probes' records go (probeCount of them, the
    // caller's, outliving the set); null keeps them in the set.
    BaseProbeSet(const Geo::GeoGuid& guid, int32_t probeCount = 0, float* output = nullptr)
        : m_Guid(guid), m_ProbeCount(probeCount > 0 ? probeCount : 0)
    {
        if (output == nullptr)
            m_Own.assign(size_t(m_ProbeCount) * kFloatsPerProbe, 0.0f);
        m_Records = output != nullptr ? output : m_Own.data();
    }
    virtual ~BaseProbeSet() {}
    // Through the memory hook, as it was made.
    void Release();
    // 12 floats a probe (first order, red, green, blue); an update writes the
    // incoming light into the constant terms.
    enum { kFloatsPerProbe = 12 };
    int32_t GetProbeCount() const { return m_ProbeCount; }
    const float* GetOutput() const { return m_Records; }
    float* GetOutputForUpdate() { return m_Records; }
    int32_t updateCounter = -1;
    const Geo::GeoGuid& GetGuid() const { return m_Guid; }
    void SetEnvironmentGuid(Geo::GeoGuid guid) { m_Environment = guid; }
    const Geo::GeoGuid& GetEnvironmentGuid() const { return m_Environment; }

private:
    Geo::GeoGuid m_Guid;
    Geo::GeoGuid m_Environment;
    int32_t m_ProbeCount;
    std::vector<float> m_Own;
    float* m_Records;
};

// A reflection cube map solved on the worker into its GPU texture's faces
// (RGBA8, top level), then marked; the main thread's next update call
// uploads a marked one. The texture is the cube map's (released with it).
class BaseCubeMap
{
public:
    BaseCubeMap(const Geo::GeoGuid& guid, int32_t resolution, IGpuTexture* texture)
        : m_Guid(guid), m_Resolution(resolution), m_Texture(texture)
    {
    }
    virtual ~BaseCubeMap()
    {
        if (m_Texture != nullptr)
            m_Texture->Release();
    }
    const Geo::GeoGuid& GetGuid() const { return m_Guid; }
    void SetEnvironmentGuid(Geo::GeoGuid guid) { m_Environment = guid; }
    const Geo::GeoGuid& GetEnvironmentGuid() const { return m_Environment; }
    int32_t GetResolution() const { return m_Resolution; }
    IGpuTexture* GetGpuTexture() const { return m_Texture; }
    // The worker's solve: every texel of the six faces the light.
    void Solve(const float incoming[3]);
    // The main thread: uploads when a solve marked it since the last call.
    bool UploadIfSolved();

private:
    Geo::GeoGuid m_Guid;
    Geo::GeoGuid m_Environment;
    int32_t m_Resolution;
    IGpuTexture* m_Texture;
    std::atomic<bool> m_Solved{false};
};

class MultithreadCpuWorker;

// A command run on the worker: Execute, then the in-place destructor.
class Command
{
public:
    virtual ~Command() {}
    virtual void Execute(MultithreadCpuWorker& worker) = 0;
};

// Sets one parameter of the worker's object of that GUID (nothing when it
// holds none).
template<class TObject, class TParam>
class SetParameterCommand : public Command
{
public:
    typedef void (TObject::*Operation)(TParam);
    SetParameterCommand(const Geo::GeoGuid& guid, Operation operation, const TParam& value)
        : m_Guid(guid), m_Value(value), m_Operation(operation)
    {
    }
    void Execute(MultithreadCpuWorker& worker) override;

private:
    Geo::GeoGuid m_Guid;
    TParam m_Value;
    Operation m_Operation;
};

class MultithreadCpuWorker
{
public:
    enum { kSlotSize = 256, kSlotCount = 1024 };
    MultithreadCpuWorker();
    ~MultithreadCpuWorker();

    bool IsUpdateThreadRunning() const { return m_Running.load(std::memory_order_acquire); }
    // Room for one command (spins while the ring is full), then Commit and
    // the wake-up event. Main thread only.
    void* ReserveCommand(size_t size);
    void CommitCommand();
    void SetWakeEvent() { m_Wake.Signal(); }
    // Runs every committed command (the update thread, or the caller when
    // it does not run).
    void ExecuteCommands();

    // The objects by GUID (sorted, binary search); null when absent.
    template<class T>
    T* Find(const Geo::GeoGuid& guid) const;
    // The worker's side of adding and removing (run by commands).
    void InsertSystem(BaseSystem* system);
    void InsertProbeSet(BaseProbeSet* probeSet);
    void InsertCubeMap(BaseCubeMap* cubeMap);
    void EraseSystem(const Geo::GeoGuid& guid);
    void EraseProbeSet(const Geo::GeoGuid& guid);
    void EraseCubeMap(const Geo::GeoGuid& guid);
    void StoreLight(const Geo::GeoGuid& guid, const InputLight& light);
    void EraseLight(const Geo::GeoGuid& guid);
    // The environment cube (6 x resolution^2 RGBA floats), copied.
    void StoreEnvironment(const Geo::GeoGuid& guid, int32_t resolution, const float* cube);
    // One update: the incoming light from the environment and the lights,
    // then the systems' and probe sets' outputs, as three phases through the
    // group (or here without one). On the update thread once it runs.
    void RunUpdate();
    uint64_t GetUpdateCount() const { return m_Updates.load(std::memory_order_acquire); }
    bool HasSystem(const Geo::GeoGuid& guid) const;
    bool HasProbeSet(const Geo::GeoGuid& guid) const;
    // The worker's side of the counters: every object's counter, or every
    // object at 0 back to one more update.
    void StoreUpdateCounters(int32_t counter);
    void MarkEverything();
    void StoreWorkerProperties(const UpdateManagerWorkerProperties& properties) { m_WorkerProperties = properties; }
    const UpdateManagerWorkerProperties& GetWorkerProperties() const { return m_WorkerProperties; }

    // The group (if any) is started on the update thread and stopped when it
    // ends.
    void StartUpdateThread(IThreadGroup* group = nullptr);
    void StopUpdateThread();
    // Every command posted before it has run when it returns.
    void Flush();

private:
    template<class T>
    static T* FindIn(const std::vector<std::pair<Geo::GeoGuid, T*>>& list, const Geo::GeoGuid& guid);
    static void* ThreadMain(void* worker);

    std::vector<std::pair<Geo::GeoGuid, BaseSystem*>> m_Systems;
    std::vector<std::pair<Geo::GeoGuid, BaseProbeSet*>> m_ProbeSets;
    std::vector<std::pair<Geo::GeoGuid, BaseCubeMap*>> m_CubeMaps;
    std::vector<std::pair<Geo::GeoGuid, InputLight>> m_Lights;
    std::vector<float> m_Environment;
    float m_Incoming[3] = {};
    std::atomic<uint64_t> m_Updates{0};
    UpdateManagerWorkerProperties m_WorkerProperties;
    alignas(16) unsigned char m_Ring[kSlotCount][kSlotSize];
    std::atomic<uint64_t> m_Head{0};  // next slot the consumer reads
    std::atomic<uint64_t> m_Tail{0};  // committed slots
    uint64_t m_Reserved = 0;          // the producer's reserved slot
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_Quit{false};
    Semaphore m_Wake;
    Semaphore m_Flushed;
    void* m_Thread = nullptr;  // the kit's own thread (a pthread)
    IThreadGroup* m_Group = nullptr;
};

template<class T>
T* MultithreadCpuWorker::FindIn(const std::vector<std::pair<Geo::GeoGuid, T*>>& list, const Geo::GeoGuid& guid)
{
    size_t lo = 0, hi = list.size();
    while (lo < hi)
    {
        const size_t mid = (lo + hi) / 2;
        if (list[mid].first < guid)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < list.size() && list[lo].first == guid ? list[lo].second : nullptr;
}

template<>
inline BaseSystem* MultithreadCpuWorker::Find<BaseSystem>(const Geo::GeoGuid& guid) const
{
    return FindIn(m_Systems, guid);
}
template<>
inline BaseProbeSet* MultithreadCpuWorker::Find<BaseProbeSet>(const Geo::GeoGuid& guid) const
{
    return FindIn(m_ProbeSets, guid);
}
template<>
inline BaseCubeMap* MultithreadCpuWorker::Find<BaseCubeMap>(const Geo::GeoGuid& guid) const
{
    return FindIn(m_CubeMaps, guid);
}

inline bool MultithreadCpuWorker::HasSystem(const Geo::GeoGuid& guid) const
{
    return Find<BaseSystem>(guid) != nullptr;
}
inline bool MultithreadCpuWorker::HasProbeSet(const Geo::GeoGuid& guid) const
{
    return Find<BaseProbeSet>(guid) != nullptr;
}

template<class TObject, class TParam>
void SetParameterCommand<TObject, TParam>::Execute(MultithreadCpuWorker& worker)
{
    if (TObject* object = worker.Find<TObject>(m_Guid))
        (object->*m_Operation)(m_Value);
}

// The posting rule: queued and the worker woken while its update thread
// runs, else executed at once on the calling thread. The caller's command may
// go as soon as this returns.
template<class TCommand>
void PostCommand(MultithreadCpuWorker& worker, const TCommand& command)
{
    static_assert(sizeof(TCommand) <= MultithreadCpuWorker::kSlotSize, "a command fits a queue slot");
    static_assert(std::is_base_of_v<Command, TCommand>, "a kit command");
    if (!worker.IsUpdateThreadRunning())
    {
        TCommand copy(command);
        copy.Execute(worker);
        return;
    }
    new (worker.ReserveCommand(sizeof(TCommand))) TCommand(command);
    worker.CommitCommand();
    worker.SetWakeEvent();
}

// What a system core's or probe-set core's header holds past its first
// words: the object's GUID (bytes 8 to 23), the environment resolution it
// was precomputed for (bytes 24 to 27) and, for a system, its output flags
// (bytes 28 to 31, bit 0: directional output); zero when the header is
// shorter.
Geo::GeoGuid GetCoreGuid(const ContainerObject* core);
int32_t GetCoreEnvironmentResolution(const ContainerObject* core);
bool IsCoreDirectional(const RadSystemCore* core);

// What an update manager is made with (96 bytes, copied whole).
struct UpdateManagerProperties
{
    IGpuTextureAllocator* m_GpuTextureAllocator = nullptr;
    void* m_Reserved0 = nullptr;
    int32_t m_IrradianceOutputFormat = 0;
    int32_t m_CubemapOutputFormat = 0;
    int32_t m_OutputFormatByteOrder = 0;
    int32_t m_SolveType = 0;
    int32_t m_DynamicObjectOutputFormat = 0;
    int32_t m_DynamicObjectOutputVariant = 0;
    int32_t m_FixedInputLightingWorkspaceSize = 0;
    void* m_StatsProfile = nullptr;
    IThreadGroup* m_ThreadGroup = nullptr;
    ILimiter* m_Limiter = nullptr;
    void* m_ThreadCreationCommand = nullptr;
    int64_t m_WorkerThreadAffinity = -1;
    int32_t m_Reserved1 = 0;
    bool m_EntireProbeSetSolver = false;
};
static_assert(sizeof(UpdateManagerProperties) == 96, "the kit's properties record");
static_assert(offsetof(UpdateManagerProperties, m_StatsProfile) == 48 &&
                  offsetof(UpdateManagerProperties, m_ThreadGroup) == 56 &&
                  offsetof(UpdateManagerProperties, m_WorkerThreadAffinity) == 80 &&
                  offsetof(UpdateManagerProperties, m_EntireProbeSetSolver) == 92,
              "the kit's properties layout");

// A kit object made through the memory hook, and its end.
template<class T, class... Args>
T* NewKitObject(Args&&... args)
{
    void* memory = Geo::GeoAlignedMalloc(sizeof(T), alignof(T) > 16 ? alignof(T) : 16);
    return memory != nullptr ? new (memory) T(std::forward<Args>(args)...) : nullptr;
}
template<class T>
void DeleteKitObject(T* object)
{
    if (object == nullptr)
        return;
    object->~T();
    Geo::GeoAlignedFree(object);
}

// The update manager: its worker, the objects it creates, and the system
// factory a derived manager replaces. Made through the memory hook; it owns
// the properties' thread group (released with it), which its update thread
// starts and stops.
class MultithreadCpuUpdateManager : public Geo::IGeoReleasable
{
public:
    static MultithreadCpuUpdateManager* Create(const UpdateManagerProperties& properties);
    explicit MultithreadCpuUpdateManager(const UpdateManagerProperties& properties);
    // The destructor chain, then the hook's memory.
    void Release() override;
    const UpdateManagerProperties& GetProperties() const { return m_Properties; }
    MultithreadCpuWorker& GetWorker() { return m_Worker; }
    // The kit's system factory (a plain CPU system here).
    virtual BaseSystem* CreateSystem(const Geo::GeoGuid& guid);
    // A system made by the factory from its precomputed core (its GUID and
    // albedo size); null without a core whose albedo size is valid. The
    // workspace and visibility stay the caller's. Owned by the caller until
    // AddSystem takes it (else its Release).
    BaseSystem* AllocateSystem(const RadSystemCore* core, const InputWorkspace* inputWorkspace,
                               const void* visibility, int32_t flags);
    // A probe set of the core's GUID and probe count writing its records
    // into output (null: its own); null without a core or for another
    // output kind than first order.
    enum { kProbeOutputFirstOrder = 4 };
    BaseProbeSet* AllocateProbeSet(const RadProbeSetCore* core, const void* unused0, const void* unused1,
                                   int32_t outputKind, float* output);
    // The kit takes an allocated object (replacing one of its GUID); false
    // for null.
    bool AddSystem(BaseSystem* system);
    bool AddProbeSet(BaseProbeSet* probeSet);
    // Adds through the worker (a command once its thread runs); false when
    // the factory gives nothing. For objects without precomputed data.
    bool AddSystem(const Geo::GeoGuid& guid, int32_t albedoWidth = 0, int32_t albedoHeight = 0);
    bool AddProbeSet(const Geo::GeoGuid& guid, int32_t probeCount = 0);
    void RemoveSystem(const Geo::GeoGuid& guid);
    void RemoveProbeSet(const Geo::GeoGuid& guid);
    // Whether the kit holds one under the GUID, by what the main thread has
    // added and removed (the worker's own lists are its thread's).
    bool HasSystem(const Geo::GeoGuid& guid) const;
    bool HasProbeSet(const Geo::GeoGuid& guid) const;
    void SetLight(const Geo::GeoGuid& guid, const InputLight& light);
    void RemoveLight(const Geo::GeoGuid& guid);
    void SetEnvironment(const Geo::GeoGuid& guid, int32_t resolution, const float* cube);
    // A cube map of the resolution with a texture from the properties'
    // allocator (texture format 3 for output format 6); false without a
    // texture or when its updater is not of that format ("SetGpuTexture:
    // incompatible cube map texture format", the texture released).
    bool AddCubeMap(const Geo::GeoGuid& guid, int32_t resolution);
    // False (and nothing changed) when the last scale is not above 0.
    bool SetWorkerProperties(const UpdateManagerWorkerProperties& properties);
    void SetUpdateCounters(int32_t counter);
    void MarkEverythingForUpdate();
    // Everything that uses the environment updates again.
    void EnvironmentChanged(const Geo::GeoGuid& environment);
    // Before release: the update thread ends and every command has run.
    void ShutdownStep();
    // After a batch of removals: the worker has let go of them.
    void CleanupStep() { m_Worker.Flush(); }
    void RemoveCubeMap(const Geo::GeoGuid& guid);
    // Uploads the cube maps the last updates solved, then one update on the
    // worker (queued while its update thread runs).
    void Update();
    void StartUpdateThread() { m_Worker.StartUpdateThread(m_Properties.m_ThreadGroup); }
    void FlushCommands() { m_Worker.Flush(); }
    // Through Release (DeleteKitObject).
    ~MultithreadCpuUpdateManager() override;

private:
    UpdateManagerProperties m_Properties;
    MultithreadCpuWorker m_Worker;
    // The main thread's own list of the cube maps it added (the worker's is
    // the worker's); an entry goes before the worker deletes the object.
    std::vector<BaseCubeMap*> m_CubeMapsForUpload;
    // The GUIDs added and not removed, sorted (main thread).
    std::vector<Geo::GeoGuid> m_HeldSystems;
    std::vector<Geo::GeoGuid> m_HeldProbeSets;
};
}
