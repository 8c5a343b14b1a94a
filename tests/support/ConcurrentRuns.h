#pragma once
#include <cstddef>
#include <memory>

#include "Runtime/Threads/Thread.h"

namespace orvex::test
{
// Runs work on `others` engine threads and on the calling thread at once, and
// returns when every run has ended: for tests in which several threads work
// on one shared state. The threads share the one work object.
template<class Work>
void RunHereAndOnThreads(int others, Work work)
{
    const std::unique_ptr<Thread[]> threads(new Thread[static_cast<size_t>(others)]);
    for (int i = 0; i < others; ++i)
        threads[i].Run(
            [](void* data) -> void* {
                (*static_cast<Work*>(data))();
                return nullptr;
            },
            &work);
    work();
    for (int i = 0; i < others; ++i)
        threads[i].WaitForExit(false);
}
}
