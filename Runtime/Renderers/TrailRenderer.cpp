/*
 * Records where a moving object has been and draws that path as a strip. A transform change only
 * sets m_Moved; the next FrameUpdate drops expired points, records the new position if it lies far
 * enough from the last one and widens the world-space box m_Bounds. Render draws a copy of the
 * points and replaces the box with a tight one. m_Positions and m_Times are pushed, popped and
 * cleared together, so each time stays matched to its position.
 */
#include "Runtime/Renderers/TrailRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/DelayedCallManager.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Math/Matrix3x3.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

namespace
{
void TrailTransformChanged(void* receiver, int, MessageData&)
{
    static_cast<TrailRenderer*>(static_cast<Object*>(receiver))->OnTransformChanged();
}

void TrailRendererPostInitialize()
{
    RegisterMessageHandler(TrailRenderer::kClassID, kMessageOnTransformChanged, &TrailTransformChanged,
                           MessageIdentifier::kParameterInt);
}
}

template<class TransferFunction>
void TrailColors::Transfer(TransferFunction& transfer)
{
    static const char* const kNames[5] = {"m_Color[0]", "m_Color[1]", "m_Color[2]", "m_Color[3]", "m_Color[4]"};
    for (int i = 0; i < 5; ++i)
        transfer.Transfer(color[i], kNames[i]);
}
INSTANTIATE_TEMPLATE_TRANSFER(TrailColors)

IMPLEMENT_REGISTER_CLASS(TrailRenderer, &TrailRendererPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(TrailRenderer)

void RegisterTrailRendererClass()
{
    ReplacePlaceholderClass(TrailRenderer::kClassID, &RegisterClass_TrailRenderer);
}

TrailRenderer::TrailRenderer(MemLabelId label, ObjectCreationMode mode)
    : Renderer(label, mode, kRendererTrail), m_Bounds(Vector3f(0, 0, 0), Vector3f(0, 0, 0))
{
}

TrailRenderer::~TrailRenderer() = default;

template<class TransferFunction>
void TrailRenderer::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Time, "m_Time", 0x800);
    transfer.Transfer(m_Parameters.startWidth, "m_StartWidth", 0x800);
    transfer.Transfer(m_Parameters.endWidth, "m_EndWidth", 0x800);
    transfer.Transfer(m_Colors, "m_Colors", 0x800);
    transfer.Transfer(m_MinVertexDistance, "m_MinVertexDistance");
    transfer.Transfer(m_Autodestruct, "m_Autodestruct");
    // Loading with m_Autodestruct off forgets the earlier points, so switching it on later
    // destroys nothing until FrameUpdate has again seen two points.
    if constexpr (TransferFunction::IsReading())
        if (!m_Autodestruct)
            m_HadPoints = false;
}

void TrailRenderer::Reset()
{
    Super::Reset();
    for (int i = 0; i < 4; ++i)
        m_Colors.color[i] = ColorRGBA32(255, 255, 255, 255);
    m_Colors.color[4] = ColorRGBA32(255, 255, 255, 0);
    m_Time = 5.0f;
    m_MinVertexDistance = 0.1f;
    // Makes the next FrameUpdate record a first point even if the object has not moved.
    m_Moved = true;
    m_Positions.clear();
    m_Times.clear();
}

void TrailRenderer::FrameUpdate()
{
    Super::FrameUpdate();
    const TimeManager* clock = GetTimeManagerPtr();
    const float now = clock != nullptr ? float(clock->GetCurTime()) : 0.0f;
    // The oldest time is at the back, so the loop can stop at the first point still young enough.
    // With m_Time 5, a point from 7.0 stays at 12.0 and goes at 12.1.
    while (!m_Times.empty() && now > m_Times.back() + m_Time)
    {
        m_Positions.pop_back();
        m_Times.pop_back();
    }
    if (m_Moved)
    {
        Transform* transform = GetTransform();
        const Vector3f position = transform != nullptr ? transform->GetPosition() : Vector3f(0, 0, 0);
        // Squared lengths save a root: a distance of 0.1 gives a limit of 0.01, so a step of 0.05
        // (0.0025) is skipped and one of 0.2 (0.04) is recorded. An empty list takes the point at
        // once, which keeps front() valid below.
        if (m_Positions.empty() || SqrMagnitude(m_Positions.front() - position) > m_MinVertexDistance * m_MinVertexDistance)
        {
            m_Positions.push_front(position);
            m_Times.push_front(now);
        }
        const float half = std::max(m_Parameters.startWidth, m_Parameters.endWidth) * 0.5f;
        const Vector3f& head = m_Positions.front();
        m_Bounds.Encapsulate(head - Vector3f(half, half, half));
        m_Bounds.Encapsulate(head + Vector3f(half, half, half));
        MarkBoundsDirty();
    }
    // A strip needs two points. Once they have been seen, a drop to one or none means the trail
    // has run out, and the game object goes, but only while the world is playing.
    if (m_Positions.size() > 1)
        m_HadPoints = true;
    else if (m_Autodestruct && m_HadPoints && IsWorldPlaying())
    {
        if (GameObject* gameObject = GetGameObjectPtr())
            DestroyObjectDelayed(gameObject, -100.0f);
    }
    SetFrameUpdate(true);
    m_Moved = false;
}

void TrailRenderer::UpdateTransformAndBounds()
{
    TransformInfo& info = GetWritableTransformInfo();
    Transform* transform = GetTransform();
    Vector3f position(0, 0, 0);
    Quaternionf rotation(0, 0, 0, 1);
    if (transform != nullptr)
    {
        info.transformType = uint32_t(transform->UpdateCachedLocalToWorld(info.worldMatrix));
        transform->GetPositionAndRotation(position, rotation);
    }
    else
    {
        info.worldMatrix.SetIdentity();
        info.transformType = 0;
    }
    // The points are already in world space, so the box is used as it is. The local box comes from
    // undoing position and rotation, which stay at identity without a transform.
    info.worldAABB = AABB(m_Bounds);
    InverseTransformAABBPosRot(info.worldAABB, position, rotation, info.localAABB);
}

void TrailRenderer::Render(int, const ChannelAssignments& channels)
{
    const size_t n = m_Positions.size();
    if (n < 2)
        return;
    StripPointBuffer buffer(n);
    Vector3f* points = buffer.Get();
    if (points == nullptr)
        return;
    // Newest first; the drawn head is exactly at the object.
    std::copy(m_Positions.begin(), m_Positions.end(), points);
    // Only the copy is moved; the recorded head may lag by up to m_MinVertexDistance.
    if (Transform* transform = GetTransform())
        points[0] = transform->GetPosition();
    MinMaxAABB scratch;
    m_Parameters.colorTable = m_Colors.color;
    if (!DrawCameraFacingStrip(*this, m_Parameters, points, int(n), channels, &scratch))
        return;
    const float half = std::max(m_Parameters.startWidth, m_Parameters.endWidth) * 0.5f;
    scratch.m_Min -= Vector3f(half, half, half);
    scratch.m_Max += Vector3f(half, half, half);
    // The bounds are marked dirty only when the box differs bit for bit, so redrawing an unchanged
    // trail causes no bounds update.
    if (std::memcmp(&scratch, &m_Bounds, sizeof(MinMaxAABB)) != 0)
    {
        m_Bounds = scratch;
        MarkBoundsDirty();
    }
}
