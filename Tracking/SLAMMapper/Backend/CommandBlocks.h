#pragma once
// The memory of map commands, kept when a command goes and handed to the
// next one of its size class, so that queueing and running commands does
// not meet at the global allocator's lock (a producer makes them, the back
// end's thread destroys them). Each thread takes from a list of its own,
// refilled by taking at once every block freed since; a block goes back to
// the shared list with one atomic exchange. Blocks are never given back to
// the system: their number follows the most commands alive at once.
// Commands larger than the largest class, and all of them under
// AddressSanitizer (which then sees every command's lifetime), use the
// global allocator.
#include <cstddef>

namespace VRIX::CommandBlocks
{
void* allocate(std::size_t size);
// size: the one allocate was given (the command's dynamic size).
void release(void* block, std::size_t size) noexcept;
// False where every block comes from the global allocator (under
// AddressSanitizer).
bool pooled();
}
