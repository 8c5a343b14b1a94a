/*
 * Passes a filter's mesh reference to the mesh renderer and the legacy particle emitter on the
 * same game object. Loading, an added component and a direct set all end in one helper, which
 * calls through two function pointers installed from outside. So this code needs neither receiving
 * class's definition, and a pointer that is still null just skips its receiver.
 */
#include "Runtime/Renderers/MeshFilter.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Serialize/TransferFunctions.h"

namespace
{
constexpr int kMeshRendererClassID = 23;
// The legacy mesh particle emitter emits from the mesh the object shows.
constexpr int kMeshParticleEmitterClassID = 87;

MeshRendererAssignFunction g_AssignToRenderer = nullptr;
MeshEmitterAssignFunction g_AssignToEmitter = nullptr;

void MeshFilterDidAddComponent(void* receiver, int, MessageData&)
{
    static_cast<MeshFilter*>(static_cast<Object*>(receiver))->AssignMeshToRenderer();
}

void MeshFilterPostInitialize()
{
    // Covers a renderer added after the filter has loaded: it gets the mesh through this message.
    RegisterMessageHandler(MeshFilter::kClassID, kMessageOnDidAddComponent, &MeshFilterDidAddComponent, 2);
}

void HandToRenderer(const MeshFilter& filter, PPtr<Mesh> mesh, bool onlyWhenDifferent)
{
    GameObject* gameObject = filter.GetGameObjectPtr();
    if (gameObject == nullptr)
        return;
    // The emitter comes first and gets the mesh at every hand-over; onlyWhenDifferent affects only
    // the renderer, whose missing function ends the helper below.
    if (g_AssignToEmitter != nullptr)
        if (Component* emitter = gameObject->QueryComponentByClassID(kMeshParticleEmitterClassID))
            g_AssignToEmitter(*emitter, mesh);
    if (g_AssignToRenderer == nullptr)
        return;
    if (Component* renderer = gameObject->QueryComponentByClassID(kMeshRendererClassID))
        g_AssignToRenderer(*renderer, mesh, onlyWhenDifferent);
}
}

IMPLEMENT_REGISTER_CLASS(MeshFilter, &MeshFilterPostInitialize, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(MeshFilter)

void SetMeshRendererAssignFunction(MeshRendererAssignFunction function)
{
    g_AssignToRenderer = function;
}

void SetMeshEmitterAssignFunction(MeshEmitterAssignFunction function)
{
    g_AssignToEmitter = function;
}

MeshFilter::MeshFilter(MemLabelId label, ObjectCreationMode mode) : Component(label, mode)
{
}

template<class TransferFunction>
void MeshFilter::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Mesh, "m_Mesh", kPlainEditorMask);
}

void MeshFilter::OnAfterLoad(int mode)
{
    Super::OnAfterLoad(mode);
    AssignMeshToRenderer();
}

void MeshFilter::SetSharedMesh(PPtr<Mesh> mesh)
{
    m_Mesh = mesh;
    // False passes on even an equal reference, so the renderer dereferences it again.
    HandToRenderer(*this, mesh, false);
}

void MeshFilter::AssignMeshToRenderer()
{
    HandToRenderer(*this, m_Mesh, true);
}
