#pragma once
// Lock-free building blocks of the job system: a LIFO and a FIFO whose heads are
// {pointer, counter} pairs swapped with one 16-byte compare-and-swap. The
// counter grows on every successful swap, so a recycled pointer cannot be
// mistaken for the one read earlier.
#include <cstdint>

#include "Runtime/Threads/SpinPause.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#if !defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
#error "the job system needs a lock-free 16-byte compare-and-swap (build with -mcx16 on x86-64)"
#endif

struct alignas(16) JobAtomicPair
{
    void* pointer;
    uint64_t tag;
};
static_assert(sizeof(JobAtomicPair) == 16, "the pair is swapped as one 16-byte value");

typedef unsigned __int128 JobPairBits;

inline JobPairBits JobPackPair(const void* pointer, uint64_t tag)
{
    return static_cast<JobPairBits>(reinterpret_cast<uintptr_t>(pointer)) | (static_cast<JobPairBits>(tag) << 64);
}

// The counter alone. ThreadSanitizer follows ordering per address: the 16-byte
// swap releases at the pair's first word, which an acquiring 8-byte load of the
// second word does not take from, so under it the load says so itself.
inline uint64_t JobLoadTag(const JobAtomicPair& pair)
{
    const uint64_t tag = __atomic_load_n(&pair.tag, __ATOMIC_ACQUIRE);
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<JobAtomicPair*>(&pair));
#endif
    return tag;
}

// Reads the counter before the pointer: every change of the pointer also raises
// the counter, and the compare-and-swap that follows a read checks both.
inline void JobLoadPair(const JobAtomicPair& pair, void*& pointer, uint64_t& tag)
{
    tag = JobLoadTag(pair);
    pointer = __atomic_load_n(&pair.pointer, __ATOMIC_ACQUIRE);
}

// Full-barrier 16-byte compare-and-swap (inlined cmpxchg16b / casp, never a lock).
inline bool JobCasPair(JobAtomicPair& pair, const void* oldPointer, uint64_t oldTag, const void* newPointer,
                       uint64_t newTag)
{
    return __sync_bool_compare_and_swap(reinterpret_cast<JobPairBits*>(&pair), JobPackPair(oldPointer, oldTag),
                                        JobPackPair(newPointer, newTag));
}

inline void JobStorePair(JobAtomicPair& pair, const void* pointer, uint64_t tag)
{
    void* oldPointer;
    uint64_t oldTag;
    do
        JobLoadPair(pair, oldPointer, oldTag);
    while (!JobCasPair(pair, oldPointer, oldTag, pointer, tag));
}


// The size of a cache line: each shared head sits on a line of its own, so
// that threads swapping one never take another's line away.
constexpr unsigned kJobCacheLine = 64;

// Waits after a lost swap: the loser steps back for a growing number of
// pause steps, so that threads contending for one head take turns instead
// of taking its line from each other on every try.
class JobBackoff
{
public:
    void Pause()
    {
        for (unsigned i = 0; i < m_Steps; ++i)
            SpinPause();
        if (m_Steps < kMaximumSteps)
            m_Steps <<= 1;
    }

private:
    enum : unsigned { kMaximumSteps = 8 };
    unsigned m_Steps = 1;
};

// Every node type begins with its link.
struct JobAtomicNode
{
    JobAtomicNode* next;
};

inline JobAtomicNode* JobLoadNext(const JobAtomicNode* node)
{
    return __atomic_load_n(&node->next, __ATOMIC_ACQUIRE);
}

inline void JobStoreNext(JobAtomicNode* node, JobAtomicNode* next)
{
    __atomic_store_n(&node->next, next, __ATOMIC_RELEASE);
}

class alignas(kJobCacheLine) JobAtomicStack
{
public:
    void Push(JobAtomicNode* node) { PushChain(node, node); }

    // first .. last are already linked.
    void PushChain(JobAtomicNode* first, JobAtomicNode* last)
    {
        JobBackoff backoff;
        for (;;)
        {
            void* top;
            uint64_t tag;
            JobLoadPair(m_Head, top, tag);
            JobStoreNext(last, static_cast<JobAtomicNode*>(top));
            if (JobCasPair(m_Head, top, tag, first, tag + 1))
                return;
            backoff.Pause();
        }
    }

    // lostSwaps (when given) counts the swaps other threads won meanwhile.
    JobAtomicNode* Pop(unsigned* lostSwaps = nullptr)
    {
        JobBackoff backoff;
        for (;;)
        {
            void* top;
            uint64_t tag;
            JobLoadPair(m_Head, top, tag);
            if (top == nullptr)
                return nullptr;
            // A popped node stays allocated (records are only recycled), so its
            // link can be read even when another thread took it meanwhile.
            JobAtomicNode* next = JobLoadNext(static_cast<JobAtomicNode*>(top));
            if (JobCasPair(m_Head, top, tag, next, tag + 1))
                return static_cast<JobAtomicNode*>(top);
            if (lostSwaps != nullptr)
                ++*lostSwaps;
            backoff.Pause();
        }
    }

    // Up to count nodes from the top in one swap, still linked in stack order
    // (the last one's link is left as it was); the number taken goes to taken.
    JobAtomicNode* PopChain(unsigned count, JobAtomicNode*& last, unsigned& taken)
    {
        JobBackoff backoff;
        for (;;)
        {
            void* top;
            uint64_t tag;
            JobLoadPair(m_Head, top, tag);
            taken = 0;
            if (top == nullptr || count == 0)
                return nullptr;
            // Nodes stay allocated while they can be in a list, so the links
            // can be walked even when other threads change the list meanwhile:
            // the swap then fails and the walk starts again.
            JobAtomicNode* end = static_cast<JobAtomicNode*>(top);
            JobAtomicNode* next = JobLoadNext(end);
            unsigned n = 1;
            while (n < count && next != nullptr)
            {
                end = next;
                next = JobLoadNext(end);
                ++n;
            }
            if (JobCasPair(m_Head, top, tag, next, tag + 1))
            {
                last = end;
                taken = n;
                return static_cast<JobAtomicNode*>(top);
            }
            backoff.Pause();
        }
    }

    JobAtomicNode* PopAll()
    {
        for (;;)
        {
            void* top;
            uint64_t tag;
            JobLoadPair(m_Head, top, tag);
            if (top == nullptr)
                return nullptr;
            if (JobCasPair(m_Head, top, tag, nullptr, tag + 1))
                return static_cast<JobAtomicNode*>(top);
        }
    }

    bool IsEmpty() const { return __atomic_load_n(&m_Head.pointer, __ATOMIC_ACQUIRE) == nullptr; }

    // A hint: two or more nodes were on the stack when it was read (a node
    // read here may be taken meanwhile, but stays allocated).
    bool HoldsSeveral() const
    {
        const JobAtomicNode* top = static_cast<const JobAtomicNode*>(__atomic_load_n(&m_Head.pointer, __ATOMIC_ACQUIRE));
        return top != nullptr && JobLoadNext(top) != nullptr;
    }

private:
    JobAtomicPair m_Head = {nullptr, 0};
};
static_assert(sizeof(JobAtomicStack) == kJobCacheLine, "a stack head fills its own cache line");

// Node of the group queue and the group free list: its link, then three payload
// words (the group and two words cleared when the group is allocated).
struct JobQueueNode : JobAtomicNode
{
    void* payload[3];
};

// FIFO with a dummy node. Dequeue hands out the old dummy carrying the payload
// of the node that follows it, which becomes the new dummy: the node that comes
// out is not the node that went in.
class alignas(kJobCacheLine) JobAtomicQueue
{
public:
    explicit JobAtomicQueue(JobQueueNode* dummy)
    {
        dummy->next = nullptr;
        m_Head = {dummy, 0};
        m_Tail = dummy;
    }

    void Enqueue(JobQueueNode* node) { EnqueueChain(node, node); }

    void EnqueueChain(JobQueueNode* first, JobQueueNode* last)
    {
        JobStoreNext(last, nullptr);
        JobQueueNode* previous = __atomic_exchange_n(&m_Tail, last, __ATOMIC_ACQ_REL);
        JobStoreNext(previous, first);
    }

    JobQueueNode* Dequeue()
    {
        JobBackoff backoff;
        for (;;)
        {
            void* headPointer;
            uint64_t tag;
            JobLoadPair(m_Head, headPointer, tag);
            JobQueueNode* head = static_cast<JobQueueNode*>(headPointer);
            JobQueueNode* next = static_cast<JobQueueNode*>(JobLoadNext(head));
            if (next == nullptr)
                return nullptr;
            void* payload[3];
            for (int i = 0; i < 3; ++i)
                payload[i] = __atomic_load_n(&next->payload[i], __ATOMIC_RELAXED);
            if (JobCasPair(m_Head, head, tag, next, tag + 1))
            {
                // Atomic, as the reads above: a thread holding an old head may
                // still read this node's payload (its swap then fails).
                for (int i = 0; i < 3; ++i)
                    __atomic_store_n(&head->payload[i], payload[i], __ATOMIC_RELAXED);
                return head;
            }
            backoff.Pause();
        }
    }

    // A hint: nothing was queued when the head was read.
    bool IsEmpty() const
    {
        const JobQueueNode* head = static_cast<const JobQueueNode*>(__atomic_load_n(&m_Head.pointer, __ATOMIC_ACQUIRE));
        return JobLoadNext(head) == nullptr;
    }

    // The current dummy (freed with the queue).
    JobQueueNode* GetDummy() const { return static_cast<JobQueueNode*>(m_Head.pointer); }

private:
    // Takers swap the head, producers exchange the tail: a line each.
    alignas(kJobCacheLine) JobAtomicPair m_Head;
    alignas(kJobCacheLine) JobQueueNode* m_Tail;
};
