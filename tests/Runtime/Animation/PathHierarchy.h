#pragma once
// What the tests of hierarchies animated by path use: the standard CRC-32
// of a text by zlib (what every path hash must equal), and a named game
// object's transform under a parent.
#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Transform/Transform.h"
#include "tests/support/SceneFixtures.h"

namespace orvex::test
{
inline uint32_t PathCrc(const char* text)
{
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text), static_cast<uInt>(std::strlen(text))));
}

inline Transform& MakeTransform(const char* name, Transform* parent = nullptr)
{
    return *MakeGameObject(name, parent).GetTransformComponent();
}
}
