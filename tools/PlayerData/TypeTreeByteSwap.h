#pragma once
// Turns the bytes of an object written in native (little-endian) order into
// the other byte order, guided by the object's type tree: every primitive of
// 2, 4 or 8 bytes is reversed, array counts included, and the walk follows
// arrays and alignment as a reader would. An 8-bit colour ("ColorRGBA" of one
// "rgba" word) keeps its bytes, as files of either byte order store it.
// Serialized-file fixtures of the other byte order are made with it.
#include <cstddef>
#include <cstdint>
#include <vector>

class TypeTree;

namespace orvex::tools
{
// Swaps in place; false when the bytes do not match the tree (the walk would
// leave the data). The object's data starts at an aligned position.
bool SwapBytesAlongTypeTree(const TypeTree& tree, uint8_t* data, size_t size);
std::vector<uint8_t> SwappedAlongTypeTree(const TypeTree& tree, const uint8_t* data, size_t size);
}
