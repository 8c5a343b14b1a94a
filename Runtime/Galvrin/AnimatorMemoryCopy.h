#pragma once
#include <cstdint>

// An animator's working memory (its AvatarMemory and everything it reaches
// through offset pointers: the controller memory, state machines, layer
// blending states, values) copied into one position-independent block.
namespace galvrin
{
namespace memory
{
class Allocator;
}
struct AvatarMemory;

// The copy in one block of exactly size bytes at 16-byte alignment from the
// allocator, laid out depth first (a record, then the targets of its
// pointers in field order, each followed by its own) with every field at its
// natural alignment, so that it is an AvatarMemory as it stands and may be
// moved or copied as bytes. Null when the allocator cannot give the block
// (an in-place allocator over an older copy too small for it: the old block
// is left as it was); size is set either way. The source may lie in the
// block the allocator gives: the copy is made aside first.
AvatarMemory* CopyAnimatorMemory(const AvatarMemory& source, memory::Allocator& allocator, uint64_t& size);
}
