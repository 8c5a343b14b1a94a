#include "Runtime/Allocator/TLSF.h"

#include <cstdint>
#include <cstring>

#include "Runtime/Logging/LogAssert.h"

#include "Platform/Sanitizers/AddressSanitizerOn.h"

#if ORVEX_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#define ORVEX_TLSF_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ORVEX_TLSF_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace tlsf
{
namespace
{
enum : int
{
    kSLLog2 = 5,
    kSLCount = 1 << kSLLog2,
    kAlignLog2 = 3,
    kFLMax = 32,
    kFLShift = kSLLog2 + kAlignLog2,
    kFLCount = kFLMax - kFLShift + 1,
};
constexpr size_t kAlign = size_t(1) << kAlignLog2;
constexpr size_t kSmallBlock = size_t(1) << kFLShift;
constexpr size_t kBlockMax = size_t(1) << kFLMax;

// A block: the previous physical block (valid only while that one is free; it
// lives in that block's last word), the size with two flag bits, and the
// free-list links (inside the payload, so only while free).
struct Block
{
    Block* prevPhysical;
    size_t size;
    Block* nextFree;
    Block* prevFree;
};
constexpr size_t kFreeBit = 1;
constexpr size_t kPrevFreeBit = 2;
constexpr size_t kHeaderOverhead = sizeof(size_t);
constexpr size_t kPayloadOffset = offsetof(Block, size) + sizeof(size_t);
constexpr size_t kBlockMin = sizeof(Block) - sizeof(Block*);
constexpr size_t kGapMinimum = sizeof(Block);
static_assert(kBlockMin == kMinimumBlockSize, "smallest block");

struct Control
{
    Block nullBlock;  // the end marker of every free list
    uint32_t flBitmap;
    uint32_t slBitmap[kFLCount];
    Block* blocks[kFLCount][kSLCount];
};
static_assert(sizeof(Control) == kControlSize, "control structure size");
static_assert(kControlSize + kPoolOverhead + kBlockMin == kMinimumPoolSize, "smallest pool");

inline int LowestBit(uint32_t w) { return __builtin_ctz(w); }
inline int HighestBit(size_t w) { return 63 - __builtin_clzll(static_cast<unsigned long long>(w)); }

inline size_t SizeOf(const Block* b) { return b->size & ~(kFreeBit | kPrevFreeBit); }
inline void SetSize(Block* b, size_t size) { b->size = size | (b->size & (kFreeBit | kPrevFreeBit)); }
inline bool IsLast(const Block* b) { return SizeOf(b) == 0; }
inline bool IsFree(const Block* b) { return (b->size & kFreeBit) != 0; }
inline bool IsPrevFree(const Block* b) { return (b->size & kPrevFreeBit) != 0; }
inline void SetFree(Block* b) { b->size |= kFreeBit; }
inline void SetUsed(Block* b) { b->size &= ~kFreeBit; }
inline void SetPrevFree(Block* b) { b->size |= kPrevFreeBit; }
inline void SetPrevUsed(Block* b) { b->size &= ~kPrevFreeBit; }

inline Block* FromPayload(const void* p)
{
    return reinterpret_cast<Block*>(const_cast<char*>(static_cast<const char*>(p)) - kPayloadOffset);
}
inline void* ToPayload(const Block* b)
{
    return const_cast<char*>(reinterpret_cast<const char*>(b)) + kPayloadOffset;
}
inline Block* OffsetToBlock(const void* p, ptrdiff_t offset)
{
    return reinterpret_cast<Block*>(const_cast<char*>(static_cast<const char*>(p)) + offset);
}
inline Block* NextPhysical(const Block* b)
{
    return OffsetToBlock(ToPayload(b), static_cast<ptrdiff_t>(SizeOf(b) - kHeaderOverhead));
}
inline Block* LinkNext(Block* b)
{
    Block* next = NextPhysical(b);
    next->prevPhysical = b;
    return next;
}
inline void MarkFree(Block* b)
{
    Block* next = LinkNext(b);
    SetPrevFree(next);
    SetFree(b);
}
inline void MarkUsed(Block* b)
{
    Block* next = NextPhysical(b);
    SetPrevUsed(next);
    SetUsed(b);
}

inline size_t AlignUp(size_t x, size_t a) { return (x + (a - 1)) & ~(a - 1); }
inline size_t AlignDown(size_t x, size_t a) { return x - (x & (a - 1)); }
inline void* AlignPointer(const void* p, size_t a)
{
    return reinterpret_cast<void*>(AlignUp(reinterpret_cast<uintptr_t>(p), a));
}

// 0 for a request that cannot be served at all.
inline size_t AdjustRequest(size_t size, size_t align)
{
    if (size == 0 || size >= kBlockMax)
        return 0;
    const size_t aligned = AlignUp(size, align);
    if (aligned >= kBlockMax)
        return 0;
    return aligned < kBlockMin ? kBlockMin : aligned;
}

// A block's payload starts 8 bytes past its size word, and the next block's
// payload lies its size + 8 bytes further on. Sizes of 16k + 8 bytes (still
// multiples of 8; the smallest block, 24, is one) therefore keep every payload
// on the grain of the first one, and a pool whose memory is 16-aligned starts
// its first payload on 16 (the control structure is 16k + 8 bytes): every
// block of such a pool is 16-aligned, and an alignment of 16 needs no gap.
constexpr size_t kGrain = 16;
static_assert(kControlSize % kGrain == kAlign && kBlockMin % kGrain == kAlign, "payloads keep the grain");
inline size_t AdjustPlainRequest(size_t size)
{
    if (size == 0 || size >= kBlockMax - kGrain)
        return 0;
    const size_t onGrain = AlignUp(size + kAlign, kGrain) - kAlign;
    return onGrain < kBlockMin ? kBlockMin : onGrain;
}
inline bool PayloadsOnGrain(const void* tlsf) { return (reinterpret_cast<uintptr_t>(tlsf) & (kGrain - 1)) == 0; }

inline void MappingInsert(size_t size, int& fl, int& sl)
{
    if (size < kSmallBlock)
    {
        fl = 0;
        sl = static_cast<int>(size / (kSmallBlock / kSLCount));
    }
    else
    {
        fl = HighestBit(size);
        sl = static_cast<int>((size >> (fl - kSLLog2)) ^ (size_t(1) << kSLLog2));
        fl -= kFLShift - 1;
    }
}

// Rounds up to the next class so that any block of that class fits.
inline void MappingSearch(size_t size, int& fl, int& sl)
{
    if (size >= (size_t(1) << kSLLog2))
        size += (size_t(1) << (HighestBit(size) - kSLLog2)) - 1;
    MappingInsert(size, fl, sl);
}

Block* SearchSuitable(Control* c, int& fl, int& sl)
{
    uint32_t slMap = c->slBitmap[fl] & (~0u << sl);
    if (slMap == 0)
    {
        const uint32_t flMap = (fl + 1 < 32) ? (c->flBitmap & (~0u << (fl + 1))) : 0;
        if (flMap == 0)
            return nullptr;
        fl = LowestBit(flMap);
        slMap = c->slBitmap[fl];
    }
    sl = LowestBit(slMap);
    return c->blocks[fl][sl];
}

void RemoveFree(Control* c, Block* b, int fl, int sl)
{
    Block* prev = b->prevFree;
    Block* next = b->nextFree;
    next->prevFree = prev;
    prev->nextFree = next;
    if (c->blocks[fl][sl] == b)
    {
        c->blocks[fl][sl] = next;
        if (next == &c->nullBlock)
        {
            c->slBitmap[fl] &= ~(1u << sl);
            if (c->slBitmap[fl] == 0)
                c->flBitmap &= ~(1u << fl);
        }
    }
}

void InsertFree(Control* c, Block* b, int fl, int sl)
{
    Block* current = c->blocks[fl][sl];
    b->nextFree = current;
    b->prevFree = &c->nullBlock;
    current->prevFree = b;
    c->blocks[fl][sl] = b;
    c->flBitmap |= 1u << fl;
    c->slBitmap[fl] |= 1u << sl;
}

void RemoveBlock(Control* c, Block* b)
{
    int fl, sl;
    MappingInsert(SizeOf(b), fl, sl);
    RemoveFree(c, b, fl, sl);
}

void InsertBlock(Control* c, Block* b)
{
    int fl, sl;
    MappingInsert(SizeOf(b), fl, sl);
    InsertFree(c, b, fl, sl);
}

inline bool CanSplit(const Block* b, size_t size) { return SizeOf(b) >= sizeof(Block) + size; }

// Cuts b to size; the rest becomes a free block (not yet in a list) whose
// predecessor flag says "used" until the caller decides.
Block* Split(Block* b, size_t size)
{
    Block* rest = OffsetToBlock(ToPayload(b), static_cast<ptrdiff_t>(size - kHeaderOverhead));
    const size_t restSize = SizeOf(b) - (size + kHeaderOverhead);
    rest->size = restSize;  // flags clear
    SetSize(b, size);
    MarkFree(rest);
    return rest;
}

Block* Absorb(Block* prev, Block* b)
{
    prev->size += SizeOf(b) + kHeaderOverhead;
    LinkNext(prev);
    return prev;
}

Block* MergePrev(Control* c, Block* b)
{
    if (IsPrevFree(b))
    {
        Block* prev = b->prevPhysical;
        RemoveBlock(c, prev);
        b = Absorb(prev, b);
    }
    return b;
}

Block* MergeNext(Control* c, Block* b)
{
    Block* next = NextPhysical(b);
    if (IsFree(next))
    {
        RemoveBlock(c, next);
        b = Absorb(b, next);
    }
    return b;
}

void TrimFree(Control* c, Block* b, size_t size)
{
    if (CanSplit(b, size))
    {
        Block* rest = Split(b, size);
        LinkNext(b);
        SetPrevFree(rest);
        InsertBlock(c, rest);
    }
}

void TrimUsed(Control* c, Block* b, size_t size)
{
    if (CanSplit(b, size))
    {
        Block* rest = Split(b, size);
        SetPrevUsed(rest);
        rest = MergeNext(c, rest);
        InsertBlock(c, rest);
    }
}

Block* TrimFreeLeading(Control* c, Block* b, size_t size)
{
    Block* rest = b;
    if (CanSplit(b, size))
    {
        rest = Split(b, size - kHeaderOverhead);
        SetPrevFree(rest);
        LinkNext(b);
        InsertBlock(c, b);
    }
    return rest;
}

Block* LocateFree(Control* c, size_t size)
{
    if (size == 0)
        return nullptr;
    int fl = 0, sl = 0;
    MappingSearch(size, fl, sl);
    if (fl >= kFLCount)
        return nullptr;
    Block* b = SearchSuitable(c, fl, sl);
    if (b == nullptr || b == &c->nullBlock)
        return nullptr;
    RemoveFree(c, b, fl, sl);
    return b;
}

void* PrepareUsed(Control* c, Block* b, size_t size)
{
    if (b == nullptr)
        return nullptr;
    TrimFree(c, b, size);
    MarkUsed(b);
    return ToPayload(b);
}

inline Block* FirstBlock(Control* c)
{
    return OffsetToBlock(reinterpret_cast<char*>(c) + sizeof(Control), -static_cast<ptrdiff_t>(kHeaderOverhead));
}

void PrintBlock(void* ptr, size_t size, bool used, void*)
{
    PrintConsole("\t%p %s size: %x (%p)\n", ptr, used ? "used" : "free", static_cast<unsigned>(size),
                 static_cast<void*>(FromPayload(ptr)));
}
}

Instance Create(void* memory, size_t bytes)
{
    if (memory == nullptr || bytes < kMinimumPoolSize)
    {
        PrintConsole("tlsf_create: Pool size must be at least %d bytes.\n", static_cast<int>(kMinimumPoolSize));
        return nullptr;
    }
    Control* c = static_cast<Control*>(memory);
    c->nullBlock.nextFree = &c->nullBlock;
    c->nullBlock.prevFree = &c->nullBlock;
    c->nullBlock.prevPhysical = nullptr;
    c->nullBlock.size = 0;
    c->flBitmap = 0;
    for (int i = 0; i < kFLCount; ++i)
    {
        c->slBitmap[i] = 0;
        for (int j = 0; j < kSLCount; ++j)
            c->blocks[i][j] = &c->nullBlock;
    }

    // The pool's one block takes a size of 16k + 8 bytes (see AdjustPlainRequest).
    size_t poolBytes = AlignDown(bytes - sizeof(Control) - 2 * kHeaderOverhead + kAlign, kGrain) - kAlign;
    if (poolBytes > kBlockMax - kAlign)
        poolBytes = kBlockMax - kAlign;
    // The first block's previous-block word lies before the pool and is never
    // used: its predecessor is never free.
    Block* b = FirstBlock(c);
    b->size = poolBytes;
    SetFree(b);
    SetPrevUsed(b);
    InsertBlock(c, b);
    Block* sentinel = LinkNext(b);
    sentinel->size = 0;
    SetUsed(sentinel);
    SetPrevFree(sentinel);
    return c;
}

void* Malloc(Instance tlsf, size_t size)
{
    Control* c = static_cast<Control*>(tlsf);
    const size_t adjusted = AdjustPlainRequest(size);
    return PrepareUsed(c, LocateFree(c, adjusted), adjusted);
}

void* Memalign(Instance tlsf, size_t align, size_t size)
{
    Control* c = static_cast<Control*>(tlsf);
    if (align <= kAlign || (align <= kGrain && PayloadsOnGrain(c)))
        return Malloc(tlsf, size);
    const size_t adjusted = AdjustPlainRequest(size);
    if (adjusted == 0)
        return nullptr;
    const size_t withGap = AdjustRequest(adjusted + align + kGapMinimum, align);
    if (withGap == 0)
        return nullptr;
    Block* b = LocateFree(c, withGap);
    if (b == nullptr)
        return nullptr;
    void* ptr = ToPayload(b);
    char* aligned = static_cast<char*>(AlignPointer(ptr, align));
    size_t gap = static_cast<size_t>(aligned - static_cast<char*>(ptr));
    if (gap != 0 && gap < kGapMinimum)
    {
        // Too small a gap to hold a free block: move to the next boundary.
        const size_t remain = kGapMinimum - gap;
        const size_t offset = remain > align ? remain : align;
        aligned = static_cast<char*>(AlignPointer(aligned + offset, align));
        gap = static_cast<size_t>(aligned - static_cast<char*>(ptr));
    }
    if (gap != 0)
        b = TrimFreeLeading(c, b, gap);
    return PrepareUsed(c, b, adjusted);
}

void Free(Instance tlsf, void* ptr)
{
    if (ptr == nullptr)
        return;
    Control* c = static_cast<Control*>(tlsf);
    Block* b = FromPayload(ptr);
    // The free-list links go into the payload, which its user may have left
    // poisoned: clang's AddressSanitizer poisons the cookie of every array
    // from the global new[] (its first 8 bytes here) and never lifts it, as
    // its own free would repoison the block anyway.
    ORVEX_TLSF_UNPOISON(ptr, SizeOf(b));
    MarkFree(b);
    b = MergePrev(c, b);
    b = MergeNext(c, b);
    InsertBlock(c, b);
}

void* Realloc(Instance tlsf, void* ptr, size_t size, size_t align)
{
    Control* c = static_cast<Control*>(tlsf);
    if (ptr == nullptr)
        return Memalign(tlsf, align, size);
    if (size == 0)
    {
        Free(tlsf, ptr);
        return nullptr;
    }
    Block* b = FromPayload(ptr);
    Block* next = NextPhysical(b);
    const size_t current = SizeOf(b);
    const size_t combined = current + SizeOf(next) + kHeaderOverhead;
    const size_t adjusted = AdjustPlainRequest(size);
    if (adjusted == 0)
        return nullptr;
    // A block that does not have the alignment asked for moves to one that has.
    const bool misaligned = align > kAlign && reinterpret_cast<uintptr_t>(ptr) % align != 0;
    if (misaligned || (adjusted > current && (!IsFree(next) || adjusted > combined)))
    {
        void* moved = Memalign(tlsf, align, size);
        if (moved != nullptr)
        {
            std::memcpy(moved, ptr, current < size ? current : size);
            Free(tlsf, ptr);
        }
        return moved;
    }
    if (adjusted > current)
    {
        MergeNext(c, b);
        MarkUsed(b);
    }
    TrimUsed(c, b, adjusted);
    return ptr;
}

size_t BlockSize(const void* ptr)
{
    return ptr ? SizeOf(FromPayload(ptr)) : 0;
}

bool CheckIntegrity(Instance tlsf)
{
    Control* c = static_cast<Control*>(tlsf);
    bool ok = true;
    // Free lists against the bitmaps.
    for (int i = 0; i < kFLCount; ++i)
        for (int j = 0; j < kSLCount; ++j)
        {
            const bool flBit = (c->flBitmap >> i) & 1;
            const bool slBit = (c->slBitmap[i] >> j) & 1;
            Block* b = c->blocks[i][j];
            if (!flBit && c->slBitmap[i] != 0)
                ok = false;
            if (!slBit)
            {
                if (b != &c->nullBlock)
                    ok = false;
                continue;
            }
            if (b == &c->nullBlock)
                ok = false;
            for (; b != &c->nullBlock; b = b->nextFree)
            {
                int fl, sl;
                MappingInsert(SizeOf(b), fl, sl);
                if (!IsFree(b) || IsPrevFree(b) || IsFree(NextPhysical(b)) || !IsPrevFree(NextPhysical(b)) ||
                    SizeOf(b) < kBlockMin || fl != i || sl != j)
                    ok = false;
            }
        }
    // The physical chain: flags agree with the neighbours, no two free blocks touch.
    bool prevFree = false;
    for (Block* b = FirstBlock(c); b != nullptr; b = NextPhysical(b))
    {
        if (IsPrevFree(b) != prevFree)
            ok = false;
        if (prevFree && IsFree(b))
            ok = false;
        if (IsLast(b))
            break;
        prevFree = IsFree(b);
    }
    return ok;
}

void WalkPool(Instance tlsf, Walker walker, void* user)
{
    Control* c = static_cast<Control*>(tlsf);
    if (walker == nullptr)
        walker = &PrintBlock;
    for (Block* b = FirstBlock(c); b != nullptr && !IsLast(b); b = NextPhysical(b))
        walker(ToPayload(b), SizeOf(b), !IsFree(b), user);
}
}
