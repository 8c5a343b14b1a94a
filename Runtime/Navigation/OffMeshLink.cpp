/*
 * Keeps one navigation-mesh connection in step with two Transforms. Loading, or the per-frame
 * UpdateLink after registration, leads to UpdateConnection, which drops the old connection and
 * lets CreateConnection build the new one. The positions stored at that point are what
 * EndpointsMoved later measures against, so a link that follows its ends is rebuilt only after a
 * real move. A connection handle of 0 means there is no connection, and a manager handle of -1
 * means the link is not registered.
 */
#include "Runtime/Navigation/OffMeshLink.h"

#include <limits>
#include <type_traits>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Navigation/NavigationManager.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
// A finite position minus infinity has an infinite length, so EndpointsMoved reports a move for a
// link that has never stored positions.
constexpr float kNotInstalled = std::numeric_limits<float>::infinity();
}

IMPLEMENT_REGISTER_CLASS(OffMeshLink, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(OffMeshLink)

OffMeshLink::OffMeshLink(MemLabelId label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_EndPosition(kNotInstalled, kNotInstalled, kNotInstalled),
      m_StartPosition(kNotInstalled, kNotInstalled, kNotInstalled)
{
}

template<class TransferFunction>
void OffMeshLink::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(3);
    transfer.Transfer(m_AreaIndex, "m_AreaIndex");
    // Data of version 2 or older holds the area under the name m_NavMeshLayer. Only the converting
    // reader can meet such data, so the other transfers do not compile this branch.
    if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
        if (transfer.IsVersionSmallerOrEqual(2))
            transfer.Transfer(m_AreaIndex, "m_NavMeshLayer");
    transfer.Transfer(m_Start, "m_Start");
    transfer.Transfer(m_End, "m_End");
    transfer.Transfer(m_CostOverride, "m_CostOverride");
    transfer.Align();
    transfer.Transfer(m_BiDirectional, "m_BiDirectional");
    transfer.Transfer(m_Activated, "m_Activated");
    transfer.Transfer(m_AutoUpdatePositions, "m_AutoUpdatePositions");
}

void OffMeshLink::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    UpdateConnection();
}

void OffMeshLink::AddToManager()
{
    if (m_ManagerHandle != -1)
        return;
    if (NavigationManager* manager = GetNavigationManager())
        manager->RegisterOffMeshLink(*this, m_ManagerHandle);
    // The connection is not built here; the next UpdateLink does it.
    m_NeedsUpdate = true;
}

void OffMeshLink::RemoveFromManager()
{
    // Done whatever the manager handle is, since OnAfterLoad can build a connection without a
    // registration.
    RemoveConnection();
    if (NavigationManager* manager = GetNavigationManager(); manager != nullptr && m_ManagerHandle != -1)
        manager->UnregisterOffMeshLink(m_ManagerHandle);
}

void OffMeshLink::UpdateConnection()
{
    const GameObject* gameObject = GetGameObjectPtr();
    // Returning here leaves m_NeedsUpdate set, so a pending rebuild waits until the link is active
    // and enabled.
    if (gameObject == nullptr || !gameObject->IsActive() || !GetEnabled())
        return;
    // CreateConnection overwrites m_Connection, so the old handle must be destroyed first or it
    // would be lost.
    RemoveConnection();
    CreateConnection();
    // Cleared even if no connection resulted, so UpdateLink does not retry every frame.
    m_NeedsUpdate = false;
}

void OffMeshLink::RemoveConnection()
{
    if (m_Connection == 0)
        return;
    if (NavigationManager* manager = GetNavigationManager())
        manager->DestroyLinkConnection(m_Connection);
    m_Connection = 0;
}

void OffMeshLink::CreateConnection()
{
    const Transform* end = m_End;
    const Transform* start = m_Start;
    if (end == nullptr || start == nullptr)
        return;
    // "Not Walkable", and areas past the table's 32 (which no query filter
    // has a cost for), make no connection.
    if (m_AreaIndex == 1 || m_AreaIndex >= 32)
        return;
    const Vector3f startPosition = start->GetPosition();
    const Vector3f endPosition = end->GetPosition();
    NavigationManager* manager = GetNavigationManager();
    const uint8_t area = static_cast<uint8_t>(m_AreaIndex & 0xFFu);
    m_Connection = manager != nullptr ? manager->CreateLinkConnection(startPosition.GetPtr(), endPosition.GetPtr(),
                                                                      GetInstanceID(), m_BiDirectional ? 1 : 0, area)
                                      : 0;
    // Also taken without a manager, which is why the calls below need no null check. Storing the
    // wanted positions makes an auto-updating link try again only once an end moves.
    if (m_Connection == 0)
    {
        m_StartPosition = startPosition;
        m_EndPosition = endPosition;
        return;
    }
    manager->SetLinkCostOverride(m_Connection, m_CostOverride);
    manager->SetLinkActive(m_Connection, m_Activated);
    manager->GetLinkConnectionGeometry(m_Connection, m_StartPosition.GetPtr(), m_EndPosition.GetPtr(),
                                       m_UpdateTolerance);
}

bool OffMeshLink::EndpointsMoved() const
{
    const Transform* start = m_Start;
    const Transform* end = m_End;
    if (start == nullptr || end == nullptr)
        return false;
    // Squared lengths avoid square roots. With the initial tolerance of 0.5 the limit is 0.25: a
    // move of 0.4 (0.16) is ignored, one of 0.6 (0.36) counts.
    const float t2 = m_UpdateTolerance * m_UpdateTolerance;
    return SqrMagnitude(start->GetPosition() - m_StartPosition) > t2 ||
           SqrMagnitude(end->GetPosition() - m_EndPosition) > t2;
}

void OffMeshLink::UpdateLink()
{
    if (m_NeedsUpdate)
        UpdateConnection();
    else if (m_AutoUpdatePositions && EndpointsMoved())
        UpdateConnection();
}
