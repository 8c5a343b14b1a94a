#pragma once
#include <cstdint>

#include "Tracking/Base/KitVector.h"
#include "Tracking/Graph/Attribute.h"
#include "Tracking/Image/Core/ImageBuffer.h"
#include "Tracking/Platform/PlatformCamera.h"

// The attribute kinds that carry bit masks, point lists, camera frames,
// references to any kit object and meshes.
namespace VRIX
{
struct Point2F
{
    float x, y;
};
struct Point3F
{
    float x, y, z;
};

class AttributeBitMask : public BaseAttribute
{
    VRIX_TYPE(AttributeBitMask, BaseAttribute)

public:
    AttributeBitMask(AttributePool* pool, int32_t pooled);
    ~AttributeBitMask() override;
    KitString toString() const override;
    // The mask keeps its contents: producers overwrite them.
    void reset() override { BaseAttribute::reset(); }
    BitMask* mask() const { return m_Mask; }
    BitMask* getMask() const { return m_Mask; }

private:
    BitMask* m_Mask;
};

template<class Point>
class PointListValue
{
public:
    KitVector<Point>& points() { return m_Points; }
    const KitVector<Point>& getPoints() const { return m_Points; }
    // A longer list than the storage holds reallocates it to exactly its count.
    void setPoints(const KitVector<Point>& points)
    {
        if (m_Points.reserve(points.size()) && m_Points.resize(points.size()))
            for (uint64_t i = 0; i < points.size(); ++i)
                m_Points[i] = points[i];
    }

protected:
    KitVector<Point> m_Points;
};

class AttributeVecVec2F : public BaseAttribute, public PointListValue<Point2F>
{
    VRIX_TYPE(AttributeVecVec2F, BaseAttribute)

public:
    AttributeVecVec2F(AttributePool* pool, int32_t pooled) : BaseAttribute(pool, pooled) {}
    KitString toString() const override;
    void reset() override;
};

class AttributeVecVec3F : public BaseAttribute, public PointListValue<Point3F>
{
    VRIX_TYPE(AttributeVecVec3F, BaseAttribute)

public:
    AttributeVecVec3F(AttributePool* pool, int32_t pooled) : BaseAttribute(pool, pooled) {}
    KitString toString() const override;
    void reset() override;
};

// Holds a platform camera frame: reset lets it go, so the camera gets the
// frame back once the last holder of the attribute is gone.
class AttributeCameraFrame : public BaseAttribute
{
    VRIX_TYPE(AttributeCameraFrame, BaseAttribute)

public:
    AttributeCameraFrame(AttributePool* pool, int32_t pooled) : BaseAttribute(pool, pooled) {}
    void reset() override;
    SmartPtr<SharedCameraFrame> frame;
};

class AttributeSmartPtr : public BaseAttribute
{
    VRIX_TYPE(AttributeSmartPtr, BaseAttribute)

public:
    AttributeSmartPtr(AttributePool* pool, int32_t pooled) : BaseAttribute(pool, pooled) {}
    KitString toString() const override;
    void reset() override;
    SmartPtr<KitRefCounted> object;
};

// The compact copy of one mesh that a mesh attribute carries: vertex
// positions and normals, triangle indices (three a triangle) and the second
// index list (a surface's outline as a closed sequence of vertex indices;
// empty for props). Indices are 32-bit.
class KitMesh : public KitRefCounted
{
public:
    KitVector<Point3F> vertices;
    KitVector<int32_t> indices;
    KitVector<Point3F> normals;
    KitVector<int32_t> secondIndices;
};

class AttributeMesh : public BaseAttribute
{
    VRIX_TYPE(AttributeMesh, BaseAttribute)

public:
    AttributeMesh(AttributePool* pool, int32_t pooled);
    KitString toString() const override;
    // Mesh released, the three values -1, the block 0, the pose identity; the
    // last value stays.
    void reset() override;

    void setValueA(int32_t value) { m_Values[0] = value; }
    void setValueB(int32_t value) { m_Values[1] = value; }
    void setValueC(int32_t value) { m_Values[2] = value; }
    void setBlock(const float block[9]);
    void setPose(const float pose[12]);
    void setMesh(KitMesh* mesh) { m_Mesh = mesh; }
    void setLast(int32_t value) { m_Last = value; }
    int32_t valueA() const { return m_Values[0]; }
    int32_t valueB() const { return m_Values[1]; }
    int32_t valueC() const { return m_Values[2]; }
    KitVector<Point3F>* vertices() const { return m_Mesh ? &m_Mesh->vertices : nullptr; }
    KitVector<int32_t>* indices() const { return m_Mesh ? &m_Mesh->indices : nullptr; }
    SmartPtr<KitMesh> mesh() const { return m_Mesh; }
    const float* block() const { return m_Block; }
    const float* pose() const { return m_Pose; }
    int32_t last() const { return m_Last; }

private:
    int32_t m_Values[3];
    SmartPtr<KitMesh> m_Mesh;
    float m_Block[9];
    float m_Pose[12];
    int32_t m_Last = 0;
};
}
