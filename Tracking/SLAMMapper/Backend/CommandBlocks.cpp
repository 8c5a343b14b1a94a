/*
 * Rounds each request up to a size class and recycles freed blocks through linked lists threaded
 * through the blocks themselves. allocate pops from the calling thread's list and, when that is
 * empty, takes over the whole shared list of the class. release pushes to the shared list even
 * when the same thread allocated the block. It works the class out again from the size, so it must
 * be given the size allocate got.
 */
#include "Tracking/SLAMMapper/Backend/CommandBlocks.h"

#include <atomic>
#include <new>

#include "Platform/Sanitizers/AddressSanitizerOn.h"

#define VRIX_COMMAND_BLOCKS_POOLED (!ORVEX_ADDRESS_SANITIZER)

namespace VRIX::CommandBlocks
{
namespace
{
// Must stay in ascending order, as the first class that fits is taken: 65 bytes get a 128-byte
// block, while 513 fit none and go to the global allocator.
constexpr std::size_t kCommandBlockSizes[] = {64, 128, 256, 512};
constexpr int kCommandBlockClasses = int(sizeof(kCommandBlockSizes) / sizeof(kCommandBlockSizes[0]));

struct FreeCommandBlock
{
    // Overlays the first bytes of a free block, so the link is gone once the block is handed out.
    FreeCommandBlock* next;
};

int CommandBlockClass(std::size_t size)
{
    for (int c = 0; c < kCommandBlockClasses; ++c)
        if (size <= kCommandBlockSizes[c])
            return c;
    return -1;
}

// The blocks freed on any thread. Pushes compare only the head and taking
// exchanges the whole list, so no block's next is read by a comparison (no
// ABA).
std::atomic<FreeCommandBlock*> g_FreedCommandBlocks[kCommandBlockClasses];

void PushFreedCommandBlocks(int sizeClass, FreeCommandBlock* first, FreeCommandBlock* last)
{
    FreeCommandBlock* head = g_FreedCommandBlocks[sizeClass].load(std::memory_order_relaxed);
    // A failed exchange reloads head, so the link has to be set again on each try. The release
    // order makes the links visible to the thread that takes the list with acquire.
    do
        last->next = head;
    while (!g_FreedCommandBlocks[sizeClass].compare_exchange_weak(head, first, std::memory_order_release,
                                                     std::memory_order_relaxed));
}

// A thread's own blocks; a thread that ends hands them back.
struct ThreadCommandBlocks
{
    FreeCommandBlock* heads[kCommandBlockClasses] = {};
    ~ThreadCommandBlocks()
    {
        for (int c = 0; c < kCommandBlockClasses; ++c)
            if (FreeCommandBlock* first = heads[c])
            {
                // Finding the tail lets the whole chain go back with one push.
                FreeCommandBlock* last = first;
                while (last->next != nullptr)
                    last = last->next;
                PushFreedCommandBlocks(c, first, last);
            }
    }
};
thread_local ThreadCommandBlocks t_CommandBlocks;
}

void* allocate(std::size_t size)
{
    const int sizeClass = VRIX_COMMAND_BLOCKS_POOLED ? CommandBlockClass(size) : -1;
    if (sizeClass < 0)
        return ::operator new(size);
    FreeCommandBlock*& head = t_CommandBlocks.heads[sizeClass];
    if (head == nullptr)
        head = g_FreedCommandBlocks[sizeClass].exchange(nullptr, std::memory_order_acquire);
    if (FreeCommandBlock* block = head)
    {
        head = block->next;
        return block;
    }
    // Allocates the full class size, not the requested one, because the block may later serve a
    // larger request of its class.
    return ::operator new(kCommandBlockSizes[sizeClass]);
}

bool pooled()
{
    return VRIX_COMMAND_BLOCKS_POOLED != 0;
}

void release(void* block, std::size_t size) noexcept
{
    if (block == nullptr)
        return;
    const int sizeClass = VRIX_COMMAND_BLOCKS_POOLED ? CommandBlockClass(size) : -1;
    if (sizeClass < 0)
    {
        ::operator delete(block);
        return;
    }
    FreeCommandBlock* freed = static_cast<FreeCommandBlock*>(block);
    PushFreedCommandBlocks(sizeClass, freed, freed);
}
}
