#pragma once
#include <cstddef>

#include "Runtime/Math/Vector2.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/dynamic_array.h"

class Sprite;

// The closed 2D outlines ("paths") of a polygon collider, in the collider's
// local space; stored by the collider as its "m_Points". Compiled into the
// sprite library, whose outline generator it calls. Main thread.
class Polygon2D
{
public:
    typedef dynamic_array<Vector2f> Path;

    // One path: the square (-1, -1), (-1, 1), (1, 1), (1, -1).
    Polygon2D();

    size_t GetPathCount() const { return m_Paths.size(); }
    const Path& GetPath(size_t index) const { return m_Paths[index]; }
    // New paths are empty; paths past n go.
    void SetPathCount(size_t count);
    // Replaces one path with a copy. An index past the paths logs "Failed
    // setting path. Index is out of bounds." and changes nothing, except that
    // index 0 of an empty list makes the first path.
    void SetPath(int index, const Path& points);
    // The sprite's outline (the generator's three parameters passed through),
    // shifted by offset; whether it gave any path.
    bool GenerateFromSprite(const Sprite& sprite, const Vector2f& offset, unsigned alphaTolerance, int holeDetection,
                            float detail);

    DECLARE_SERIALIZE(Polygon2D)

private:
    dynamic_array<Path> m_Paths;
};
