/*
 * Works by subscription. Start looks up the reconstruction behaviour and registers two delegates
 * with it, creation events then come back through OnPropCreated and OnSurfaceCreated, and
 * OnDestroy takes the delegates off again. The methods share mReconstructionBehaviour, which Start
 * sets, and do nothing when it is absent. Delegates are bound by method name, so the names passed
 * to Bound must match those in kHandlerMethods.
 */
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDelegate.h"
#include "Scripting/App/Vesprin/AppImage.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Behaviours/ReconstructionBehaviour.h"
#include "Scripting/Vesprin/Behaviours/SmartTerrainBehaviours.h"
#include "Scripting/Vesprin/VesprinImage.h"

// The application's smart-terrain handler: on the reconstruction's object,
// it asks the reconstruction behaviour for a scene object made from its
// surface template for every new surface and from its prop template for
// every new prop (the templates are direct children of that object).
namespace Vesprin::App
{
namespace
{
// A named array because a string literal cannot be a template argument, which is how
// EngineClassShell takes the class name.
constexpr char kHandlerBase[] = "MonoBehaviour";

struct DefaultSmartTerrainEventHandler : OrvexEngine::MonoBehaviour
{
    // Set by Start and tested through Present before each use.
    ReconstructionAbstractBehaviour* mReconstructionBehaviour;
    // The two templates are read here but never assigned, so their values must come from outside
    // through these public fields.
    PropAbstractBehaviour* PropTemplate;
    SurfaceAbstractBehaviour* SurfaceTemplate;

    static void Start(DefaultSmartTerrainEventHandler* self);
    static void OnDestroy(DefaultSmartTerrainEventHandler* self);
    static void OnPropCreated(DefaultSmartTerrainEventHandler* self, PropImpl* prop);
    static void OnSurfaceCreated(DefaultSmartTerrainEventHandler* self, SurfaceImpl* surface);
};
using Handler = DefaultSmartTerrainEventHandler;

// Asks the engine's own conversion whether the object exists instead of comparing the pointer with
// null.
bool Present(Handler* self)
{
    return OrvexEngine::Object::op_Implicit(self->mReconstructionBehaviour);
}
// Makes a delegate of type D that calls the named method on self. The caller must pair D with a
// method of the matching signature: PropAction with OnPropCreated, SurfaceAction with
// OnSurfaceCreated.
template<class D>
D* Bound(Handler* self, const char* method)
{
    return static_cast<D*>(mrt::DelegateNew(
        &D::kClassDef, mrt::ClassFindMethod(&kDefaultSmartTerrainEventHandlerClass, method, 1, 1), self));
}

const mrt::FieldDef kHandlerFields[] = {
    VRIX_TYPED_FIELD(Handler, mReconstructionBehaviour, &kReconstructionBehaviourClass, kPrivate),
    VRIX_TYPED_FIELD(Handler, PropTemplate, &kPropBehaviourClass, mrt::kFieldAttrPublic),
    VRIX_TYPED_FIELD(Handler, SurfaceTemplate, &kSurfaceBehaviourClass, mrt::kFieldAttrPublic),
};
// OnPropCreated and OnSurfaceCreated must stay listed under these exact names, as Bound finds them
// here at run time.
const mrt::MethodDef kHandlerMethods[] = {
    mrt::InstanceMethod<&Handler::Start>("Start", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&Handler::OnDestroy>("OnDestroy", mrt::kMethodAttrPrivate),
    mrt::InstanceMethod<&Handler::OnPropCreated>("OnPropCreated"),
    mrt::InstanceMethod<&Handler::OnSurfaceCreated>("OnSurfaceCreated"),
};
}

const mrt::ClassDef kDefaultSmartTerrainEventHandlerClass =
    AppClass("DefaultSmartTerrainEventHandler", OrvexEngine::EngineClassShell<kHandlerBase>(),
             sizeof(DefaultSmartTerrainEventHandler), kHandlerMethods, MRT_COUNT(kHandlerMethods), kHandlerFields,
             MRT_COUNT(kHandlerFields));

namespace
{
void DefaultSmartTerrainEventHandler::Start(Handler* self)
{
    // The lookup names the application's concrete class, while the field has the kit's abstract
    // type that the register functions take.
    self->mReconstructionBehaviour = static_cast<ReconstructionAbstractBehaviour*>(
        OrvexEngine::Component::GetComponentOfClass(self, &kReconstructionBehaviourClass));
    if (!Present(self))
        return;
    ReconstructionAbstractBehaviour::RegisterPropCreatedCallback(self->mReconstructionBehaviour,
                                                                 Bound<PropAction>(self, "OnPropCreated"));
    ReconstructionAbstractBehaviour::RegisterSurfaceCreatedCallback(self->mReconstructionBehaviour,
                                                                    Bound<SurfaceAction>(self, "OnSurfaceCreated"));
}

void DefaultSmartTerrainEventHandler::OnDestroy(Handler* self)
{
    if (!Present(self))
        return;
    // No delegate was kept from Start, so these are new ones with the same target and method; the
    // removal depends on callbacks being matched by those two and not by object identity.
    ReconstructionAbstractBehaviour::UnregisterPropCreatedCallback(self->mReconstructionBehaviour,
                                                                   Bound<PropAction>(self, "OnPropCreated"));
    ReconstructionAbstractBehaviour::UnregisterSurfaceCreatedCallback(self->mReconstructionBehaviour,
                                                                      Bound<SurfaceAction>(self, "OnSurfaceCreated"));
}

void DefaultSmartTerrainEventHandler::OnPropCreated(Handler* self, PropImpl* prop)
{
    // Tested again at each event, because the reconstruction behaviour may have gone since Start
    // registered the callback.
    if (Present(self))
        ReconstructionAbstractBehaviour::AssociateProp(self->mReconstructionBehaviour, self->PropTemplate, prop);
}

void DefaultSmartTerrainEventHandler::OnSurfaceCreated(Handler* self, SurfaceImpl* surface)
{
    if (Present(self))
        ReconstructionAbstractBehaviour::AssociateSurface(self->mReconstructionBehaviour, self->SurfaceTemplate,
                                                          surface);
}
}
}
