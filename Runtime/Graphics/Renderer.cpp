/*
 * Keeps a renderer's cached matrix, local bounds and material slots. A transform change message
 * only sets a dirty flag; the matrix is fetched when someone calls UpdateTransformInfo, who must
 * then clear the flags. CalculateRendererLocalAABB follows that order before it reads the cache.
 */
#include "Runtime/Graphics/Renderer.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
void RendererTransformChanged(void* receiver, int, MessageData&)
{
    static_cast<Renderer*>(static_cast<Object*>(receiver))->SetTransformDirty();
}

void RendererPostInitialize()
{
    // Registered under the Renderer class ID, with a handler that casts the receiver to Renderer.
    RegisterMessageHandler(Renderer::kClassID, kMessageOnTransformChanged, &RendererTransformChanged,
                           MessageIdentifier::kParameterInt);
}
}

IMPLEMENT_REGISTER_CLASS(Renderer, &RendererPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Renderer)

Renderer::Renderer(MemLabelId label, ObjectCreationMode mode)
    : Component(label, mode), m_TransformDirty(true), m_BoundsDirty(true), m_Materials(label)
{
    m_Materials.resize_initialized(1);
}

template<class TransferFunction>
void Renderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Materials, "m_Materials");
}

void Renderer::SetLocalAABB(const AABB& bounds)
{
    m_LocalAABB = bounds;
    m_BoundsDirty = true;
}

void Renderer::UpdateTransformInfo()
{
    // Without a transform the previously cached matrix stays as it is.
    if (Transform* transform = GetTransformPtr())
        m_LocalToWorld = transform->GetLocalToWorldMatrix();
}

PPtr<Object> Renderer::GetMaterial(int index) const
{
    if (index < 0 || index >= GetMaterialCount())
        return PPtr<Object>();
    return m_Materials[static_cast<size_t>(index)];
}

void Renderer::SetMaterialCount(int count)
{
    // A negative count is treated as 0, since the cast to size_t would otherwise turn it into a
    // huge size.
    m_Materials.resize_initialized(count > 0 ? static_cast<size_t>(count) : 0);
}

void Renderer::SetMaterial(PPtr<Object> material, int index)
{
    if (index < 0 || index >= GetMaterialCount())
        return;
    m_Materials[static_cast<size_t>(index)] = material;
}

bool CalculateRendererLocalAABB(GameObject& gameObject, AABB& out)
{
    Renderer* renderer = gameObject.QueryComponent<Renderer>();
    if (renderer == nullptr)
    {
        out = AABB::zero;
        return false;
    }
    // The refresh comes before the bounds and matrix are read, so both are current even if no one
    // has updated the renderer since its transform moved.
    if (renderer->IsTransformInfoDirty())
    {
        renderer->UpdateTransformInfo();
        renderer->ClearTransformInfoDirty();
    }
    const AABB& bounds = renderer->GetLocalAABB();
    // Only an extent of zero on all three axes counts as no bounds; a flat box such as (1, 0, 1)
    // is still transformed.
    if (bounds.GetExtent() == Vector3f::zero)
    {
        out = AABB::zero;
        return false;
    }
    Transform* transform = gameObject.GetTransformComponent();
    // The cached matrix takes the bounds to world space and the inverse brings them into the
    // object's space. When both come from the same transform, they cancel out up to rounding.
    const Matrix4x4f toObject =
        transform != nullptr ? transform->GetWorldToLocalMatrix() * renderer->GetCachedLocalToWorld()
                             : renderer->GetCachedLocalToWorld();
    TransformAABB(bounds, toObject, out);
    return true;
}
