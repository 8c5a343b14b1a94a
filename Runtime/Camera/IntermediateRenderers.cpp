/*
 * Gives engine-made renderers their placement and keeps them in lists that own them. Initialize
 * stores the matrix and works out the world box; Add then copies that box and the layer into two
 * parallel arrays, so a renderer has to be initialized before it is added. ClearFrom destroys
 * entries from the tail, and the list's destructor uses it to destroy whatever is left.
 */
#include "Runtime/Camera/IntermediateRenderers.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/IntermediateRenderer.h"
#include "Runtime/Math/FloatMath.h"

IntermediateRenderer::IntermediateRenderer(RendererType type) : BaseRenderer(type)
{
}

IntermediateRenderer::~IntermediateRenderer()
{
    m_BecameVisible = false;
    meshNode.RemoveFromList();
    // The own block goes with the object; a pointer at it must not outlive it.
    if (m_PropertyBlock == &m_Properties)
        m_PropertyBlock = nullptr;
}

void IntermediateRenderer::Initialize(const Matrix4x4f& matrix, const AABB& localAABB,
                                      PPtr<Orvex::Material> material, int layer, uint8_t castShadows,
                                      bool receiveShadows)
{
    m_Material = material;
    // The unsigned cast rejects negative layers as well: 31 stays 31, while 32 and -1 (4294967295
    // as unsigned) both become 0.
    m_Layer = static_cast<uint32_t>(layer) < 32u ? layer : 0;
    m_CastShadows = castShadows;
    m_ReceiveShadows = receiveShadows;
    m_TransformInfo.worldMatrix = matrix;
    m_TransformInfo.localAABB = localAABB;
    // Most creators (terrain patches among them, dozens a frame) place theirs
    // by a position alone: the box only moves. Its extent is then what the
    // general rotation of extents gives, as long as that is finite.
    const float* d = matrix.m_Data;
    const Vector3f& e = localAABB.GetExtent();
    // The comparisons are exact, so a tiny rotation or a NaN takes the general path. With a pure
    // translation of (10, 0, 0), a box centred at (1, 0, 0) moves to (11, 0, 0) and keeps its
    // extent.
    if (d[0] == 1.0f && d[5] == 1.0f && d[10] == 1.0f && d[1] == 0.0f && d[2] == 0.0f && d[4] == 0.0f &&
        d[6] == 0.0f && d[8] == 0.0f && d[9] == 0.0f && IsFinite(e.x) && IsFinite(e.y) && IsFinite(e.z))
    {
        m_TransformInfo.transformType = static_cast<uint32_t>(NoScale);
        m_TransformInfo.worldAABB =
            AABB(matrix.MultiplyPoint3(localAABB.GetCenter()), Vector3f(Abs(e.x), Abs(e.y), Abs(e.z)));
    }
    else
    {
        m_TransformInfo.transformType = static_cast<uint32_t>(ComputeTransformType(matrix, 1e-5f));
        TransformAABB(localAABB, matrix, m_TransformInfo.worldAABB);
    }
    RendererBecameVisible();
    // Matrix and box were both set above and UpdateTransformAndBounds is empty here, so nothing is
    // left to recompute.
    ClearTransformDirty();
}

IntermediateRenderers::IntermediateRenderers() : m_Nodes(kMemRenderer), m_Bounds(kMemRenderer)
{
}

IntermediateRenderers::~IntermediateRenderers()
{
    ClearFrom(0);
}

void IntermediateRenderers::Add(IntermediateRenderer* renderer)
{
    if (renderer == nullptr)
        return;
    // Both arrays are reserved together, with capacities running 1, 2, 4, 8, so nodes and bounds
    // grow at the same moments.
    if (m_Nodes.size() == m_Nodes.capacity())
    {
        const size_t capacity = m_Nodes.empty() ? 1 : m_Nodes.size() * 2;
        m_Nodes.reserve(capacity);
        m_Bounds.reserve(capacity);
    }
    RendererNode& node = m_Nodes.push_back();
    // Starting from a default node gives the fields not set below known values.
    node = RendererNode();
    node.renderer = renderer;
    node.layer = renderer->GetLayer();
    node.staticIndex = -1;
    AABB& bounds = m_Bounds.push_back();
    // The box is copied once; moving the renderer afterwards does not change the entry culling
    // reads.
    renderer->GetWorldAABB(bounds);
}

void IntermediateRenderers::ClearFrom(size_t n)
{
    // Growing would hand culling nodes nobody filled: only shrink.
    if (n >= m_Nodes.size())
        return;
    for (size_t i = n; i < m_Nodes.size(); ++i)
        if (BaseRenderer* renderer = m_Nodes[i].renderer)
        {
            // The slot is emptied before the delete, so the list never points at a renderer whose
            // destructor is running. The downcast holds because Add accepts nothing but
            // intermediate renderers.
            m_Nodes[i].renderer = nullptr;
            delete static_cast<IntermediateRenderer*>(renderer);
        }
    m_Nodes.resize_uninitialized(n);
    m_Bounds.resize_uninitialized(n);
}

void AddIntermediateRendererToList(IntermediateRenderer* renderer, Camera* camera)
{
    // Either way the chosen list takes ownership, so the caller must not delete the renderer.
    if (camera != nullptr)
        camera->GetIntermediateRenderers().Add(renderer);
    else
        GetRendererScene().GetIntermediateRenderers().Add(renderer);
}
