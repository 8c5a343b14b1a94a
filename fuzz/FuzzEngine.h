#pragma once
// The few engine services a harness needs (those of the file streams, or the
// object model for class transfers): in the replay test the shared test main
// has started them; a libFuzzer program starts them here on its first input.
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/InitCleanup.h"
#include "bench/support/ObjectModelEngine.h"
#include "tests/support/TransferRoundTrip.h"

inline void EnsureFuzzEngine()
{
    if (GetFileSystemIfCreated() != nullptr)
        return;
    Thread::SetMainThreadID(Thread::GetCurrentThreadID());
    InitializeMainThreadAllocators();
    InitializeFileSystem();
    RunInitCallbacks();
}

// The object model for a harness over class transfers, unless a class the
// harness registered (probeClassID) is there already.
inline void EnsureFuzzObjectModel(int probeClassID)
{
    if (FindClassInfo(probeClassID) != nullptr)
        return;
    Thread::SetMainThreadID(Thread::GetCurrentThreadID());
    InitializeMainThreadAllocators();
    RunInitCallbacks();
    RegisterAllEngineClasses();
    InitializeAllClasses();
    CreateEngineMessageTable();
    InitializeManagerContext();
    CallPostInitializeClasses();
    BuildEngineMessageTable();
}

// The object model with the file system and the persistent manager, in the
// engine's order: for harnesses that open serialized files.
inline void EnsureFuzzObjectModelWithFiles()
{
    if (GetPersistentManagerPtr() == nullptr)
        orvex::bench::StartObjectModelEngine(true);
}

// A harness's object from untrusted bytes: byte 0 picks one of four classes
// (bits 0-1) and the reader (native, swapped or converting along the class's
// own tree, bits 2 and up); the rest is the object's data.
inline Object* ProduceObjectFromFuzzBytes(const int (&classIDs)[4], const uint8_t* data, size_t size)
{
    Object* object = Object::Produce(classIDs[data[0] & 3], 0, kMemBaseObject, kCreateDefault);
    if (object == nullptr)
        __builtin_trap();
    orvex::test::ReadObjectBytesAsGiven(*object, data + 1, size - 1, orvex::test::kAllReaders[(data[0] >> 2) % 3]);
    return object;
}
