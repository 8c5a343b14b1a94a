#include "Platform/Enlighten/EnlightenUpdateManager.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace Enlighten
{
void BaseSystem::SetEnvironmentGuid(Geo::GeoGuid guid)
{
    if (!(guid == m_Environment))
        m_StateFlags |= kInputLightingChanged;
    m_Environment = guid;
}

void BaseSystem::SetAlbedoData(SystemAlbedoData data)
{
    m_Albedo = data;
    m_StateFlags |= kInputLightingChanged;
}

namespace
{
template<class T>
void InsertSorted(std::vector<std::pair<Geo::GeoGuid, T*>>& list, T* object)
{
    const Geo::GeoGuid guid = object->GetGuid();
    auto at = std::lower_bound(list.begin(), list.end(), guid,
                               [](const std::pair<Geo::GeoGuid, T*>& e, const Geo::GeoGuid& g) { return e.first < g; });
    if (at != list.end() && at->first == guid)
    {
        DeleteKitObject(at->second);
        at->second = object;
    }
    else
        list.insert(at, std::make_pair(guid, object));
}

template<class T>
void EraseSorted(std::vector<std::pair<Geo::GeoGuid, T*>>& list, const Geo::GeoGuid& guid)
{
    auto at = std::lower_bound(list.begin(), list.end(), guid,
                               [](const std::pair<Geo::GeoGuid, T*>& e, const Geo::GeoGuid& g) { return e.first < g; });
    if (at != list.end() && at->first == guid)
    {
        DeleteKitObject(at->second);
        list.erase(at);
    }
}

// The kit's own commands.
class FlushMarker : public Command
{
public:
    explicit FlushMarker(Semaphore& done) : m_Done(done) {}
    void Execute(MultithreadCpuWorker&) override { m_Done.Signal(); }

private:
    Semaphore& m_Done;
};

template<class T>
class InsertCommand : public Command
{
public:
    explicit InsertCommand(T* object) : m_Object(object) {}
    void Execute(MultithreadCpuWorker& worker) override;

private:
    T* m_Object;
};
template<>
void InsertCommand<BaseSystem>::Execute(MultithreadCpuWorker& worker)
{
    worker.InsertSystem(m_Object);
}
template<>
void InsertCommand<BaseProbeSet>::Execute(MultithreadCpuWorker& worker)
{
    worker.InsertProbeSet(m_Object);
}

class EraseCommand : public Command
{
public:
    EraseCommand(const Geo::GeoGuid& guid, bool system) : m_Guid(guid), m_System(system) {}
    void Execute(MultithreadCpuWorker& worker) override
    {
        if (m_System)
            worker.EraseSystem(m_Guid);
        else
            worker.EraseProbeSet(m_Guid);
    }

private:
    Geo::GeoGuid m_Guid;
    bool m_System;
};
}

MultithreadCpuWorker::MultithreadCpuWorker() = default;

MultithreadCpuWorker::~MultithreadCpuWorker()
{
    StopUpdateThread();
    ExecuteCommands();
    for (auto& e : m_Systems)
        DeleteKitObject(e.second);
    for (auto& e : m_ProbeSets)
        DeleteKitObject(e.second);
    for (auto& e : m_CubeMaps)
        DeleteKitObject(e.second);
}

void* MultithreadCpuWorker::ReserveCommand(size_t)
{
    m_Reserved = m_Tail.load(std::memory_order_relaxed);
    // A full ring waits for the consumer.
    while (m_Reserved - m_Head.load(std::memory_order_acquire) >= kSlotCount)
        sched_yield();
    return m_Ring[m_Reserved % kSlotCount];
}

void MultithreadCpuWorker::CommitCommand()
{
    m_Tail.store(m_Reserved + 1, std::memory_order_release);
}

void MultithreadCpuWorker::ExecuteCommands()
{
    uint64_t head = m_Head.load(std::memory_order_relaxed);
    while (head < m_Tail.load(std::memory_order_acquire))
    {
        Command* command = reinterpret_cast<Command*>(m_Ring[head % kSlotCount]);
        command->Execute(*this);
        command->~Command();
        m_Head.store(++head, std::memory_order_release);
    }
}

void MultithreadCpuWorker::InsertSystem(BaseSystem* system)
{
    InsertSorted(m_Systems, system);
}

void MultithreadCpuWorker::InsertProbeSet(BaseProbeSet* probeSet)
{
    InsertSorted(m_ProbeSets, probeSet);
}

void MultithreadCpuWorker::InsertCubeMap(BaseCubeMap* cubeMap)
{
    InsertSorted(m_CubeMaps, cubeMap);
}

void MultithreadCpuWorker::EraseSystem(const Geo::GeoGuid& guid)
{
    EraseSorted(m_Systems, guid);
}

void MultithreadCpuWorker::EraseProbeSet(const Geo::GeoGuid& guid)
{
    EraseSorted(m_ProbeSets, guid);
}

void* MultithreadCpuWorker::ThreadMain(void* userData)
{
    MultithreadCpuWorker& worker = *static_cast<MultithreadCpuWorker*>(userData);
    if (worker.m_Group != nullptr)
        worker.m_Group->StartThreads();
    for (;;)
    {
        worker.m_Wake.WaitForSignal();
        worker.ExecuteCommands();
        if (worker.m_Quit.load(std::memory_order_acquire))
            break;
    }
    worker.ExecuteCommands();
    if (worker.m_Group != nullptr)
        worker.m_Group->StopThreads();
    return nullptr;
}

void MultithreadCpuWorker::StartUpdateThread(IThreadGroup* group)
{
    if (m_Thread != nullptr)
        return;
    m_Group = group;
    m_Quit.store(false);
    pthread_t* thread = new pthread_t;
    m_Running.store(true, std::memory_order_release);
    if (pthread_create(thread, nullptr, &ThreadMain, this) != 0)
    {
        m_Running.store(false);
        delete thread;
        return;
    }
    m_Thread = thread;
}

void MultithreadCpuWorker::StopUpdateThread()
{
    if (m_Thread == nullptr)
        return;
    m_Quit.store(true, std::memory_order_release);
    m_Wake.Signal();
    pthread_t* thread = static_cast<pthread_t*>(m_Thread);
    pthread_join(*thread, nullptr);
    delete thread;
    m_Thread = nullptr;
    m_Running.store(false, std::memory_order_release);
}

void MultithreadCpuWorker::Flush()
{
    if (!IsUpdateThreadRunning())
    {
        ExecuteCommands();
        return;
    }
    PostCommand(*this, FlushMarker(m_Flushed));
    m_Flushed.WaitForSignal();
}

MultithreadCpuUpdateManager* MultithreadCpuUpdateManager::Create(const UpdateManagerProperties& properties)
{
    return NewKitObject<MultithreadCpuUpdateManager>(properties);
}

MultithreadCpuUpdateManager::MultithreadCpuUpdateManager(const UpdateManagerProperties& properties)
    : m_Properties(properties)
{
}

MultithreadCpuUpdateManager::~MultithreadCpuUpdateManager()
{
    m_Worker.StopUpdateThread();
    if (m_Properties.m_ThreadGroup != nullptr)
        m_Properties.m_ThreadGroup->Release();
}

void MultithreadCpuUpdateManager::Release()
{
    DeleteKitObject(this);
}

BaseSystem* MultithreadCpuUpdateManager::CreateSystem(const Geo::GeoGuid& guid)
{
    return NewKitObject<CpuSystem>(guid);
}

bool MultithreadCpuUpdateManager::AddSystem(const Geo::GeoGuid& guid)
{
    BaseSystem* system = CreateSystem(guid);
    if (system == nullptr)
        return false;
    PostCommand(m_Worker, InsertCommand<BaseSystem>(system));
    return true;
}

bool MultithreadCpuUpdateManager::AddProbeSet(const Geo::GeoGuid& guid)
{
    BaseProbeSet* probeSet = NewKitObject<BaseProbeSet>(guid);
    if (probeSet == nullptr)
        return false;
    PostCommand(m_Worker, InsertCommand<BaseProbeSet>(probeSet));
    return true;
}

void MultithreadCpuUpdateManager::RemoveSystem(const Geo::GeoGuid& guid)
{
    PostCommand(m_Worker, EraseCommand(guid, true));
}

void MultithreadCpuUpdateManager::RemoveProbeSet(const Geo::GeoGuid& guid)
{
    PostCommand(m_Worker, EraseCommand(guid, false));
}
}
