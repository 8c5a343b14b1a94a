/*
 * Runs procedural texture generation on a worker thread and brings the results back through
 * UpdateStep. A material waits in the link queue, is linked in a batch by LinkWaiting, gets a
 * GenerationRequest in m_Queue, becomes m_Current while ProcessNext computes it, and lands on
 * m_Finished until its pixels are uploaded. Input changes join a queued request or wait in
 * m_PendingInputs until generation is asked for. The link and request lists each have a lock and a
 * size written under it, so idle steps can skip the lock. The release methods empty these lists of
 * a material or package and wait for the worker.
 */
#include "Runtime/Substance/SubstanceSystem.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Substance/ProceduralMaterial.h"
#include "Runtime/Substance/ProceduralTexture.h"

namespace
{
constexpr unsigned kSubstanceInterfaceVersion = 0x10004;
constexpr int kProcessPerWake = 40;
constexpr int kIntegratePerUpdate = 40;
// Sleep between two looks at shared state, used by the release methods and by WaitForAll.
constexpr double kPollSeconds = 0.001;
constexpr int kMaxBudgetLevel = 3;

// Maps a level to bytes: 0 gives 64 MiB, 1 gives 128 MiB, 2 gives 256 MiB and 3 gives 0. Any other
// level, negative ones included through the unsigned cast, gives 1, which ApplyMemoryBudget tests
// for when the budget is raised.
uint64_t BudgetForLevel(int level)
{
    switch (static_cast<uint32_t>(level))
    {
    case 0: return 67108864ull;
    case 1: return 134217728ull;
    case 2: return 268435456ull;
    case 3: return 0;
    default: return 1;
    }
}

void FillResourceLimits(SubstanceResourceLimits& limits, uint64_t budget)
{
    std::memset(limits.bytes, 0, sizeof(limits.bytes));
    limits.bytes[4] = 9;  // this processor
    // Fills bytes 5 to 35, so together with byte 4 the block covers 32 entries.
    for (int i = 1; i < 32; ++i)
        limits.bytes[4 + i] = 1;  // left unused
    // Copied bytewise, since the limits are a plain byte array and the budget takes bytes 72 to 79
    // of it.
    std::memcpy(limits.bytes + 72, &budget, 8);
}

// Finds the first request of a material in either the queue or the pending list, or null. The
// caller holds that list's lock for as long as it uses the result, because other threads free
// requests under the same lock.
template<class List>
GenerationRequest* FindRequest(List& list, ProceduralMaterial* material)
{
    for (GenerationRequest* r : list)
        if (r->material == material)
            return r;
    return nullptr;
}
}

SubstanceSystem::SubstanceSystem()
    : m_UpdateStep([](SubstanceSystem* system, bool stopping) { system->UpdateStep(stopping); }),
      m_LoadDoneStep([](SubstanceSystem* system) { return system->LoadDoneStep(); })
{
    // The context's failure is checked: without one no callback is
    // registered, and every link fails (materials keep their stored data).
    if (SubstanceContextCreate(&m_Context, this, kSubstanceInterfaceVersion, 0) != 0 || m_Context == nullptr)
    {
        m_Context = nullptr;
        ORVEX_LOG_ERROR("Failed to create the substance context");
    }
    else
    {
        SubstanceRegisterCallback(m_Context, kSubstanceCallbackMalloc, reinterpret_cast<SubstanceCallback>(&OnMalloc));
        SubstanceRegisterCallback(m_Context, kSubstanceCallbackFree, reinterpret_cast<SubstanceCallback>(&OnFreeMemory));
        SubstanceRegisterCallback(m_Context, kSubstanceCallbackInputImage,
                                  reinterpret_cast<SubstanceCallback>(&OnInputImageRequest));
        SubstanceRegisterCallback(m_Context, kSubstanceCallbackInputImageDone,
                                  reinterpret_cast<SubstanceCallback>(&OnInputImageDone));
        SubstanceRegisterCallback(m_Context, kSubstanceCallbackBudgetStep,
                                  reinterpret_cast<SubstanceCallback>(&OnBudgetStep));
        SubstanceRegisterCallback(m_Context, kSubstanceCallbackOutputReady,
                                  reinterpret_cast<SubstanceCallback>(&OnOutputReady));
    }
    m_Thread.SetName("OrvexSubstanceThread");
    // Started last, so the worker finds the context made and its callbacks registered.
    m_Thread.Run(&WorkerMain, this, 0, -1);
    m_Thread.SetPriority(kLowPriority);
}

SubstanceSystem::~SubstanceSystem()
{
    // Quit is signalled before the wake: a worker asleep in WaitForSignal then sees it as soon as
    // its pass ends. The join waits for that whole pass, and only afterwards may the context and
    // the lists be torn down without their locks.
    m_Thread.SignalQuit();
    m_Wake.Signal();
    m_Thread.WaitForExit(true);
    if (m_Context != nullptr)
        SubstanceContextDestroy(m_Context);
    m_Context = nullptr;
    // Pending and queued requests have not been computed and carry no pixels, so only the finished
    // ones below need FreeOutputs. m_Current needs no care, as ProcessNext leaves it null.
    for (GenerationRequest* r : m_PendingInputs)
        DestroyRequest(r);
    for (GenerationRequest* r : m_Queue)
        DestroyRequest(r);
    for (GenerationRequest* r : m_Finished)
    {
        FreeOutputs(*r);
        DestroyRequest(r);
    }
}

// ---- output maps and requests

SubstanceOutputMap::value_type* SubstanceOutputMap::LowerBound(ProceduralTexture* texture)
{
    // The entries stay sorted by texture pointer. std::less is used because it gives a total order
    // over unrelated pointers, which the plain operator does not promise. The result is the first
    // entry not below the key, or end(), so callers must still compare the key.
    return std::lower_bound(begin(), end(), texture, [](const value_type& entry, ProceduralTexture* key) {
        return std::less<ProceduralTexture*>()(entry.first, key);
    });
}

// Finds the texture's entry or inserts an empty one at its sorted place. The reference holds only
// until the next insert or erase, which may shift the entries or move them to the heap.
SubstanceOutputImage& SubstanceOutputMap::operator[](ProceduralTexture* texture)
{
    value_type* at = LowerBound(texture);
    if (at != end() && at->first == texture)
        return at->second;
    // Kept as an index because the pointer dies when the entries move to the heap or the vector
    // grows. With textures A and C stored, B gets index 1.
    const size_t index = static_cast<size_t>(at - begin());
    const value_type entry(texture, SubstanceOutputImage{});
    if (!m_OnHeap && m_Size < kInline)
    {
        // Shifts the tail up by one, last entry first, so that no entry is overwritten before it
        // has moved.
        std::move_backward(m_Inline + index, m_Inline + m_Size, m_Inline + m_Size + 1);
        m_Inline[index] = entry;
        ++m_Size;
        return m_Inline[index].second;
    }
    if (!m_OnHeap)
    {
        // The inline array is full: its entries are copied in order to the vector, which then
        // holds the whole map until clear().
        m_Heap.assign(m_Inline, m_Inline + m_Size);
        m_OnHeap = true;
    }
    m_Heap.insert(m_Heap.begin() + static_cast<std::ptrdiff_t>(index), entry);
    ++m_Size;
    return m_Heap[index].second;
}

// Removes the entry and returns 1, or returns 0 when the texture is not there. The pixels are not
// freed, and a map on the heap stays there even when it would fit inline again.
size_t SubstanceOutputMap::erase(ProceduralTexture* texture)
{
    value_type* at = LowerBound(texture);
    if (at == end() || at->first != texture)
        return 0;
    if (m_OnHeap)
        m_Heap.erase(m_Heap.begin() + (at - m_Heap.data()));
    else
        std::move(at + 1, end(), at);
    --m_Size;
    return 1;
}

SubstanceOutputMap::iterator SubstanceOutputMap::find(ProceduralTexture* texture)
{
    value_type* at = LowerBound(texture);
    return at != end() && at->first == texture ? at : end();
}

size_t SubstanceOutputMap::count(ProceduralTexture* texture) const
{
    // The cast only gives access to the non-const find, which changes nothing.
    return const_cast<SubstanceOutputMap*>(this)->find(texture) != end() ? 1 : 0;
}

// Forgets the entries without freeing their buffers, so an owner of pixels must free them first.
// The map goes back to inline storage.
void SubstanceOutputMap::clear()
{
    m_Size = 0;
    m_OnHeap = false;
    m_Heap.clear();
}

namespace
{
// Each thread's freed request blocks, up to 64 (an upload step frees at most
// 41); given back to the heap when the thread ends.
struct RequestBlockCache
{
    static constexpr int kCapacity = 64;
    void* blocks[kCapacity];
    int count = 0;
    ~RequestBlockCache()
    {
        while (count > 0)
            ::operator delete(blocks[--count]);
    }
};
thread_local RequestBlockCache t_RequestBlocks;
}

// Reuses the block this thread freed last, if it has one. The size test keeps a larger derived
// type from getting a block that is too small.
void* GenerationRequest::operator new(size_t size)
{
    RequestBlockCache& cache = t_RequestBlocks;
    if (size == sizeof(GenerationRequest) && cache.count > 0)
        return cache.blocks[--cache.count];
    return ::operator new(size);
}

// Runs after the destructor, so the cache holds raw memory only. The block goes to the cache of
// the freeing thread, which need not be the one that allocated it; a full cache sends it to the
// heap.
void GenerationRequest::operator delete(void* block, size_t size)
{
    if (block == nullptr)
        return;
    RequestBlockCache& cache = t_RequestBlocks;
    if (size == sizeof(GenerationRequest) && cache.count < RequestBlockCache::kCapacity)
    {
        cache.blocks[cache.count++] = block;
        return;
    }
    ::operator delete(block);
}

// Frees the request but not the pixels its outputs point to. A caller that drops a computed
// request must free those first.
void SubstanceSystem::DestroyRequest(GenerationRequest* request)
{
    delete request;
}

void SubstanceSystem::FreeOutputs(GenerationRequest& request)
{
    for (auto& output : request.outputs)
    {
        FreeWithLabel(output.second.buffer, kMemSubstance);
        // Cleared so that the entry, which stays in the map, no longer names freed memory.
        output.second.buffer = nullptr;
    }
}

// ---- kit callbacks

void* SubstanceSystem::OnMalloc(size_t size, size_t alignment)
{
    // Raises small alignments to 16 and keeps larger ones: 8 becomes 16, 64 stays 64.
    const uint32_t align = alignment < 16 ? 16u : static_cast<uint32_t>(alignment);
    void* memory = AllocateWithLabel(size, align, kMemSubstance, kAllocateOptionReturnNullIfOutOfMemory, "", __LINE__);
    if (memory == nullptr)
        ORVEX_LOG_ERROR("Could not allocate memory in OnMalloc (SubstanceSystem)");
    return memory;
}

void SubstanceSystem::OnFreeMemory(void* memory)
{
    FreeWithLabel(memory, kMemSubstance);
}

void SubstanceSystem::OnInputImageRequest(SubstanceHandle* handle, size_t jobUserData, unsigned inputIndex,
                                          void* pushedValue, SubstanceTextureInputDesc* descriptor)
{
    SubstanceSystem* system = GetSubstanceSystem();
    if (system == nullptr)
        return;
    // The input index is applied to the material of the current request, which ProcessNext has set
    // before it starts the computation.
    ApplyTextureInput(system->GetCurrentMaterial(), inputIndex, descriptor);
}

// Nothing is done for a single image: the images are held until ReleaseInputImages drops them for
// the whole handle at the end of a batch.
void SubstanceSystem::OnInputImageDone(SubstanceHandle*, size_t, unsigned, void*, SubstanceTextureInputDesc*)
{
}

void SubstanceSystem::OnBudgetStep(SubstanceHandle* handle)
{
    SubstanceSystem* system = GetSubstanceSystem();
    if (system == nullptr)
        return;
    ProceduralMaterial* material = system->GetCurrentMaterial();
    // Moves the material one level up at a time, for example from 0 to 1, which doubles 64 MiB to
    // 128 MiB. At level 3 there is no further step, so the limits are left alone.
    if (material != nullptr && material->GetRaisedBudgetLevel() != kMaxBudgetLevel)
        system->ApplyMemoryBudget(material, true, true);
}

void SubstanceSystem::OnOutputReady(SubstanceHandle* handle, unsigned outputIndex, size_t jobUserData)
{
    SubstanceSystem* system = GetSubstanceSystem();
    if (system == nullptr)
        return;
    SubstanceOutputInfo info = {};
    if (SubstanceHandleGetOutputInfo(handle, outputIndex, &info) != 0)
        return;
    // The table is emptied before each computation, so an output is matched only against entries
    // added since then.
    auto found = system->m_OutputTable.find(info.outputUID);
    if (found == system->m_OutputTable.end())
        return;
    ProceduralTexture* texture = found->second;
    // The table's entry is checked against the texture itself, since the pixels must not go to a
    // texture now linked to another output.
    if (texture->GetLinkedUID() != info.outputUID)
    {
        LogMessageFormat(kLogModeWarning, "", __LINE__, 0, "Received Substance output %08x with no associated texture",
                         info.outputUID);
        return;
    }
    GenerationRequest* current = system->m_Current.load();
    if (current == nullptr)
        return;
    // The entry is made before the take, so a failed take leaves it in the map. UpdateStep passes
    // over entries without a buffer.
    SubstanceOutputImage& entry = current->outputs[texture];
    ProceduralMaterial* material = current->material;
    if (SubstanceHandleTakeOutputs(material->GetSubstanceHandle(), 2, info.outputUID, 1, &entry) != 0)
        LogMessage("Failed to retrieve substance texture data", 0, "", __LINE__, kLogModeError,
                   material->GetInstanceID());
}

// Reads m_Current without its lock. That suits the worker, which alone stores it; another thread
// must hold m_CurrentLock to keep the request from being freed between the load and the use.
ProceduralMaterial* SubstanceSystem::GetCurrentMaterial() const
{
    GenerationRequest* current = m_Current.load();
    return current != nullptr ? current->material : nullptr;
}

ProceduralMaterial* SubstanceSystem::GetBudgetOwner()
{
    MutexLock lock(m_BudgetLock);
    return m_BudgetOwner;
}

// ---- worker

void* SubstanceSystem::WorkerMain(void* data)
{
    // Each wake runs a bounded pass, and quit is tested only between passes. Work left after 40
    // steps waits for the next UpdateStep, which sees a non-empty queue and wakes the worker
    // again.
    SubstanceSystem& system = *static_cast<SubstanceSystem*>(data);
    while (!system.m_Thread.IsQuitSignaled())
    {
        system.m_Wake.WaitForSignal();
        for (int i = 0; i < kProcessPerWake; ++i)
            system.ProcessNext();
        // Sets the wake flag back to 0 whatever it holds; the loop repeats because the weak
        // exchange may fail without cause. Until then UpdateStep finds 1 and sends no further
        // signal.
        int expected = system.m_WakeFlag.load();
        while (!system.m_WakeFlag.compare_exchange_weak(expected, 0, std::memory_order_seq_cst))
        {
        }
    }
    return nullptr;
}

void SubstanceSystem::ProcessNext()
{
    // Linking comes first, so materials linked now can already be in the queue when the front is
    // taken below.
    LinkWaiting();
    GenerationRequest* request = nullptr;
    {
        MutexLock queueLock(m_QueueLock);
        if (m_Queue.empty())
            return;
        {
            // The request becomes current before it leaves the queue, all under the queue lock. A
            // reader that looks at the queue and then at m_Current, as UpdateStep and LoadDoneStep
            // do, therefore cannot miss it in between.
            MutexLock currentLock(m_CurrentLock);
            request = m_Queue.front();
            m_Current.store(request);
        }
        m_Queue.pop_front();
        m_QueueSize.store(m_Queue.size());
    }
    ProceduralMaterial* material = request->material;
    // The gathered values reach the material only here, on the worker, just before the run. From
    // now on SetInputAsync no longer finds this request and starts a pending one.
    for (auto& input : request->inputs)
        material->ApplyInputValue(input.first, input.second);
    // Output identifiers of the previous material must not linger, or OnOutputReady could match
    // them to its textures.
    m_OutputTable.clear();
    const bool produced = material->StartComputation(request->outputs);
    // After the last material of a link batch the handle goes back to the budget of the material's
    // cache size and the input images are dropped. The flag is cleared so that a later run of the
    // same material does not repeat this.
    if (material->HasFlag(ProceduralMaterial::kFlagLastInBatch))
    {
        ApplyMemoryBudget(material, false, false);
        ReleaseInputImages(material->GetSubstanceHandle());
        material->ClearFlags(ProceduralMaterial::kFlagLastInBatch);
    }
    // Nothing to upload: the request ends here. It is freed and m_Current cleared under one hold
    // of the lock, so a reader holding that lock never meets the freed request.
    if (!produced)
    {
        MutexLock currentLock(m_CurrentLock);
        FreeOutputs(*request);
        DestroyRequest(request);
        m_Current.store(nullptr);
        return;
    }
    // The hand-off is one step under the current-request lock: once the
    // request is on the finished list the upload step may free it, so no
    // reader holding that lock may still find it as the current request.
    MutexLock currentLock(m_CurrentLock);
    {
        MutexLock finishedLock(m_FinishedLock);
        m_Finished.push_back(request);
        m_FinishedSize.store(m_Finished.size());
    }
    m_Current.store(nullptr);
}

void SubstanceSystem::LinkWaiting()
{
    if (m_LinkQueueSize.load() == 0)
        return;
    // Held for the whole pass. The release methods take this lock too, so a material of the batch
    // cannot be released while it is being linked.
    MutexLock linkLock(m_LinkLock);
    std::vector<ProceduralMaterial*> batch;
    {
        MutexLock queueLock(m_LinkQueueLock);
        // Copied, not moved: the materials stay in the queue while they are linked, so
        // LoadDoneStep still counts them and QueueForLinking does not add them twice. The queue
        // lock is free again during the long work.
        batch = m_LinkQueue;
    }
    if (batch.empty())
        return;
    PackSubstances(batch);
    for (ProceduralMaterial* m : batch)
    {
        if (!m->HasFlag(ProceduralMaterial::kFlagBroken))
        {
            const int behavior = m->GetLoadingBehavior();
            // A forced material is generated in any case. Otherwise, in a playing world, the two
            // do-nothing behaviors leave the material linked but not generated; outside play they
            // are generated like the rest.
            if (m->HasFlag(ProceduralMaterial::kFlagForceGenerate))
                QueueForGeneration(m);
            else if (!(IsWorldPlaying() && (behavior == ProceduralMaterial::kDoNothing ||
                                            behavior == ProceduralMaterial::kDoNothingAndCache)))
                QueueForGeneration(m);
        }
        // Taken out only after its request is queued, so a load check finds the material in at
        // least one of the two queues.
        MutexLock queueLock(m_LinkQueueLock);
        auto it = std::find(m_LinkQueue.begin(), m_LinkQueue.end(), m);
        if (it != m_LinkQueue.end())
            m_LinkQueue.erase(it);
        m_LinkQueueSize.store(m_LinkQueue.size());
    }
    // Set before ProcessNext takes its next request, so the flag is in place when this material is
    // computed.
    batch.back()->AddFlags(ProceduralMaterial::kFlagLastInBatch);
}

// ---- main thread

void SubstanceSystem::UpdateStep(bool stopping)
{
    // Finished requests are this step's own work, not the worker's: they
    // alone do not wake it.
    const bool work = m_LinkQueueSize.load() != 0 || m_PendingSize.load() != 0 || m_QueueSize.load() != 0 ||
                      m_Current.load() != nullptr;
    // The flag going from 0 to 1 lets one signal through per worker pass, however many updates run
    // meanwhile.
    if (work)
    {
        int expected = 0;
        if (m_WakeFlag.compare_exchange_strong(expected, 1, std::memory_order_seq_cst))
            m_Wake.Signal();
    }
    // The size is written under the list's lock: 0 means the list was empty
    // when read, as if the lock had been taken before a later change.
    if (m_PendingSize.load() != 0)
    {
        // Pending inputs last until this step. Those that QueueForGeneration has not moved to the
        // queue by now are dropped without reaching the material.
        MutexLock pendingLock(m_PendingLock);
        for (GenerationRequest* r : m_PendingInputs)
            DestroyRequest(r);
        m_PendingInputs.clear();
        m_PendingSize.store(0);
    }
    // Animation rests during WaitForAll and on stopping, because it may queue new work while the
    // caller waits for the old work to end.
    if (!m_Waiting.load() && !stopping)
    {
        MutexLock animatedLock(m_AnimatedLock);
        TimeManager* timeManager = GetTimeManagerPtr();
        const float time = timeManager != nullptr ? static_cast<float>(timeManager->GetCurTime()) : 0.0f;
        // A material's update may queue work but never changes the list.
        for (size_t i = 0; i < m_Animated.size(); ++i)
            m_Animated[i]->UpdateAnimation(time);
    }
    if (m_FinishedSize.load() != 0)
    {
        // At most 41 requests, taken from the front in one hold of the
        // finished-list lock; the worker's appends meanwhile wait for the
        // next step. The uploads run without the lock, as for one request.
        // The taken list is the system's own, kept with its capacity, so a
        // step seldom allocates; when every request fits, the two lists
        // trade places (the finished list takes the empty one). A step
        // reached from inside an upload takes a list of its own.
        std::vector<GenerationRequest*> nested;
        std::vector<GenerationRequest*>& taken = m_Integrating.empty() ? m_Integrating : nested;
        {
            MutexLock finishedLock(m_FinishedLock);
            // With 41 or fewer finished requests the whole list is taken; with 100, the first 41
            // are taken and 59 stay for later steps.
            if (m_Finished.size() <= static_cast<size_t>(kIntegratePerUpdate + 1))
                taken.swap(m_Finished);
            else
            {
                const auto end = m_Finished.begin() + (kIntegratePerUpdate + 1);
                taken.assign(m_Finished.begin(), end);
                m_Finished.erase(m_Finished.begin(), end);
            }
            m_FinishedSize.store(m_Finished.size());
        }
        const ProceduralTexture::UploadContext context = ProceduralTexture::UploadContext::Current();
        for (GenerationRequest* request : taken)
        {
            // The uploads change no entry but the mip count they write back.
            SubstanceOutputMap::iterator const begin = request->outputs.begin();
            SubstanceOutputMap::iterator const end = request->outputs.end();
            for (SubstanceOutputMap::iterator output = begin; output != end; ++output)
                // An entry whose take failed has no pixels: nothing to upload.
                if (output->second.buffer != nullptr)
                    output->first->UploadGenerated(output->second, context);
            // The request goes with its pixels: its entries are not cleared.
            for (SubstanceOutputMap::iterator output = begin; output != end; ++output)
                FreeWithLabel(output->second.buffer, kMemSubstance);
            DestroyRequest(request);
        }
        taken.clear();
    }
    if (stopping)
    {
        // Stopping drops the work not yet begun. These requests hold no pixels; one being computed
        // is left to the worker.
        MutexLock queueLock(m_QueueLock);
        for (GenerationRequest* r : m_Queue)
            DestroyRequest(r);
        m_Queue.clear();
        m_QueueSize.store(0);
    }
}

bool SubstanceSystem::QueueHolds(ProceduralMaterial* material)
{
    MutexLock queueLock(m_QueueLock);
    return FindRequest(m_Queue, material) != nullptr;
}

// Asks for a new computation of the material. Without a handle it is sent to be linked first; with
// one, it ends up with a single waiting request, which carries the inputs set so far.
void SubstanceSystem::QueueForGeneration(ProceduralMaterial* m)
{
    if (m->HasFlag(ProceduralMaterial::kFlagBroken))
        return;
    if (m->GetSubstanceHandle() == nullptr)
    {
        const int behavior = m->GetLoadingBehavior();
        // Someone asked for this material outright, so the flag makes LinkWaiting generate it even
        // though its loading behavior would leave it alone during play.
        if (IsWorldPlaying() &&
            (behavior == ProceduralMaterial::kDoNothing || behavior == ProceduralMaterial::kDoNothingAndCache))
            m->AddFlags(ProceduralMaterial::kFlagForceGenerate);
        QueueForLinking(m);
        return;
    }
    // The waiting request will run with the inputs merged into it, so a second one would only
    // repeat the work.
    if (QueueHolds(m))
        return;
    {
        MutexLock pendingLock(m_PendingLock);
        auto it = std::find_if(m_PendingInputs.begin(), m_PendingInputs.end(),
                               [m](GenerationRequest* r) { return r->material == m; });
        if (it != m_PendingInputs.end())
        {
            GenerationRequest* request = *it;
            m_PendingInputs.erase(it);
            m_PendingSize.store(m_PendingInputs.size());
            // The queue lock is taken while the pending lock is still held. A load check that
            // looks at the pending list first and the queue next thus finds the request in one of
            // them.
            MutexLock queueLock(m_QueueLock);
            m_Queue.push_back(request);
            m_QueueSize.store(m_Queue.size());
            return;
        }
    }
    MutexLock queueLock(m_QueueLock);
    m_Queue.push_back(new GenerationRequest(m));
    m_QueueSize.store(m_Queue.size());
}

// Puts an unlinked material in the link queue once. A broken or already linked one is ignored.
void SubstanceSystem::QueueForLinking(ProceduralMaterial* m)
{
    if (m->HasFlag(ProceduralMaterial::kFlagBroken) || m->GetSubstanceHandle() != nullptr)
        return;
    {
        MutexLock pendingLock(m_PendingLock);
        auto it = std::find_if(m_PendingInputs.begin(), m_PendingInputs.end(),
                               [m](GenerationRequest* r) { return r->material == m; });
        if (it != m_PendingInputs.end())
        {
            GenerationRequest* request = *it;
            // A waiting request has no handle to run on yet, so its values are written into the
            // material and the request is dropped.
            for (auto& input : request->inputs)
                m->ApplyInputValue(input.first, input.second);
            DestroyRequest(request);
            m_PendingInputs.erase(it);
            m_PendingSize.store(m_PendingInputs.size());
        }
    }
    MutexLock queueLock(m_LinkQueueLock);
    if (std::find(m_LinkQueue.begin(), m_LinkQueue.end(), m) == m_LinkQueue.end())
        m_LinkQueue.push_back(m);
    m_LinkQueueSize.store(m_LinkQueue.size());
}

// Stores an input value where the next computation will pick it up. A linked material may be in
// use by the worker, so its value goes into a request and not into the material. Values are kept
// by name: setting one input to 1 and then to 2 before the run computes once, with 2.
void SubstanceSystem::SetInputAsync(ProceduralMaterial* m, const std::string& name, const SubstanceValue& value)
{
    if (m->HasFlag(ProceduralMaterial::kFlagBroken))
        return;
    if (m->GetSubstanceHandle() == nullptr)
    {
        // Without a handle there is no computation to disturb, so the value is written at once,
        // from a copy that leaves the caller's value alone.
        SubstanceValue copy = value;
        m->ApplyInputValue(name, copy);
        return;
    }
    {
        MutexLock queueLock(m_QueueLock);
        if (GenerationRequest* r = FindRequest(m_Queue, m))
        {
            r->inputs[name] = value;
            return;
        }
    }
    {
        MutexLock pendingLock(m_PendingLock);
        if (GenerationRequest* r = FindRequest(m_PendingInputs, m))
        {
            r->inputs[name] = value;
            return;
        }
    }
    {
        MutexLock linkQueueLock(m_LinkQueueLock);
        if (std::find(m_LinkQueue.begin(), m_LinkQueue.end(), m) != m_LinkQueue.end())
        {
            SubstanceValue copy = value;
            m->ApplyInputValue(name, copy);
            return;
        }
    }
    // First change since the last run: the new request waits until QueueForGeneration moves it to
    // the queue. Setting an input does not start a computation by itself.
    GenerationRequest* request = new GenerationRequest(m);
    request->inputs[name] = value;
    MutexLock pendingLock(m_PendingLock);
    m_PendingInputs.push_back(request);
    m_PendingSize.store(m_PendingInputs.size());
}

void SubstanceSystem::RegisterAnimated(ProceduralMaterial* m)
{
    // Only materials flagged as animated are listed, and each once, so UpdateStep updates them
    // once per step.
    if (!m->HasFlag(ProceduralMaterial::kFlagAnimated))
        return;
    MutexLock animatedLock(m_AnimatedLock);
    if (std::find(m_Animated.begin(), m_Animated.end(), m) == m_Animated.end())
        m_Animated.push_back(m);
}

// Takes a material out of the system, so that it can be destroyed. The queues are emptied before
// the wait for the current request, and the finished list after it, following the way a request
// travels. This blocks while the worker is busy with the material.
void SubstanceSystem::ReleaseMaterial(ProceduralMaterial* m)
{
    if (m == nullptr || m->HasFlag(ProceduralMaterial::kFlagReleased))
        return;
    if (m->HasFlag(ProceduralMaterial::kFlagAnimated))
    {
        MutexLock animatedLock(m_AnimatedLock);
        m_Animated.erase(std::remove(m_Animated.begin(), m_Animated.end(), m), m_Animated.end());
    }
    {
        MutexLock animatedLock(m_AnimatedLock);
        // Waits out a link pass under way: it works on a copy of the queue, so erasing from the
        // queue alone would not keep it off the material. ReleaseArchive takes these three locks
        // in the same order.
        MutexLock linkLock(m_LinkLock);
        MutexLock linkQueueLock(m_LinkQueueLock);
        m_LinkQueue.erase(std::remove(m_LinkQueue.begin(), m_LinkQueue.end(), m), m_LinkQueue.end());
        m_LinkQueueSize.store(m_LinkQueue.size());
    }
    {
        MutexLock queueLock(m_QueueLock);
        for (auto it = m_Queue.begin(); it != m_Queue.end();)
            if ((*it)->material == m)
            {
                DestroyRequest(*it);
                it = m_Queue.erase(it);
            }
            else
                ++it;
        m_QueueSize.store(m_Queue.size());
    }
    // The pending inputs of the material go too: nothing may name it later.
    {
        MutexLock pendingLock(m_PendingLock);
        for (auto it = m_PendingInputs.begin(); it != m_PendingInputs.end();)
            if ((*it)->material == m)
            {
                DestroyRequest(*it);
                it = m_PendingInputs.erase(it);
            }
            else
                ++it;
        m_PendingSize.store(m_PendingInputs.size());
    }
    {
        m_CurrentLock.Lock();
        for (;;)
        {
            GenerationRequest* current = m_Current.load();
            // Another material's request counts as busy too when both share a handle holder,
            // because the worker is then using the same handle.
            const bool busy = current != nullptr &&
                              (current->material == m || (m->GetHandleHolder() != nullptr &&
                                                          current->material->GetHandleHolder() == m->GetHandleHolder()));
            if (!busy)
                break;
            // The lock is let go during the sleep, as the worker needs it to clear m_Current.
            m_CurrentLock.Unlock();
            Thread::Sleep(kPollSeconds);
            m_CurrentLock.Lock();
        }
        m_CurrentLock.Unlock();
    }
    {
        // Must follow the wait: the request just computed may have moved here, with pixels that
        // are still to be freed.
        MutexLock finishedLock(m_FinishedLock);
        for (auto it = m_Finished.begin(); it != m_Finished.end();)
            if ((*it)->material == m)
            {
                FreeOutputs(**it);
                DestroyRequest(*it);
                it = m_Finished.erase(it);
            }
            else
                ++it;
        m_FinishedSize.store(m_Finished.size());
    }
    {
        // RaiseBudget reads the handle of the last owner, so it must not find a material that is
        // gone.
        MutexLock budgetLock(m_BudgetLock);
        if (m_BudgetOwner == m)
            m_BudgetOwner = nullptr;
    }
    // Marks the material as done, so a second call returns at once.
    m->AddFlags(ProceduralMaterial::kFlagReleased);
}

// A request holds the textures of its material as keys for the upload, so a texture that goes away
// takes the whole material out of the system.
void SubstanceSystem::ReleaseTextureMaterial(ProceduralTexture* texture)
{
    if (texture != nullptr && texture->GetMaterial() != nullptr)
        ReleaseMaterial(texture->GetMaterial());
}

// Does for all materials of a package what ReleaseMaterial does for one, but does not flag them as
// released, so their own release still runs. The caller must not hold the object registry, which
// the worker may need before it can finish.
void SubstanceSystem::ReleaseArchive(SubstanceArchive* a)
{
    auto belongs = [a](ProceduralMaterial* m) { return m->GetPackage() == a; };
    {
        MutexLock animatedLock(m_AnimatedLock);
        m_Animated.erase(std::remove_if(m_Animated.begin(), m_Animated.end(), belongs), m_Animated.end());
        MutexLock linkLock(m_LinkLock);
        MutexLock linkQueueLock(m_LinkQueueLock);
        m_LinkQueue.erase(std::remove_if(m_LinkQueue.begin(), m_LinkQueue.end(), belongs), m_LinkQueue.end());
        m_LinkQueueSize.store(m_LinkQueue.size());
    }
    {
        MutexLock pendingLock(m_PendingLock);
        for (auto it = m_PendingInputs.begin(); it != m_PendingInputs.end();)
            if (belongs((*it)->material))
            {
                DestroyRequest(*it);
                it = m_PendingInputs.erase(it);
            }
            else
                ++it;
        m_PendingSize.store(m_PendingInputs.size());
    }
    {
        MutexLock queueLock(m_QueueLock);
        for (auto it = m_Queue.begin(); it != m_Queue.end();)
            if (belongs((*it)->material))
            {
                DestroyRequest(*it);
                it = m_Queue.erase(it);
            }
            else
                ++it;
        m_QueueSize.store(m_Queue.size());
    }
    {
        m_CurrentLock.Lock();
        for (;;)
        {
            GenerationRequest* current = m_Current.load();
            if (current == nullptr || !belongs(current->material))
                break;
            m_CurrentLock.Unlock();
            Thread::Sleep(kPollSeconds);
            m_CurrentLock.Lock();
        }
        m_CurrentLock.Unlock();
    }
    {
        // After the wait, as the package's last request may have been handed over just now. Its
        // pixels are freed without an upload.
        MutexLock finishedLock(m_FinishedLock);
        for (auto it = m_Finished.begin(); it != m_Finished.end();)
            if (belongs((*it)->material))
            {
                FreeOutputs(**it);
                DestroyRequest(*it);
                it = m_Finished.erase(it);
            }
            else
                ++it;
        m_FinishedSize.store(m_Finished.size());
    }
    MutexLock budgetLock(m_BudgetLock);
    if (m_BudgetOwner != nullptr && belongs(m_BudgetOwner))
        m_BudgetOwner = nullptr;
}

// True when no material of the current load is left in any stage. The stages are checked in the
// order work passes through them, so a request that moves on during the check is met at a later
// stage. Finished requests count as open until UpdateStep takes them for upload.
bool SubstanceSystem::LoadDoneStep()
{
    const int counter = m_LoadCounter.load();
    auto ofThisLoad = [counter](ProceduralMaterial* m) { return m->GetLoadCounter() == counter; };
    {
        MutexLock lock(m_LinkQueueLock);
        if (std::any_of(m_LinkQueue.begin(), m_LinkQueue.end(), ofThisLoad))
            return false;
    }
    auto requestOfThisLoad = [&](GenerationRequest* r) { return ofThisLoad(r->material); };
    {
        MutexLock lock(m_PendingLock);
        if (std::any_of(m_PendingInputs.begin(), m_PendingInputs.end(), requestOfThisLoad))
            return false;
    }
    {
        MutexLock lock(m_QueueLock);
        if (std::any_of(m_Queue.begin(), m_Queue.end(), requestOfThisLoad))
            return false;
    }
    {
        MutexLock lock(m_CurrentLock);
        GenerationRequest* current = m_Current.load();
        if (current != nullptr && requestOfThisLoad(current))
            return false;
    }
    MutexLock lock(m_FinishedLock);
    return !std::any_of(m_Finished.begin(), m_Finished.end(), requestOfThisLoad);
}

// Blocks until the current load is done, with animation held off so that it adds no work.
void SubstanceSystem::WaitForAll()
{
    m_Waiting.store(true);
    while (!IsCurrentLoadDone())
    {
        // The main thread has to keep updating here, since updates wake the worker and take
        // finished requests. Another thread only sleeps and relies on the main thread for that.
        if (Thread::CurrentThreadIsMainThread())
            Update(false);
        Thread::Sleep(kPollSeconds);
    }
    m_Waiting.store(false);
}

// ---- budgets (worker)

void SubstanceSystem::ApplyMemoryBudget(ProceduralMaterial* m, bool raised, bool step)
{
    // Sets the handle's limits either from the raised level or from the material's cache size.
    // With step set, the level first goes up by one: a material at level 1 moves to 2 and gets 256
    // MiB.
    SubstanceHandle* handle = m->GetSubstanceHandle();
    if (handle == nullptr)
        return;
    SubstanceResourceLimits limits;
    if (step)
        m->SetRaisedBudgetLevel(m->GetRaisedBudgetLevel() + 1);
    uint64_t budget = 0;
    if (raised)
    {
        budget = BudgetForLevel(m->GetRaisedBudgetLevel());
        // A raised level outside 0 to 3 falls back to the 64 MiB of level 0.
        if (budget == 1)
            budget = BudgetForLevel(0);
    }
    else
        budget = BudgetForLevel(m->GetCacheSize());
    FillResourceLimits(limits, budget);
    if (SubstanceHandleSetResourceLimits(handle, 0, &limits, nullptr, 0) != 0)
        LogMessage("Failed to set substance memory budget", 0, "", __LINE__, kLogModeError, m->GetInstanceID());
    // A step comes from a kit callback, so it only changes the limits; the other callers also run
    // the handle.
    if (!step && SubstanceHandleRun(handle, 0) != 0)
        LogMessage("Failed to update substance memory budget", 0, "", __LINE__, kLogModeError, m->GetInstanceID());
}

void SubstanceSystem::RaiseBudget()
{
    MutexLock budgetLock(m_BudgetLock);
    ProceduralMaterial* current = GetCurrentMaterial();
    if (current == nullptr)
        return;
    // One owner at a time keeps a raised budget: the former one returns to its cache size. If both
    // use the same handle this is skipped, as the call below sets the limits of that handle
    // anyway.
    if (m_BudgetOwner != nullptr && m_BudgetOwner->GetSubstanceHandle() != current->GetSubstanceHandle())
        ApplyMemoryBudget(m_BudgetOwner, false, false);
    m_BudgetOwner = current;
    ApplyMemoryBudget(current, true, false);
}

// Takes over the given buffers. They replace those of the current request, which are freed first,
// so the two must not share pixels; with no current request the given ones are freed.
void SubstanceSystem::SetCurrentOutputs(const SubstanceOutputMap& outputs)
{
    GenerationRequest* current = m_Current.load();
    if (current != nullptr)
    {
        FreeOutputs(*current);
        current->outputs = outputs;
        return;
    }
    for (const auto& output : outputs)
        FreeWithLabel(output.second.buffer, kMemSubstance);
}

// Puts a request straight on the finished list, past the queue and the worker. The system owns it
// from here, and UpdateStep uploads and frees it.
void SubstanceSystem::AddFinishedRequest(GenerationRequest* request)
{
    MutexLock finishedLock(m_FinishedLock);
    m_Finished.push_back(request);
    m_FinishedSize.store(m_Finished.size());
}

void SubstanceSystem::AddInputImageHolder(SubstanceHandle* handle, ProceduralMaterial* material)
{
    // Kept as a set, so a material that asks for several images under one handle is listed once.
    m_InputImageHolders[handle].insert(material);
}

void SubstanceSystem::ReleaseInputImages(SubstanceHandle* handle)
{
    auto found = m_InputImageHolders.find(handle);
    if (found == m_InputImageHolders.end())
        return;
    std::vector<ProceduralMaterial*> live;
    // The registry lock covers the whole search, so the IDs are looked up against one unchanging
    // state. This is the lock that FreeLinkedData lets go before it waits for the worker.
    LockObjectRegistry();
    for (ProceduralMaterial* m : found->second)
    {
        // A material is live while its ID still maps to it.
        Object* object = FindLoadedObject(m->GetInstanceID());
        if (object == m)
            live.push_back(m);
    }
    UnlockObjectRegistry();
    // The images are freed after the unlock, which keeps the registry hold short.
    for (ProceduralMaterial* m : live)
        m->FreeTextureInputImages();
    // The next batch on this handle starts with no holders.
    m_InputImageHolders.erase(found);
}

// ---- views for tests

size_t SubstanceSystem::GetLinkQueueSize()
{
    MutexLock lock(m_LinkQueueLock);
    return m_LinkQueue.size();
}

size_t SubstanceSystem::GetGenerationQueueSize()
{
    // Counts waiting requests only; the one being computed has already left the queue.
    MutexLock lock(m_QueueLock);
    return m_Queue.size();
}

size_t SubstanceSystem::GetFinishedCount()
{
    MutexLock lock(m_FinishedLock);
    return m_Finished.size();
}

size_t SubstanceSystem::GetPendingInputCount()
{
    // Counts requests, not values: two inputs set on one material make one pending request.
    MutexLock lock(m_PendingLock);
    return m_PendingInputs.size();
}

size_t SubstanceSystem::GetAnimatedCount()
{
    MutexLock lock(m_AnimatedLock);
    return m_Animated.size();
}
