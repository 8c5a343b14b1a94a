#pragma once
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/SmartTerrain/Hooks/SmartTerrainImpl.h"

// The public value types of words, smart terrain and object-target scans
// (oriented boxes and axis-aligned boxes) and the read-only mesh view.
namespace VRIX
{
// A word's box in the camera image.
class Obb2D
{
public:
    Obb2D() = default;
    Obb2D(const Vec2F& center, const Vec2F& halfExtents, float rotation)
        : m_Center(center), m_HalfExtents(halfExtents), m_Rotation(rotation)
    {
    }
    Obb2D(const Obb2D&) = default;
    Obb2D& operator=(const Obb2D&) = default;
    virtual const Vec2F& getCenter() const { return m_Center; }
    virtual const Vec2F& getHalfExtents() const { return m_HalfExtents; }
    virtual float getRotation() const { return m_Rotation; }
    virtual ~Obb2D() = default;

private:
    Vec2F m_Center{};
    Vec2F m_HalfExtents{};
    float m_Rotation = 0;
};

// A prop's box: centre, half sizes along its axes, rotation about Z.
class Obb3D
{
public:
    Obb3D() = default;
    Obb3D(const Vec3F& center, const Vec3F& halfExtents, float rotationZ)
        : m_Center(center), m_HalfExtents(halfExtents), m_RotationZ(rotationZ)
    {
    }
    Obb3D(const Obb3D&) = default;
    Obb3D& operator=(const Obb3D&) = default;
    virtual const Vec3F& getCenter() const { return m_Center; }
    virtual const Vec3F& getHalfExtents() const { return m_HalfExtents; }
    virtual float getRotationZ() const { return m_RotationZ; }
    virtual ~Obb3D() = default;

private:
    Vec3F m_Center{};
    Vec3F m_HalfExtents{};
    float m_RotationZ = 0;
};

// Minimum and maximum corner; all zeros by default.
class Box3D
{
public:
    Box3D() = default;
    Box3D(const Vec3F& minimum, const Vec3F& maximum) : m_Minimum(minimum), m_Maximum(maximum) {}
    Box3D(const Box3D&) = default;
    Box3D& operator=(const Box3D&) = default;
    virtual const Vec3F& getMinimumPosition() const { return m_Minimum; }
    virtual const Vec3F& getMaximumPosition() const { return m_Maximum; }
    virtual ~Box3D() = default;

private:
    Vec3F m_Minimum{};
    Vec3F m_Maximum{};
};

// No coordinate is NaN and the minimum is at most the maximum on each axis.
inline bool IsValidBox(const Box3D& box)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        // NaN fails every comparison.
        if (!(box.getMinimumPosition().data[axis] <= box.getMaximumPosition().data[axis]))
            return false;
    }
    return true;
}

// One smart-terrain mesh as the application reads it, retaining the
// tracker's record while any snapshot holds the view.
class Mesh : public KitRefCounted
{
public:
    explicit Mesh(SmartTerrain::MeshRecord* record) : m_Record(record) {}
    virtual int32_t getNumVertices() const { return static_cast<int32_t>(m_Record->positions.size()); }
    virtual bool hasPositions() const { return !m_Record->positions.empty(); }
    virtual const Vec3F* getPositions() const { return m_Record->positions.data(); }
    virtual const float* getPositionCoordinates() const { return Coordinates(m_Record->positions); }
    virtual bool hasNormals() const { return !m_Record->normals.empty(); }
    virtual const Vec3F* getNormals() const { return m_Record->normals.data(); }
    virtual const float* getNormalCoordinates() const { return Coordinates(m_Record->normals); }
    virtual bool hasUVs() const { return false; }
    virtual const Vec2F* getUVs() const { return nullptr; }
    virtual const float* getUVCoordinates() const { return nullptr; }
    virtual int32_t getNumTriangles() const { return static_cast<int32_t>(m_Record->indices.size() / 3); }
    virtual const uint16_t* getTriangles() const { return m_Record->indices.data(); }

    // The boundary the tracker keeps with the mesh (surfaces only).
    int32_t boundaryCount() const { return static_cast<int32_t>(m_Record->boundaries.size()); }
    const Vec2F* boundaries() const { return m_Record->boundaries.data(); }
    SmartTerrain::MeshRecord* record() const { return m_Record.get(); }

private:
    static const float* Coordinates(const KitVector<Vec3F>& points)
    {
        return points.empty() ? nullptr : points.data()->data;
    }

    SmartPtr<SmartTerrain::MeshRecord> m_Record;
};
}
