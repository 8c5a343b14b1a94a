#pragma once
// Writes type trees in their stored forms, as serialized files hold them (the
// engine only reads them): the blob form of formats 10 and 12 up, and the
// recursive form of formats 1-9 and 11 (format 2 with its extra word, format 3
// without index and meta flags). swap writes the other byte order.
#include <cstdint>
#include <vector>

class TypeTree;

namespace orvex::tools
{
void AppendTypeTreeBlob(std::vector<uint8_t>& out, const TypeTree& tree, bool swap = false);
void AppendTypeTreeRecursive(std::vector<uint8_t>& out, const TypeTree& tree, int formatVersion, bool swap = false);
// By format, as ReadTypeTree chooses.
void AppendTypeTree(std::vector<uint8_t>& out, const TypeTree& tree, int formatVersion, bool swap = false);
}
