/*
 * Feeds wind to a tree's renderer just before it draws. The handler registered in
 * PostInitializeClass leads to UpdateTreeWind, which takes one of two roads: wind zone force
 * written straight into the renderer's property block, or UpdateSpeedTreeWind when a wind asset is
 * set. On the second road the trees of one LOD group share the wind state, time stamp and property
 * block of a master tree, so whichever draws first at a given time does the work and the rest
 * copy. Deactivate and the destructor hand the wind record back.
 */
#include "Runtime/Terrain/Tree.h"

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/LODGroup.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Renderers/BillboardRenderer.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderPropertyBlock.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Wind/SpeedTreeWindAsset.h"
#include "Runtime/Wind/WindZone.h"

namespace
{
constexpr int kMeshRendererClass = 23;
constexpr int kBillboardRendererClass = 227;

struct TreeWindProperties
{
    int wind = FastPropertyName::FromText("_Wind");
    int windQuality = FastPropertyName::FromText("_WindQuality");
};

// Built on the first call and reused after it, so the property names are turned into ids once and
// not for each tree drawn.
const TreeWindProperties& WindProperties()
{
    static const TreeWindProperties properties;
    return properties;
}

// The handler is registered under Tree's own class ID, which is what makes the downcast from the
// untyped receiver valid.
void TreeWillRenderObject(void* receiver, int, MessageData&)
{
    static_cast<Tree*>(static_cast<Object*>(receiver))->UpdateTreeWind();
}

Renderer* RendererOf(const Component& component)
{
    GameObject* go = component.GetGameObjectPtr();
    return go != nullptr ? go->QueryComponent<Renderer>() : nullptr;
}

// The tree of a mesh renderer (class 23 exactly) naming the same asset.
Tree* SameAssetTree(Renderer* renderer, PPtr<SpeedTreeWindAsset> asset)
{
    if (renderer == nullptr || renderer->GetClassID() != kMeshRendererClass)
        return nullptr;
    GameObject* go = renderer->GetGameObjectPtr();
    Tree* tree = go != nullptr ? go->QueryComponent<Tree>() : nullptr;
    // Compares the asset references themselves; two trees share wind only when both name the same
    // asset.
    return tree != nullptr && tree->GetSpeedTreeWindAsset() == asset ? tree : nullptr;
}
}  // namespace

IMPLEMENT_REGISTER_CLASS(Tree, &Tree::PostInitializeClass, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(Tree)

Tree::Tree(MemLabelId label, ObjectCreationMode mode) : Component(label, mode)
{
}

Tree::~Tree()
{
    ReleaseWind();
}

void Tree::PostInitializeClass()
{
    RegisterMessageHandler(kClassID, kMessageOnWillRenderObject, &TreeWillRenderObject, 0);
}

template<class TransferFunction>
void Tree::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_SpeedTreeWindAsset, "m_SpeedTreeWindAsset");
}

uint32_t Tree::GetSupportedMessages()
{
    return kHasOnWillRenderObject;
}

// Can be called repeatedly: the pointer is cleared even when there is no manager to take the
// record, so a destructor running after Deactivate finds nothing left to release.
void Tree::ReleaseWind()
{
    if (m_WindInstance != nullptr)
        if (SpeedTreeLocalWind* manager = GetSpeedTreeLocalWind())
            manager->ReleaseLocalWind(m_WindInstance);
    m_WindInstance = nullptr;
}

void Tree::Deactivate(int kind)
{
    Component::Deactivate(kind);
    if (GameObject* go = GetGameObjectPtr())
        if (Renderer* renderer = go->QueryComponent<Renderer>())
            if (renderer->GetClassID() == kMeshRendererClass)
            {
                // Undoes what UpdateTreeWind left on the renderer, so that it does not go on
                // drawing with the last wind values. Only a renderer of exactly the mesh class is
                // reset.
                renderer->ClearPropertyBlock();
                static_cast<MeshRenderer*>(renderer)->SetTreeWind(false);
            }
    ReleaseWind();
}

void Tree::UpdateTreeWind()
{
    Renderer* renderer = RendererOf(*this);
    if (renderer == nullptr)
        return;
    bool uses = false;
    if (SpeedTreeWindAsset* asset = m_SpeedTreeWindAsset)
        uses = UpdateSpeedTreeWind(*asset, *renderer);
    else
    {
        AABB bounds;
        renderer->GetWorldAABB(bounds);
        Vector4f wind = ComputeWindZonesForce(GetWindZoneList(), bounds);
        // Cleared before the force is tested, so a tree in still air ends with an empty block and
        // not with the wind of an earlier frame.
        renderer->ClearPropertyBlock();
        if (wind.x != 0.0f || wind.y != 0.0f || wind.z != 0.0f || wind.w != 0.0f)
        {
            if (const Transform* transform = GetTransformPtr())
            {
                // The zones' force is in world space; its direction is turned into the tree's own
                // space, while w is carried over unchanged.
                const Vector3f local = transform->InverseTransformDirection(Vector3f(wind.x, wind.y, wind.z));
                wind = Vector4f(local.x, local.y, local.z, wind.w);
            }
            ShaderPropertyBlock& block = renderer->GetOrCreatePropertyBlock();
            block.SetVector(WindProperties().wind, wind);
            block.UpdateHash();
        }
    }
    // On the wind zone road uses is still false, so the flag is also switched off for a tree whose
    // wind asset has been removed.
    if (::IsDerivedFrom(renderer->GetClassID(), kMeshRendererClass))
        static_cast<MeshRenderer*>(renderer)->SetTreeWind(uses);
}

namespace
{
// The "_WindQuality" of the renderer's first material; 0 when it has none.
float WindQualityOf(const Renderer& renderer)
{
    const int name = WindProperties().windQuality;
    Orvex::Material* material =
        renderer.GetMaterialCount() > 0 ? static_cast<Orvex::Material*>(renderer.GetMaterialID(0)) : nullptr;
    return material != nullptr && material->HasProperty(name) ? material->GetFloat(name) : 0.0f;
}
}  // namespace

// Returns whether the renderer should draw with SpeedTree wind. The result and the values come
// from the master's block, also when this tree is not the master.
bool Tree::UpdateSpeedTreeWind(SpeedTreeWindAsset& asset, Renderer& renderer)
{
    if (WindQualityOf(renderer) == 0.0f)
    {
        // The negative stamp differs from a current time of zero or more, so the wind is computed
        // anew as soon as the quality is no longer 0, even within the same frame time.
        m_LastWindTime = -1.0f;
        renderer.ClearPropertyBlock();
        return false;
    }

    // The master: the group's first same-asset mesh renderer with a tree.
    Tree* master = this;
    Renderer* masterRenderer = &renderer;
    LODGroup* group = renderer.GetLODGroup();
    AABB bounds;
    Vector3f lo, hi;
    bool haveBounds = false;
    if (group != nullptr)
    {
        // The walk goes on after the first match because the bounds must enclose every matching
        // member. A billboard's tree never matches here, so in a group with a matching mesh tree
        // it follows that one.
        Tree* first = nullptr;
        for (LOD& lod : group->GetLODs())
            for (LODRenderer& entry : lod.renderers)
            {
                Renderer* member = entry.renderer;
                Tree* tree = SameAssetTree(member, m_SpeedTreeWindAsset);
                if (tree == nullptr)
                    continue;
                if (first == nullptr)
                {
                    first = tree;
                    masterRenderer = member;
                }
                AABB box;
                member->GetWorldAABB(box);
                lo = haveBounds ? Min(lo, box.GetMin()) : box.GetMin();
                hi = haveBounds ? Max(hi, box.GetMax()) : box.GetMax();
                haveBounds = true;
            }
        if (first != nullptr)
            master = first;
    }
    // Turns the corners into centre and extent: x from -1 to 5 gives centre 2 and extent 3.
    // Without a matching group member the renderer's own bounds serve.
    if (haveBounds)
        bounds = AABB((lo + hi) * 0.5f, (hi - lo) * 0.5f);
    else
        renderer.GetWorldAABB(bounds);
    ShaderPropertyBlock& shared = masterRenderer->GetOrCreatePropertyBlock();

    const TimeManager* time = GetTimeManagerPtr();
    const float now = time != nullptr ? float(time->GetCurTime()) : 0.0f;
    // The stamp is the master's, so once one member has computed the wind for this time, the
    // others skip to the copying below.
    if (now != master->m_LastWindTime)
    {
        // A master found through the group is a mesh renderer, so the shared block is a
        // billboard's only when this tree is its own master.
        const bool billboard = renderer.GetClassID() == kBillboardRendererClass && master == this;
        const SpeedTreeWind* wind = nullptr;
        if (SpeedTreeLocalWind* manager = GetSpeedTreeLocalWind())
            wind = manager->GetWindForTree(master->m_WindState, master->m_WindInstance, bounds, &asset);
        // The manager clears the state of a tree without wind: the quality goes in after.
        master->m_WindState.windQuality = WindQualityOf(*masterRenderer);
        shared.Clear();
        SetWindProperties(shared, false, billboard, wind, master->m_WindState);
        master->m_LastWindTime = now;
    }
    // Runs whether or not the wind was just computed. A mesh renderer takes the whole shared
    // block; other renderers get only the billboard properties, written into their own block.
    if (master != this)
    {
        if (renderer.GetClassID() != kMeshRendererClass)
        {
            ShaderPropertyBlock& own = renderer.GetOrCreatePropertyBlock();
            CopyBillboardWindProperties(own, shared);
        }
        else
            renderer.SetPropertyBlock(shared);
    }
    if (renderer.GetClassID() == kBillboardRendererClass)
        static_cast<BillboardRenderer&>(renderer).SetWindQuality(master->m_WindState.windQuality);
    // The first value of the shared block acts as the on switch, so this line depends on the order
    // in which SetWindProperties fills the block.
    return shared.GetValueCount() != 0 && shared.GetValues()[0] == 1.0f;
}
