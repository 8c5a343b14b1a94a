/*
 * Lets the application supply the factory that adds its concrete behaviours, and does the run-time
 * work of two placeholder behaviours. The factory in use sits in one static slot: get_Instance
 * fills it with a do-nothing factory when it is empty, and set_Instance replaces whatever is
 * there. Callers reach a factory's functions through its interface slots, so the real and the null
 * factory are used alike. ApplyMask and TurnOff stand apart from the factory and act on the
 * components of their own object, and only while the kit reports itself enabled.
 */
#include "Scripting/Vesprin/Behaviours/BehaviourComponentFactory.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/OrvexEngine/EngineClassShells.h"
#include "Scripting/OrvexEngine/Graphics.h"
#include "Scripting/OrvexEngine/Object.h"
#include "Scripting/Vesprin/Runtime/VRIXRuntimeUtilities.h"
#include "Scripting/Vesprin/VesprinImage.h"

namespace Vesprin
{
namespace
{
// Serves each slot of the null factory, so a caller gets null instead of a component and has to
// allow for that.
mrt::Object* AddNothing(mrt::Object*, OrvexEngine::GameObject*)
{
    return nullptr;
}
// One entry for each of the ten members of Slots. A slot added there needs an entry here too,
// since an aggregate leaves missing pointers null and calling one would crash.
const IBehaviourComponentFactory::Slots kNoComponentSlots = {&AddNothing, &AddNothing, &AddNothing, &AddNothing,
                                                             &AddNothing, &AddNothing, &AddNothing, &AddNothing,
                                                             &AddNothing, &AddNothing};
// Ties the interface to the slots above; the pair of nulls ends the table, as the single null ends
// kNullInterfaces.
const mrt::DispatchTable kNoComponentTables[] = {{&IBehaviourComponentFactory::kClassDef, &kNoComponentSlots},
                                                 {nullptr, nullptr}};
const mrt::ClassDef* const kNullInterfaces[] = {&IBehaviourComponentFactory::kClassDef, nullptr};
const mrt::FieldDef kFactoryStatics[] = {MRT_STATIC_FIELD(BehaviourComponentFactory::Statics, sInstance)};
// These names are arrays because a string literal cannot be a template argument, while an array
// with static storage can.
constexpr char kPlaceholderBase[] = "MonoBehaviour";
constexpr char kPlaceholderMaterial[] = "Material";
constexpr char kPlaceholderRenderer[] = "Renderer";
constexpr char kPlaceholderMeshRenderer[] = "MeshRenderer";
constexpr char kPlaceholderMeshFilter[] = "MeshFilter";
const mrt::FieldDef kMaskOutFields[] = {VRIX_TYPED_FIELD(MaskOutAbstractBehaviour, maskMaterial,
                                                         OrvexEngine::EngineClassShell<kPlaceholderMaterial>(),
                                                         mrt::kFieldAttrPublic)};
}

const mrt::ClassDef FactorySetter::kClassDef =
    RefClass("FactorySetter", {.parent = &mrt::kAttributeClass, .instanceSize = sizeof(FactorySetter)});
const mrt::ClassDef MaskOutAbstractBehaviour::kClassDef =
    RefClass("MaskOutAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kPlaceholderBase>(),
                                          .flags = kAbstractClass,
                                          .instanceSize = sizeof(MaskOutAbstractBehaviour),
                                          .fields = kMaskOutFields,
                                          .fieldCount = MRT_COUNT(kMaskOutFields)});
const mrt::ClassDef TurnOffAbstractBehaviour::kClassDef =
    RefClass("TurnOffAbstractBehaviour", {.parent = OrvexEngine::EngineClassShell<kPlaceholderBase>(),
                                          .flags = kAbstractClass,
                                          .instanceSize = sizeof(TurnOffAbstractBehaviour)});

void MaskOutAbstractBehaviour::ApplyMask(MaskOutAbstractBehaviour* self)
{
    if (!VRIXRuntimeUtilities::IsVRIXEnabled())
        return;
    auto* renderer = static_cast<OrvexEngine::Renderer*>(
        OrvexEngine::Component::GetComponentOfClass(self, OrvexEngine::EngineClassShell<kPlaceholderRenderer>()));
    // Without a renderer there is nothing to mask, and the calls below need one.
    if (!OrvexEngine::Object::op_Implicit(renderer))
        return;
    auto* mask = static_cast<OrvexEngine::Material*>(self->maskMaterial);
    mrt::Array* materials = OrvexEngine::Renderer::get_materials(renderer);
    // A null array counts as zero materials, so ArrayLength is not asked about it.
    const int64_t count = materials != nullptr ? mrt::ArrayLength(materials) : 0;
    if (count == 1)
    {
        OrvexEngine::Renderer::set_sharedMaterial(renderer, mask);
        return;
    }
    // The new array keeps the renderer's material count, with the same mask in each place: three
    // materials give three references to one mask. A count of zero gives an empty array.
    mrt::Array* masks = mrt::ArrayNew(OrvexEngine::EngineClassShell<kPlaceholderMaterial>(), count);
    for (int64_t i = 0; i < count; ++i)
        reinterpret_cast<mrt::Object**>(mrt::ArrayData(masks))[i] = mask;
    OrvexEngine::Renderer::set_sharedMaterials(renderer, masks);
}

void TurnOffAbstractBehaviour::TurnOff(TurnOffAbstractBehaviour* self)
{
    if (!VRIXRuntimeUtilities::IsVRIXEnabled())
        return;
    // Each component is looked up and tested separately, so an object with just one of the two
    // still loses that one.
    for (const mrt::ClassDef* klass : {OrvexEngine::EngineClassShell<kPlaceholderMeshRenderer>(),
                                       OrvexEngine::EngineClassShell<kPlaceholderMeshFilter>()})
        if (OrvexEngine::Component* component = OrvexEngine::Component::GetComponentOfClass(self, klass);
            OrvexEngine::Object::op_Implicit(component))
            OrvexEngine::Object::Destroy(component);
}

const mrt::ClassDef IBehaviourComponentFactory::kClassDef =
    RefClass("IBehaviourComponentFactory", {.parent = nullptr, .flags = kInterface});
const mrt::ClassDef NullBehaviourComponentFactory::kClassDef =
    RefClass("NullBehaviourComponentFactory", {.instanceSize = sizeof(NullBehaviourComponentFactory),
                                               .interfaces = kNullInterfaces,
                                               .dispatchTables = kNoComponentTables});
const mrt::ClassDef BehaviourComponentFactory::kClassDef =
    RefClass("BehaviourComponentFactory", {.fields = kFactoryStatics, .fieldCount = MRT_COUNT(kFactoryStatics),
                                           .staticsSize = sizeof(BehaviourComponentFactory::Statics)});

BehaviourComponentFactory::Statics& BehaviourComponentFactory::GetStatics()
{
    return *static_cast<Statics*>(mrt::ClassGetStatics(&kClassDef));
}

mrt::Object* BehaviourComponentFactory::get_Instance()
{
    Statics& statics = GetStatics();
    // The null factory is stored as well as returned, so later calls get the same object until
    // set_Instance replaces it.
    if (statics.sInstance == nullptr)
        statics.sInstance = mrt::ObjectNew(&NullBehaviourComponentFactory::kClassDef);
    return statics.sInstance;
}

void BehaviourComponentFactory::set_Instance(mrt::Object* factory)
{
    // Storing null is allowed: the next get_Instance then creates a new null factory.
    GetStatics().sInstance = factory;
}
}
