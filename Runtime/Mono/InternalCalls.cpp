#include "Runtime/Mono/InternalCalls.h"

#include <map>
#include <string>
#include <vector>

#include "Runtime/Threads/Mutex.h"

namespace
{
// Registered at start-up, looked up from any thread that binds managed code.
struct InternalCallTable
{
    RecursiveMutex lock;
    std::map<std::string, const void*, std::less<>> functions;
    std::vector<void (*)()> registrations;
};

InternalCallTable& InternalCalls()
{
    // Never destroyed: registrations come from start-up code that may run
    // before and after static objects of other files.
    static InternalCallTable* table = new InternalCallTable();
    return *table;
}
}

void RegisterInternalCall(const char* signature, const void* function)
{
    if (signature == nullptr || function == nullptr)
        return;
    InternalCallTable& table = InternalCalls();
    MutexLock lock(table.lock);
    table.functions[signature] = function;
}

const void* FindInternalCall(const char* signature)
{
    if (signature == nullptr)
        return nullptr;
    InternalCallTable& table = InternalCalls();
    MutexLock lock(table.lock);
    const auto found = table.functions.find(std::string_view(signature));
    return found != table.functions.end() ? found->second : nullptr;
}

size_t GetInternalCallCount()
{
    InternalCallTable& table = InternalCalls();
    MutexLock lock(table.lock);
    return table.functions.size();
}

void ClearInternalCalls()
{
    InternalCallTable& table = InternalCalls();
    MutexLock lock(table.lock);
    table.functions.clear();
}

void AddInternalCallRegistration(void (*registration)())
{
    if (registration == nullptr)
        return;
    InternalCallTable& table = InternalCalls();
    MutexLock lock(table.lock);
    for (void (*added)() : table.registrations)
        if (added == registration)
            return;
    table.registrations.push_back(registration);
}

void RegisterInternalCalls()
{
    std::vector<void (*)()> registrations;
    {
        InternalCallTable& table = InternalCalls();
        MutexLock lock(table.lock);
        registrations = table.registrations;
    }
    for (void (*registration)() : registrations)
        registration();
}
