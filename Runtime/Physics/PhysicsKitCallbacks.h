#pragma once
#include <atomic>

#include "Platform/PhysX/PxPhysicsAPI.h"

// What the kit needs of its host: memory under the physics label, the
// engine's log, engine jobs for its tasks, and the task that tells the main
// thread a step is over. One module-global instance of each (two completion
// tasks: the simulation scene's and the cloth scene's).

class NovodexAllocator final : public physx::PxAllocatorCallback
{
public:
    void* allocate(size_t size, const char* typeName, const char* filename, int line) override;
    void deallocate(void* pointer) override;
};

// Debug warnings and performance warnings are dropped, debug information is
// a plain log line, everything else an error with the kit's file and line.
// Any thread.
class ErrorStream final : public physx::PxErrorCallback
{
public:
    void reportError(physx::PxErrorCode::Enum code, const char* message, const char* file, int line) override;
};

// Each task one engine job that runs it and then releases it; the fence is
// not waited on.
class PhysxJobDispatcher final : public physx::PxCpuDispatcher
{
public:
    void submitTask(physx::PxBaseTask& task) override;
    uint32_t getWorkerCount() const override;
};

// Sets its done flag when the step it continues has finished; the flag is
// written by a worker and polled by the main thread.
class CompletionTask final : public physx::PxLightCpuTask
{
public:
    void run() override { m_Done.store(true, std::memory_order_release); }
    const char* getName() const override { return "Completion Task"; }
    bool IsDone() const { return m_Done.load(std::memory_order_acquire); }
    // The step protocol's first step: this scene's task manager, no
    // continuation, one reference, not done.
    void Prepare(physx::PxScene& scene);
    physx::PxScene* GetScene() const { return m_Scene; }

private:
    std::atomic<bool> m_Done{false};
    physx::PxScene* m_Scene = nullptr;
};

// One step of the scene with the protocol: prepare the task, simulate, drop
// the reference, run queued engine jobs until the task is done, fetch.
void StepKitScene(physx::PxScene& scene, CompletionTask& task, float dt);

NovodexAllocator& GetNovodexAllocator();
ErrorStream& GetErrorStream();
PhysxJobDispatcher& GetPhysxJobDispatcher();
CompletionTask& GetSceneCompletionTask();
CompletionTask& GetClothCompletionTask();
