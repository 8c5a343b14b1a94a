#include "Runtime/Utilities/InitCleanup.h"

#include <cstdio>
#include <cstdlib>

namespace
{
// A plain table: registration runs from static initialisers, in any order, so
// nothing here may need a constructor.
struct InitCleanupEntry
{
    int order;
    void* userData;
    InitCleanupCallback init;
    InitCleanupCallback cleanup;
    bool done;
};

InitCleanupEntry g_InitCleanupEntries[kMaxInitCleanupRegistrations];
int g_InitCleanupCount = 0;

// Insertion sort: stable, allocation-free, and the table is small.
void SortInitCleanupEntries(int count)
{
    for (int i = 1; i < count; ++i)
    {
        InitCleanupEntry entry = g_InitCleanupEntries[i];
        int j = i - 1;
        while (j >= 0 && g_InitCleanupEntries[j].order > entry.order)
        {
            g_InitCleanupEntries[j + 1] = g_InitCleanupEntries[j];
            --j;
        }
        g_InitCleanupEntries[j + 1] = entry;
    }
}
}

void RegisterInitCleanup(InitCleanupCallback init, InitCleanupCallback cleanup, int order, void* userData)
{
    if (g_InitCleanupCount >= kMaxInitCleanupRegistrations)
    {
        std::fprintf(stderr, "RegisterInitCleanup: more than %d registrations\n", kMaxInitCleanupRegistrations);
        std::abort();
    }
    InitCleanupEntry& entry = g_InitCleanupEntries[g_InitCleanupCount++];
    entry.order = order;
    entry.userData = userData;
    entry.init = init;
    entry.cleanup = cleanup;
    entry.done = false;
}

void RunInitCallbacks()
{
    SortInitCleanupEntries(g_InitCleanupCount);
    // The count is read again at every step: an init callback may register more.
    for (int i = 0; i < g_InitCleanupCount; ++i)
    {
        InitCleanupEntry& entry = g_InitCleanupEntries[i];
        if (entry.init != nullptr && !entry.done)
        {
            entry.done = true;
            entry.init(entry.userData);
        }
    }
}

void RunCleanupCallbacks()
{
    for (int i = g_InitCleanupCount - 1; i >= 0; --i)
        if (g_InitCleanupEntries[i].cleanup != nullptr)
            g_InitCleanupEntries[i].cleanup(g_InitCleanupEntries[i].userData);
}

int GetInitCleanupRegistrationCount()
{
    return g_InitCleanupCount;
}
