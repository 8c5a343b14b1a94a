/*
 * Forwards internal-call registration and lookup to the managed runtime, and keeps the list of
 * module registration functions that RegisterInternalCalls later runs to fill that registry. The
 * mutex guards this list only, not the runtime's registry.
 */
#include "Runtime/Mono/InternalCalls.h"

#include <mutex>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"

namespace
{
struct Registrations
{
    std::mutex lock;
    std::vector<void (*)()> functions;
};

Registrations& GetRegistrations()
{
    // Never destroyed: registrations come from start-up code that may run
    // before and after static objects of other files.
    static Registrations* registrations = new Registrations();
    return *registrations;
}
}

void AddInternalCall(const char* name, const void* function)
{
    mrt::AddInternalCall(name, function);
}

const void* FindInternalCall(const char* signature)
{
    return mrt::ResolveInternalCall(signature);
}

size_t GetInternalCallCount()
{
    return mrt::GetInternalCallCount();
}

void AddInternalCallRegistration(void (*registration)())
{
    if (registration == nullptr)
        return;
    Registrations& registrations = GetRegistrations();
    std::lock_guard<std::mutex> lock(registrations.lock);
    for (void (*added)() : registrations.functions)
        if (added == registration)
            return;
    registrations.functions.push_back(registration);
}

void RegisterInternalCalls()
{
    std::vector<void (*)()> functions;
    {
        Registrations& registrations = GetRegistrations();
        std::lock_guard<std::mutex> lock(registrations.lock);
        // Running from a copy leaves the lock free, so a registration function may itself call
        // AddInternalCallRegistration without deadlocking. What it adds is not in this copy and
        // waits for the next RegisterInternalCalls.
        functions = registrations.functions;
    }
    for (void (*registration)() : functions)
        registration();
}
