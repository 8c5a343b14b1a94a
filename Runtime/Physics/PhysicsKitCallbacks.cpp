/*
 * Connects the kit to the engine's allocator, log and job queue, and runs one simulation step to
 * its end. StepKitScene holds a reference on the completion task while the kit starts, then helps
 * with queued jobs until a worker marks the task done.
 */
#include "Runtime/Physics/PhysicsKitCallbacks.h"

#include <thread>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Logging/LogAssert.h"

void* NovodexAllocator::allocate(size_t size, const char*, const char*, int)
{
    return AllocateWithLabel(size, 16, kMemPhysics, kAllocateOptionNone, "", __LINE__);
}

void NovodexAllocator::deallocate(void* pointer)
{
    FreeWithLabel(pointer, kMemPhysics);
}

void ErrorStream::reportError(physx::PxErrorCode::Enum code, const char* message, const char* file, int line)
{
    switch (code)
    {
    case physx::PxErrorCode::eDEBUG_WARNING:
    case physx::PxErrorCode::ePERF_WARNING: return;
    case physx::PxErrorCode::eDEBUG_INFO: LogMessage(message, 0, "", 0, kLogModeLog); return;
    default: LogMessage(message, 0, file != nullptr ? file : "", line, kLogModeError); return;
    }
}

namespace
{
void RunKitTask(void* userData)
{
    auto* task = static_cast<physx::PxBaseTask*>(userData);
    task->run();
    task->release();
}
}  // namespace

void PhysxJobDispatcher::submitTask(physx::PxBaseTask& task)
{
    JobFence fence;
    ScheduleJob(fence, &RunKitTask, &task, kJobSchedulePushNow);
}

uint32_t PhysxJobDispatcher::getWorkerCount() const
{
    return GetJobQueueThreadCount();
}

void CompletionTask::Prepare(physx::PxScene& scene)
{
    m_Scene = &scene;
    m_Done.store(false, std::memory_order_release);
    // Setting the continuation gives the task one reference, so it cannot run until StepKitScene
    // drops that reference.
    setContinuation(*scene.getTaskManager(), nullptr);
}

void StepKitScene(physx::PxScene& scene, CompletionTask& task, float dt)
{
    task.Prepare(scene);
    scene.simulate(dt, &task, nullptr, 0, true);
    // The kit took its own reference in simulate; with ours gone, the task runs when the step
    // ends.
    task.removeReference();
    while (!task.IsDone())
        if (!ExecuteJobFromQueue())
            std::this_thread::yield();
    // The kit calls the event callbacks from here, so contact and trigger records are gathered on
    // the calling thread.
    scene.fetchResults(true);
}

NovodexAllocator& GetNovodexAllocator()
{
    static NovodexAllocator allocator;
    return allocator;
}
ErrorStream& GetErrorStream()
{
    static ErrorStream stream;
    return stream;
}
PhysxJobDispatcher& GetPhysxJobDispatcher()
{
    static PhysxJobDispatcher dispatcher;
    return dispatcher;
}
CompletionTask& GetSceneCompletionTask()
{
    static CompletionTask task;
    return task;
}
CompletionTask& GetClothCompletionTask()
{
    static CompletionTask task;
    return task;
}
