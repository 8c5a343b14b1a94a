#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Platform/Semaphore.h"
#include "Platform/Substance/SubstanceKit.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Threads/Thread.h"

class ProceduralMaterial;
class ProceduralTexture;
class SubstanceArchive;
class Texture2D;

// One value of a procedural input: four scalars and a texture.
struct SubstanceValue
{
    float scalar[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    PPtr<Texture2D> texture;
};

// The outputs of one generation by texture, iterated in address order as a
// tree map of them would be. The few outputs a material has live inside the
// map (so inside the request); more move to the heap.
class SubstanceOutputMap
{
public:
    typedef std::pair<ProceduralTexture*, SubstanceOutputImage> value_type;
    typedef value_type* iterator;
    typedef const value_type* const_iterator;

    // The texture's entry, made zeroed when it has none.
    SubstanceOutputImage& operator[](ProceduralTexture* texture);
    // 1 when the texture had an entry.
    size_t erase(ProceduralTexture* texture);
    iterator find(ProceduralTexture* texture);
    size_t count(ProceduralTexture* texture) const;
    void clear();
    size_t size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    iterator begin() { return Data(); }
    iterator end() { return Data() + m_Size; }
    const_iterator begin() const { return Data(); }
    const_iterator end() const { return Data() + m_Size; }

private:
    static constexpr uint32_t kInline = 8;
    value_type* Data() { return m_OnHeap ? m_Heap.data() : m_Inline; }
    const value_type* Data() const { return m_OnHeap ? m_Heap.data() : m_Inline; }
    // The first entry whose texture is not below the given one.
    value_type* LowerBound(ProceduralTexture* texture);

    // The size and the heap vector first: a request's size, first entry and
    // input map share its first two cache lines.
    uint32_t m_Size = 0;
    bool m_OnHeap = false;
    std::vector<value_type> m_Heap;  // every entry once more than kInline were held
    value_type m_Inline[kInline];
};

// One material's pending or finished generation: deferred input values
// (applied just before computing, in name order) and the outputs the kit
// delivered (filled on the worker, uploaded on the main thread). Freed
// requests are kept for reuse by the thread that freed them (a bounded
// cache each), so that integrating finished requests touches no heap.
struct GenerationRequest
{
    explicit GenerationRequest(ProceduralMaterial* m) : material(m) {}
    static void* operator new(size_t size);
    static void operator delete(void* block, size_t size);
    ProceduralMaterial* material;
    std::map<std::string, SubstanceValue> inputs;
    SubstanceOutputMap outputs;
};

// The procedural-material system: the worker "OrvexSubstanceThread" that
// links materials and computes their outputs through the kit, the queues
// between it and the rest of the engine, and the main-thread step that
// uploads finished outputs. Created and destroyed by SubstanceArchive's class
// callbacks (RegisterSubstanceClasses).
//
// Lock order, never taken backwards: the animated-list lock, the link lock,
// the link-queue lock; then the pending-input lock, the generation-queue
// lock, the current-request lock, the finished-list lock (taken inside the
// current-request lock only at the worker's hand-off of a computed request;
// otherwise alone). The budget lock is never held with another lock of the
// system (kit calls run under the budget lock). The procedural input lock of ProceduralMaterial may be taken
// on the main thread around the queue locks and inside them (both nestings,
// main thread only); the worker takes it holding no lock of the system. A
// caller holding the object-registry lock releases it around the release
// operations, which wait for the worker.
//
// The loader (below this library) sees the system through this header only:
// the load counter is a field and its two steps go through pointers the
// constructor sets, so nothing of the library is linked for them (no
// virtual either: a sanitized call would need the class's type information).
class SubstanceSystem
{
public:
    SubstanceSystem();
    ~SubstanceSystem();
    SubstanceSystem(const SubstanceSystem&) = delete;
    SubstanceSystem& operator=(const SubstanceSystem&) = delete;

    // Incremented by a load operation when it starts performing (loading
    // thread); copied by every material at construction.
    std::atomic<int> m_LoadCounter{0};

    // Main thread, once per frame.
    void Update(bool stopping) { m_UpdateStep(this, stopping); }
    // No material of the current load counter waits for linking, generation
    // or upload.
    bool IsCurrentLoadDone() { return m_LoadDoneStep(this); }
    void WaitForAll();

    void QueueForGeneration(ProceduralMaterial* material);
    void QueueForLinking(ProceduralMaterial* material);
    void SetInputAsync(ProceduralMaterial* material, const std::string& name, const SubstanceValue& value);
    void RegisterAnimated(ProceduralMaterial* material);
    // Each returns only when the worker computes none of the materials.
    void ReleaseMaterial(ProceduralMaterial* material);
    void ReleaseTextureMaterial(ProceduralTexture* texture);
    void ReleaseArchive(SubstanceArchive* archive);

    // Worker side.
    void ApplyMemoryBudget(ProceduralMaterial* material, bool raised, bool step);
    void RaiseBudget();
    // Outputs read with no request to carry them are freed.
    void SetCurrentOutputs(const SubstanceOutputMap& outputs);
    void AddInputImageHolder(SubstanceHandle* handle, ProceduralMaterial* material);
    void ReleaseInputImages(SubstanceHandle* handle);

    SubstanceContext* GetContext() const { return m_Context; }
    // The output table of the request being computed: linked output UID to
    // texture (worker).
    std::map<uint32_t, ProceduralTexture*>& GetOutputTable() { return m_OutputTable; }
    // The material of the current request, or null (worker).
    ProceduralMaterial* GetCurrentMaterial() const;
    ProceduralMaterial* GetBudgetOwner();

    // Kit callbacks (on the thread that runs the kit).
    static void* OnMalloc(size_t size, size_t alignment);
    static void OnFreeMemory(void* memory);
    static void OnInputImageRequest(SubstanceHandle* handle, size_t jobUserData, unsigned inputIndex,
                                    void* pushedValue, SubstanceTextureInputDesc* descriptor);
    static void OnInputImageDone(SubstanceHandle* handle, size_t jobUserData, unsigned inputIndex,
                                 void* pushedValue, SubstanceTextureInputDesc* descriptor);
    static void OnBudgetStep(SubstanceHandle* handle);
    static void OnOutputReady(SubstanceHandle* handle, unsigned outputIndex, size_t jobUserData);

    // Test views of the queues (each read under its lock).
    size_t GetLinkQueueSize();
    size_t GetGenerationQueueSize();
    size_t GetFinishedCount();
    // True while no wake is outstanding: the worker runs no steps until the
    // next request wakes it (after a wake it runs its steps, then clears this).
    bool IsWorkerAsleep() const { return m_WakeFlag.load() == 0; }
    size_t GetPendingInputCount();
    size_t GetAnimatedCount();
    bool HasCurrentRequest() const { return m_Current.load() != nullptr; }
    bool IsWorkerRunning() const { return m_Thread.IsRunning(); }

    // A finished request as the worker leaves it (benchmarks of the upload
    // step; the system owns it from here).
    void AddFinishedRequest(GenerationRequest* request);

    // The worker's step, run up to 40 times per wake (public for tests that
    // drive the system without waking the worker).
    void ProcessNext();
    void LinkWaiting();

private:
    void UpdateStep(bool stopping);
    bool LoadDoneStep();
    static void* WorkerMain(void* system);

    void (*m_UpdateStep)(SubstanceSystem* system, bool stopping);
    bool (*m_LoadDoneStep)(SubstanceSystem* system);
    void DestroyRequest(GenerationRequest* request);
    static void FreeOutputs(GenerationRequest& request);
    bool QueueHolds(ProceduralMaterial* material);

    SubstanceContext* m_Context = nullptr;
    std::map<uint32_t, ProceduralTexture*> m_OutputTable;
    std::list<GenerationRequest*> m_PendingInputs;
    std::list<GenerationRequest*> m_Queue;
    // A vector: a finished request costs no list node (the upload step takes
    // them from the front in one piece).
    std::vector<GenerationRequest*> m_Finished;
    // The requests one upload step took from the finished list (main thread;
    // empty between steps).
    std::vector<GenerationRequest*> m_Integrating;
    std::vector<ProceduralMaterial*> m_LinkQueue;
    // The sizes the wake test and the link step read without locks.
    std::atomic<size_t> m_PendingSize{0};
    std::atomic<size_t> m_QueueSize{0};
    std::atomic<size_t> m_FinishedSize{0};
    std::atomic<size_t> m_LinkQueueSize{0};
    Thread m_Thread;
    RecursiveMutex m_QueueLock;
    RecursiveMutex m_FinishedLock;
    RecursiveMutex m_CurrentLock;
    RecursiveMutex m_LinkQueueLock;
    RecursiveMutex m_PendingLock;
    std::atomic<GenerationRequest*> m_Current{nullptr};  // written under the current-request lock
    ProceduralMaterial* m_BudgetOwner = nullptr;
    RecursiveMutex m_BudgetLock;
    std::vector<ProceduralMaterial*> m_Animated;
    RecursiveMutex m_LinkLock;
    RecursiveMutex m_AnimatedLock;
    std::atomic<bool> m_Waiting{false};
    Semaphore m_Wake;
    std::atomic<int> m_WakeFlag{0};
    std::map<SubstanceHandle*, std::set<ProceduralMaterial*>> m_InputImageHolders;  // worker
};

namespace substance_detail
{
inline std::atomic<SubstanceSystem*> g_SubstanceSystem{nullptr};
}

// The system, or null before the class-initialisation callback and after the
// cleanup callback. Any thread.
inline SubstanceSystem* GetSubstanceSystem()
{
    return substance_detail::g_SubstanceSystem.load(std::memory_order_acquire);
}
