/*
 * Runs the lighting update behind a command ring. The manager's calls put commands in the ring,
 * and the worker executes them in order, on its update thread when one runs and otherwise on the
 * thread that flushes, so its object lists are changed by whoever drains the ring. An update
 * command sums the environment and the lights into one incoming colour, then solves the due
 * systems, the due probe sets and the cube maps with it. Cube map texels go back the other way: a
 * solve raises a flag, and a later manager update uploads the texture.
 */
#include "Platform/Enlighten/EnlightenUpdateManager.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Enlighten
{
void BaseSystem::SetEnvironmentGuid(Geo::GeoGuid guid)
{
    if (!(guid == m_Environment))
        m_StateFlags |= kInputLightingChanged;
    m_Environment = guid;
}

namespace
{
// RGBM of range 5: colour = rgb * a * 5, a rounded up so rgb stays in range.
void EncodeRGBM(const float* colour, uint8_t* out)
{
    // The 1e-6 floor keeps the divisor above zero for black, which is stored as 0, 0, 0 with an
    // alpha of 1.
    const float peak = std::max({colour[0], colour[1], colour[2], 1e-6f}) / 5.0f;
    // For (2.5, 0, 0) the peak is 0.5, so 127.5 rounds up to 128 and red becomes 254. Above a peak
    // of 5 the multiplier stays at 1 and each channel is clipped by itself.
    const float m = std::min(std::ceil(std::min(peak, 1.0f) * 255.0f), 255.0f) / 255.0f;
    for (int c = 0; c < 3; ++c)
        out[c] = uint8_t(std::lround(std::clamp(colour[c] / (m * 5.0f), 0.0f, 1.0f) * 255.0f));
    out[3] = uint8_t(std::lround(m * 255.0f));
}
}

// Expects width x height RGBA float texels. It keeps them as floats in m_Output and encodes them
// into up to two output textures. An output without a pointer, or with rows too short for the
// width, is passed over and not marked changed.
void CpuSystem::WriteOutput(const float* texels, int32_t width, int32_t height)
{
    m_Output.assign(texels, texels + size_t(width) * size_t(height) * 4);
    // The stand-in has no direction: its directional output is the light
    // again.
    BeginOutputWrite();
    for (int index = 0; index < 2; ++index)
    {
        uint8_t* rows = GetOutputPointer(index);
        const int32_t pitch = GetOutputPitch(index);
        if (rows == nullptr || pitch < width * 4)
            continue;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                EncodeRGBM(texels + (size_t(y) * size_t(width) + size_t(x)) * 4, rows + size_t(y) * size_t(pitch) + size_t(x) * 4);
        SetOutputChanged(index, true);
    }
    EndOutputWrite();
    CommitOutput();
}

// Fills all six faces with one flat colour, since the incoming light here has no direction.
// Without an updater or a positive resolution it returns before raising m_Solved, so no upload
// follows.
void BaseCubeMap::Solve(const float incoming[3])
{
    IGpuTextureUpdater* updater = m_Texture != nullptr ? m_Texture->GetUpdater() : nullptr;
    if (updater == nullptr || m_Resolution <= 0)
        return;
    uint8_t texel[4];
    // Adding 0.5 before the cast rounds to the nearest byte: 0.5 gives 127.5, then 128.
    for (int c = 0; c < 3; ++c)
        texel[c] = uint8_t(std::clamp(incoming[c], 0.0f, 1.0f) * 255.0f + 0.5f);
    texel[3] = 255;
    for (int face = 0; face < 6; ++face)
        if (uint8_t* rows = static_cast<uint8_t*>(updater->GetFaceData(face)))
            for (int32_t y = 0; y < m_Resolution; ++y)
                for (int32_t x = 0; x < m_Resolution; ++x)
                    std::memcpy(rows + size_t(y) * size_t(updater->GetRowPitch()) + size_t(x) * 4, texel, 4);
    updater->BeginUpdate();
    // Raised after the faces are written. The release pairs with the acquire in UploadIfSolved, so
    // a thread that sees the flag also sees the texels.
    m_Solved.store(true, std::memory_order_release);
}

bool BaseCubeMap::UploadIfSolved()
{
    // Reading and clearing in one step means a solve is uploaded at most once, and several solves
    // between two calls share one upload.
    if (!m_Solved.exchange(false, std::memory_order_acq_rel))
        return false;
    if (m_Texture != nullptr && m_Texture->GetUpdater() != nullptr)
        m_Texture->GetUpdater()->Upload();
    return true;
}

// SolveSystem reads the texels through the texture pointers in data during a later update, so they
// have to stay valid until then. The flag is raised even when the data is the same as before.
void BaseSystem::SetAlbedoData(SystemAlbedoData data)
{
    m_Albedo = data;
    m_StateFlags |= kInputLightingChanged;
}

namespace
{
// Takes ownership of object and keeps the list sorted by GUID with one entry per GUID, which the
// binary searches depend on. An object already stored under that GUID is deleted and its entry
// reused.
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

// Deletes the object as well as its entry. A GUID that isn't in the list is ignored.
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
    // Commands run in ring order, so the signal tells the waiter that everything queued ahead of
    // the marker has been executed.
    explicit FlushMarker(Semaphore& done) : m_Done(done) {}
    void Execute(MultithreadCpuWorker&) override { m_Done.Signal(); }

private:
    Semaphore& m_Done;
};

// Carries a bare pointer, with no destructor to free it: the object gets its owner when Execute
// hands it to the worker's list. Each specialisation below picks the list for its type.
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
template<>
void InsertCommand<BaseCubeMap>::Execute(MultithreadCpuWorker& worker)
{
    worker.InsertCubeMap(m_Object);
}

class EraseCubeMapCommand : public Command
{
public:
    explicit EraseCubeMapCommand(const Geo::GeoGuid& guid) : m_Guid(guid) {}
    void Execute(MultithreadCpuWorker& worker) override { worker.EraseCubeMap(m_Guid); }

private:
    Geo::GeoGuid m_Guid;
};

// A null light means removal. Otherwise the light is copied in the constructor, so the caller's
// need not outlive the call.
class LightCommand : public Command
{
public:
    LightCommand(const Geo::GeoGuid& guid, const InputLight* light) : m_Guid(guid), m_Remove(light == nullptr)
    {
        if (light != nullptr)
            m_Light = *light;
    }
    void Execute(MultithreadCpuWorker& worker) override
    {
        if (m_Remove)
            worker.EraseLight(m_Guid);
        else
            worker.StoreLight(m_Guid, m_Light);
    }

private:
    Geo::GeoGuid m_Guid;
    InputLight m_Light;
    bool m_Remove;
};

// Owns its copy of the cube until the worker takes it.
class EnvironmentCommand : public Command
{
public:
    // The vector is freed in Execute and not in a destructor, so destroying the temporary given to
    // PostCommand leaves the cube alone. Each queued command must therefore be executed once.
    EnvironmentCommand(const Geo::GeoGuid& guid, int32_t resolution, std::vector<float>* cube)
        : m_Guid(guid), m_Resolution(resolution), m_Cube(cube)
    {
    }
    void Execute(MultithreadCpuWorker& worker) override
    {
        worker.StoreEnvironment(m_Guid, m_Resolution, m_Cube->data());
        delete m_Cube;
    }

private:
    Geo::GeoGuid m_Guid;
    int32_t m_Resolution;
    std::vector<float>* m_Cube;
};

// A counter for every object (counter), or every spent one marked again (mark).
class CountersCommand : public Command
{
public:
    // With mark set, counter is ignored.
    CountersCommand(int32_t counter, bool mark) : m_Counter(counter), m_Mark(mark) {}
    void Execute(MultithreadCpuWorker& worker) override
    {
        if (m_Mark)
            worker.MarkEverything();
        else
            worker.StoreUpdateCounters(m_Counter);
    }

private:
    int32_t m_Counter;
    bool m_Mark;
};

class WorkerPropertiesCommand : public Command
{
public:
    explicit WorkerPropertiesCommand(const UpdateManagerWorkerProperties& properties) : m_Properties(properties) {}
    void Execute(MultithreadCpuWorker& worker) override { worker.StoreWorkerProperties(m_Properties); }

private:
    UpdateManagerWorkerProperties m_Properties;
};

class UpdateCommand : public Command
{
public:
    void Execute(MultithreadCpuWorker& worker) override { worker.RunUpdate(); }
};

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

// The thread is joined first, so nothing else touches the lists. Commands still in the ring are
// then run so that objects carried by pending inserts reach a list and are deleted with the
// others.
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

// Hands out the slot for the next command, whatever its size. The command must be built in the
// slot before CommitCommand is called. m_Reserved is shared between the two calls, so one thread
// at a time may post.
void* MultithreadCpuWorker::ReserveCommand(size_t)
{
    // Head and tail are running counts, not slot numbers: their difference is how many commands
    // wait, and the remainder by kSlotCount gives the slot.
    m_Reserved = m_Tail.load(std::memory_order_relaxed);
    // A full ring waits for the consumer.
    while (m_Reserved - m_Head.load(std::memory_order_acquire) >= kSlotCount)
        sched_yield();
    return m_Ring[m_Reserved % kSlotCount];
}

void MultithreadCpuWorker::CommitCommand()
{
    // The release makes the command's bytes visible before the consumer can see the new tail.
    m_Tail.store(m_Reserved + 1, std::memory_order_release);
}

// Drains the ring on the calling thread. The tail is read again each round, so commands posted
// meanwhile are run in the same call.
void MultithreadCpuWorker::ExecuteCommands()
{
    uint64_t head = m_Head.load(std::memory_order_relaxed);
    while (head < m_Tail.load(std::memory_order_acquire))
    {
        Command* command = reinterpret_cast<Command*>(m_Ring[head % kSlotCount]);
        command->Execute(*this);
        command->~Command();
        // The head moves on only after the command is destroyed. Moving it earlier would let the
        // producer overwrite a slot still in use.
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

// Overwrites the counters of the objects in the lists now; one inserted later keeps its own. Cube
// maps are left out, as they are solved in every update.
void MultithreadCpuWorker::StoreUpdateCounters(int32_t counter)
{
    for (auto& e : m_Systems)
        e.second->updateCounter = counter;
    for (auto& e : m_ProbeSets)
        e.second->updateCounter = counter;
}

// Gives spent objects one more update and leaves the others alone: counters of 0, 3 and -1 become
// 1, 3 and -1.
void MultithreadCpuWorker::MarkEverything()
{
    for (auto& e : m_Systems)
        if (e.second->updateCounter == 0)
            e.second->updateCounter = 1;
    for (auto& e : m_ProbeSets)
        if (e.second->updateCounter == 0)
            e.second->updateCounter = 1;
}

void MultithreadCpuWorker::EraseCubeMap(const Geo::GeoGuid& guid)
{
    // Only off the list: its texture is the engine's, released on the main
    // thread by the manager.
    m_CubeMaps.erase(std::remove_if(m_CubeMaps.begin(), m_CubeMaps.end(),
                                    [&](const std::pair<Geo::GeoGuid, BaseCubeMap*>& e) { return e.first == guid; }),
                     m_CubeMaps.end());
}

// Keeps one entry per GUID, so a light set twice is replaced and not added twice to the incoming
// light.
void MultithreadCpuWorker::StoreLight(const Geo::GeoGuid& guid, const InputLight& light)
{
    for (auto& entry : m_Lights)
        if (entry.first == guid)
        {
            entry.second = light;
            return;
        }
    m_Lights.emplace_back(guid, light);
}

void MultithreadCpuWorker::EraseLight(const Geo::GeoGuid& guid)
{
    m_Lights.erase(std::remove_if(m_Lights.begin(), m_Lights.end(),
                                  [&](const std::pair<Geo::GeoGuid, InputLight>& e) { return e.first == guid; }),
                   m_Lights.end());
}

// There is one environment, whatever the GUID, and a new one replaces it.
void MultithreadCpuWorker::StoreEnvironment(const Geo::GeoGuid&, int32_t resolution, const float* cube)
{
    // Six faces of RGBA floats: a resolution of 2 gives 6 * 2 * 2 * 4 = 96. A null cube or a
    // resolution below 1 leaves the environment empty, so it adds no light.
    const size_t count = resolution > 0 && cube != nullptr ? size_t(6) * size_t(resolution) * size_t(resolution) * 4 : 0;
    m_Environment.assign(cube, cube + count);
}

namespace
{
// Shared by the threads of a phase, which index the lists but don't change them. Each item is a
// different object, so two threads don't write to the same one.
struct UpdatePhaseData
{
    MultithreadCpuWorker* worker;
    const float* incoming;
    std::vector<CpuSystem*> systems;
    std::vector<BaseProbeSet*> probeSets;
};

// Each texel is its albedo times the incoming light, plus its emission. With an albedo byte of 51
// (0.2), incoming light of 2, an emissive byte of 51 and an emissive scale of 5, the channel is
// 0.4 + 1 = 1.4.
void SolveSystem(void* context, int32_t item, int32_t)
{
    UpdatePhaseData& data = *static_cast<UpdatePhaseData*>(context);
    CpuSystem& system = *data.systems[size_t(item)];
    const SystemAlbedoData& input = system.GetAlbedoData();
    const uint8_t* albedo = static_cast<const uint8_t*>(input.albedoTexture);
    const uint8_t* emissive = static_cast<const uint8_t*>(input.emissiveTexture);
    const int32_t w = system.GetAlbedoWidth(), h = system.GetAlbedoHeight();
    // Without albedo texels the system keeps its former output, although its counter has already
    // been lowered for this update.
    if (albedo == nullptr || w <= 0 || h <= 0)
        return;
    // Emissive texels hold the colour over the emissive scale (as
    // UpdateMaterialInAlbedoTextures writes them); the scale brings it back.
    const float emissiveScale = input.emissiveScale / 255.0f;
    std::vector<float> texels(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i)
    {
        for (int c = 0; c < 3; ++c)
            texels[i * 4 + c] = float(albedo[i * 4 + c]) / 255.0f * data.incoming[c] +
                                (emissive != nullptr ? float(emissive[i * 4 + c]) * emissiveScale : 0.0f);
        texels[i * 4 + 3] = 1.0f;
    }
    system.WriteOutput(texels.data(), w, h);
}

// Each probe takes 12 floats, four per colour channel: the incoming value followed by three zeros.
// Incoming light of (1, 2, 3) gives 1 0 0 0 2 0 0 0 3 0 0 0.
void InterpolateProbeSet(void* context, int32_t item, int32_t)
{
    UpdatePhaseData& data = *static_cast<UpdatePhaseData*>(context);
    BaseProbeSet& set = *data.probeSets[size_t(item)];
    float* output = set.GetOutputForUpdate();
    const size_t floats = size_t(set.GetProbeCount()) * BaseProbeSet::kFloatsPerProbe;
    // The bound stops before a probe that would not fit whole in the output.
    for (size_t probe = 0; probe + 12 <= floats; probe += 12)
        for (int c = 0; c < 3; ++c)
        {
            output[probe + size_t(c) * 4] = data.incoming[c];
            output[probe + size_t(c) * 4 + 1] = output[probe + size_t(c) * 4 + 2] = output[probe + size_t(c) * 4 + 3] = 0.0f;
        }
}
}

// Runs as a command, so the lists can't change during it. The incoming light is complete before
// the first phase starts, and each phase finishes before the next begins.
void MultithreadCpuWorker::RunUpdate()
{
    // Input lighting: the environment's mean and the lights' colours.
    float incoming[3] = {0, 0, 0};
    // Every texel counts equally in the mean. With an empty environment the loop doesn't run, so
    // there is no division by zero.
    const size_t texels = m_Environment.size() / 4;
    for (size_t i = 0; i < texels; ++i)
        for (int c = 0; c < 3; ++c)
            incoming[c] += m_Environment[i * 4 + c] / float(texels);
    // A light adds its plain colour, without regard to position or distance. One with a negative
    // type or switched off adds nothing.
    for (const auto& entry : m_Lights)
        if (entry.second.type >= 0 && entry.second.enabled != 0)
            for (int c = 0; c < 3; ++c)
                incoming[c] += entry.second.color[c];
    std::copy(incoming, incoming + 3, m_Incoming);

    UpdatePhaseData data{this, m_Incoming, {}, {}};
    // An object updates while its counter allows: -1 always, n > 0 n more times.
    auto due = [](int32_t& counter) {
        if (counter == 0)
            return false;
        // A counter of 2 lets two updates through and then stays at 0, while a negative one passes
        // unchanged.
        if (counter > 0)
            --counter;
        return true;
    };
    // The cast is tested before due, so a system of another type doesn't use up its counter.
    for (auto& entry : m_Systems)
        if (CpuSystem* system = dynamic_cast<CpuSystem*>(entry.second))
            if (due(system->updateCounter))
                data.systems.push_back(system);
    for (auto& entry : m_ProbeSets)
        if (due(entry.second->updateCounter))
            data.probeSets.push_back(entry.second);
    // Gives every thread a record pointing at the same work list, from which they take items in
    // turn. The list lives on this stack, which works because ExecuteTasks returns only when all
    // tasks are done.
    auto phase = [&](void (*work)(void*, int32_t, int32_t), size_t count, const wchar_t* name) {
        PhaseWorkList list;
        list.work = work;
        list.context = &data;
        list.itemCount = int32_t(count);
        // At least one record is made, since without a group the calling thread runs the first one
        // itself.
        const int32_t threads = m_Group != nullptr ? std::max(m_Group->GetNumThreads(), 1) : 1;
        std::vector<ThreadGroupTask> tasks;
        for (int32_t i = 0; i < threads; ++i)
            tasks.push_back(ThreadGroupTask{&list, nullptr, i});
        if (m_Group != nullptr)
            m_Group->ExecuteTasks(tasks.data(), name);
        else
            RunThreadGroupTask(tasks[0]);
    };
    // The incoming light is already summed above, so this phase has a single item that does
    // nothing.
    phase([](void*, int32_t, int32_t) {}, 1, L"Enlighten Input Lighting");
    phase(&SolveSystem, data.systems.size(), L"Enlighten Solvers");
    phase(&InterpolateProbeSet, data.probeSets.size(), L"Enlighten Dynamic Object Interpolation");
    // Cube maps have no update counter and are solved one after another on this thread.
    for (auto& entry : m_CubeMaps)
        entry.second->Solve(m_Incoming);
    // Systems that were not due keep their flags for a later update.
    for (CpuSystem* system : data.systems)
        system->ClearStateFlags();
    // Counted last, with release, so a reader that acquires the new count also sees the results of
    // that update.
    m_Updates.fetch_add(1, std::memory_order_release);
}

// Sleeps until signalled, then drains the ring. The thread group is started and stopped on this
// thread, around the whole loop.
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
    // Catches commands that were posted between the last drain and the sight of m_Quit.
    worker.ExecuteCommands();
    if (worker.m_Group != nullptr)
        worker.m_Group->StopThreads();
    return nullptr;
}

// Does nothing if the thread already exists. The group and the flags are set before pthread_create
// because ThreadMain may read them at once.
void MultithreadCpuWorker::StartUpdateThread(IThreadGroup* group)
{
    if (m_Thread != nullptr)
        return;
    m_Group = group;
    m_Quit.store(false);
    pthread_t* thread = new pthread_t;
    m_Running.store(true, std::memory_order_release);
    // On failure m_Running goes back to false, so Flush runs the commands on its caller's thread
    // instead.
    if (pthread_create(thread, nullptr, &ThreadMain, this) != 0)
    {
        m_Running.store(false);
        delete thread;
        return;
    }
    m_Thread = thread;
}

// Can be called again at no cost, as the shutdown step and both destructors do. The quit flag is
// set before the signal, so the thread finds it when it wakes. The join waits for the commands
// still queued.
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

// Returns once the commands queued so far have been executed, either here or by the update thread.
// It must not be called from the update thread, which would wait for a marker only it can run.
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

// The update thread stops the group's threads as it ends, so it is joined before the group is
// released. The group given in the properties belongs to the manager from then on.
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

// A failed creation is passed on as null, which the other overload answers with false.
bool MultithreadCpuUpdateManager::AddSystem(const Geo::GeoGuid& guid, int32_t albedoWidth, int32_t albedoHeight)
{
    BaseSystem* system = CreateSystem(guid);
    if (system != nullptr)
        system->SetAlbedoSize(albedoWidth, albedoHeight);
    return AddSystem(system);
}

void BaseSystem::Release()
{
    DeleteKitObject(this);
}

void BaseProbeSet::Release()
{
    DeleteKitObject(this);
}

// The GUID sits in header bytes 8 to 23, after the two size words of a system's core. A shorter
// header gives the default GUID.
Geo::GeoGuid GetCoreGuid(const ContainerObject* core)
{
    Geo::GeoGuid guid;
    if (core != nullptr && core->headerSize >= 24)
    {
        std::memcpy(&guid.first, core->header + 8, 8);
        std::memcpy(&guid.second, core->header + 16, 8);
    }
    return guid;
}

// Header bytes 24 to 27, or 0 when the header ends before them.
int32_t GetCoreEnvironmentResolution(const ContainerObject* core)
{
    int32_t resolution = 0;
    if (core != nullptr && core->headerSize >= 28)
        std::memcpy(&resolution, core->header + 24, 4);
    return resolution;
}

// Bit 0 of the word in header bytes 28 to 31. A shorter header counts as not directional.
bool IsCoreDirectional(const RadSystemCore* core)
{
    uint32_t flags = 0;
    if (core != nullptr && core->headerSize >= 32)
        std::memcpy(&flags, core->header + 28, 4);
    return (flags & 1) != 0;
}

// Makes the system without queuing it: AddSystem does that. The directional setting has to be in
// place by then, because AddSystem sets up the second output according to it.
BaseSystem* MultithreadCpuUpdateManager::AllocateSystem(const RadSystemCore* core, const InputWorkspace*,
                                                        const void*, int32_t)
{
    int32_t width = 0, height = 0;
    if (!GetTextureAlbedoSize(core, width, height))
        return nullptr;
    BaseSystem* system = CreateSystem(GetCoreGuid(core));
    if (system != nullptr)
        system->SetAlbedoSize(width, height);
    if (CpuSystem* cpu = dynamic_cast<CpuSystem*>(system))
        cpu->SetDirectional(IsCoreDirectional(core));
    return system;
}

// Null without a core or for another output kind than first order.
BaseProbeSet* MultithreadCpuUpdateManager::AllocateProbeSet(const RadProbeSetCore* core, const void*, const void*,
                                                            int32_t outputKind, float* output)
{
    if (core == nullptr || outputKind != kProbeOutputFirstOrder)
        return nullptr;
    return NewKitObject<BaseProbeSet>(GetCoreGuid(core), GetProbeSetProbeCount(core), output);
}

namespace
{
// Needs the sorted order that Hold keeps. The held lists let the manager answer HasSystem and
// HasProbeSet at once, without asking the worker.
bool HeldIn(const std::vector<Geo::GeoGuid>& held, const Geo::GeoGuid& guid)
{
    return std::binary_search(held.begin(), held.end(), guid);
}
// A GUID is stored once however often it is added, so a single LetGo removes it.
void Hold(std::vector<Geo::GeoGuid>& held, const Geo::GeoGuid& guid)
{
    auto at = std::lower_bound(held.begin(), held.end(), guid);
    if (at == held.end() || !(*at == guid))
        held.insert(at, guid);
}
void LetGo(std::vector<Geo::GeoGuid>& held, const Geo::GeoGuid& guid)
{
    auto at = std::lower_bound(held.begin(), held.end(), guid);
    if (at != held.end() && *at == guid)
        held.erase(at);
}
}

// Hands the system over to the worker, which deletes it on removal, on replacement by the same
// GUID, or at the end.
bool MultithreadCpuUpdateManager::AddSystem(BaseSystem* system)
{
    if (system == nullptr)
        return false;
    // Outputs are set up here, on the main thread: the engine's may make
    // textures.
    if (CpuSystem* cpu = dynamic_cast<CpuSystem*>(system))
    {
        cpu->SetUpOutput(0);
        if (cpu->IsDirectional())
            cpu->SetUpOutput(1);
    }
    // Noted before the command runs, so HasSystem may be true while the insert is still queued.
    Hold(m_HeldSystems, system->GetGuid());
    PostCommand(m_Worker, InsertCommand<BaseSystem>(system));
    return true;
}

bool MultithreadCpuUpdateManager::AddProbeSet(BaseProbeSet* probeSet)
{
    if (probeSet == nullptr)
        return false;
    Hold(m_HeldProbeSets, probeSet->GetGuid());
    PostCommand(m_Worker, InsertCommand<BaseProbeSet>(probeSet));
    return true;
}

bool MultithreadCpuUpdateManager::AddProbeSet(const Geo::GeoGuid& guid, int32_t probeCount)
{
    return AddProbeSet(NewKitObject<BaseProbeSet>(guid, probeCount));
}

bool MultithreadCpuUpdateManager::HasSystem(const Geo::GeoGuid& guid) const
{
    return HeldIn(m_HeldSystems, guid);
}

bool MultithreadCpuUpdateManager::HasProbeSet(const Geo::GeoGuid& guid) const
{
    return HeldIn(m_HeldProbeSets, guid);
}

// HasSystem is false from here on, but the system itself lives until the worker reaches the
// command.
void MultithreadCpuUpdateManager::RemoveSystem(const Geo::GeoGuid& guid)
{
    LetGo(m_HeldSystems, guid);
    PostCommand(m_Worker, EraseCommand(guid, true));
}

void MultithreadCpuUpdateManager::RemoveProbeSet(const Geo::GeoGuid& guid)
{
    LetGo(m_HeldProbeSets, guid);
    PostCommand(m_Worker, EraseCommand(guid, false));
}

void MultithreadCpuUpdateManager::SetLight(const Geo::GeoGuid& guid, const InputLight& light)
{
    PostCommand(m_Worker, LightCommand(guid, &light));
}

void MultithreadCpuUpdateManager::RemoveLight(const Geo::GeoGuid& guid)
{
    PostCommand(m_Worker, LightCommand(guid, nullptr));
}

// Copies the cube into a vector of its own, so the caller may reuse its memory on return. A
// resolution of 16 copies 6 * 16 * 16 * 4 = 6144 floats.
void MultithreadCpuUpdateManager::SetEnvironment(const Geo::GeoGuid& guid, int32_t resolution, const float* cube)
{
    const size_t count = resolution > 0 && cube != nullptr ? size_t(6) * size_t(resolution) * size_t(resolution) * 4 : 0;
    PostCommand(m_Worker, EnvironmentCommand(guid, resolution, new std::vector<float>(cube, cube + count)));
}

// The cube map ends up in two lists: m_CubeMapsForUpload for this thread's uploads and the
// worker's for solving. On every failure path the texture is released, as no cube map has taken it
// yet.
bool MultithreadCpuUpdateManager::AddCubeMap(const Geo::GeoGuid& guid, int32_t resolution)
{
    RemoveCubeMap(guid);  // a cube map added again starts afresh
    IGpuTextureAllocator* allocator = m_Properties.m_GpuTextureAllocator;
    // Output format 6 asks for texture format 3.
    const int32_t formatCode = m_Properties.m_CubemapOutputFormat == 6 ? 3 : m_Properties.m_CubemapOutputFormat;
    IGpuTexture* texture = allocator != nullptr ? allocator->CreateCubeMapTexture(resolution, formatCode) : nullptr;
    if (texture == nullptr)
        return false;
    if (texture->GetUpdater() == nullptr || !texture->GetUpdater()->IsFormat(formatCode))
    {
        std::fprintf(stderr, "SetGpuTexture: incompatible cube map texture format\n");
        texture->Release();
        return false;
    }
    BaseCubeMap* cubeMap = NewKitObject<BaseCubeMap>(guid, resolution, texture);
    if (cubeMap == nullptr)
    {
        texture->Release();
        return false;
    }
    m_CubeMapsForUpload.push_back(cubeMap);
    PostCommand(m_Worker, InsertCommand<BaseCubeMap>(cubeMap));
    return true;
}

// Blocks until the worker has run everything queued, updates included. Without that wait, a solve
// could still be writing into the texture being freed.
void MultithreadCpuUpdateManager::RemoveCubeMap(const Geo::GeoGuid& guid)
{
    auto at = std::find_if(m_CubeMapsForUpload.begin(), m_CubeMapsForUpload.end(),
                           [&](const BaseCubeMap* c) { return c->GetGuid() == guid; });
    if (at == m_CubeMapsForUpload.end())
        return;
    BaseCubeMap* cubeMap = *at;
    m_CubeMapsForUpload.erase(at);
    PostCommand(m_Worker, EraseCubeMapCommand(guid));
    // The worker lets go first; the texture is released here, on the main thread.
    m_Worker.Flush();
    DeleteKitObject(cubeMap);
}

bool MultithreadCpuUpdateManager::SetWorkerProperties(const UpdateManagerWorkerProperties& properties)
{
    // Written as a negated comparison so that NaN is refused along with 0 and negative values.
    if (!(properties.m_SeventhSetting > 0.0f))
        return false;
    PostCommand(m_Worker, WorkerPropertiesCommand(properties));
    return true;
}

// A counter of 0 halts systems and probe sets, -1 updates them in every update, and n gives them n
// more updates.
void MultithreadCpuUpdateManager::SetUpdateCounters(int32_t counter)
{
    PostCommand(m_Worker, CountersCommand(counter, false));
}

void MultithreadCpuUpdateManager::MarkEverythingForUpdate()
{
    PostCommand(m_Worker, CountersCommand(0, true));
}

void MultithreadCpuUpdateManager::EnvironmentChanged(const Geo::GeoGuid&)
{
    // Every system and probe set of this stand-in uses the one environment.
    MarkEverythingForUpdate();
}

// Once the thread is joined, Flush runs on the caller whatever is left in the ring, so the order
// of the two calls matters.
void MultithreadCpuUpdateManager::ShutdownStep()
{
    m_Worker.StopUpdateThread();
    m_Worker.Flush();
}

// Queues the update and returns without waiting for it. The uploads come first and show cube maps
// solved by earlier updates, so the result of this one appears at a later call.
void MultithreadCpuUpdateManager::Update()
{
    for (BaseCubeMap* cubeMap : m_CubeMapsForUpload)
        cubeMap->UploadIfSolved();
    PostCommand(m_Worker, UpdateCommand());
}
}
