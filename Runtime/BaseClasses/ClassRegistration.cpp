/*
 * Registers the engine's classes with the class registry and supplies placeholders for those
 * without an implementation. RegisterAllEngineClasses walks the core ID list and then the module
 * lists; for an ID, RegisterEngineClass takes a replacement if one was set, else the entry in
 * kBuiltClasses, else a placeholder. A placeholder is a GenericObject over the nearest built base,
 * picked at compile time from the class table, while its registry record keeps the table's own
 * base and name. Placeholder registration only stores a callback, and the record is made when the
 * registry runs it. Replacements have to be set before RegisterAllEngineClasses, which reads them
 * as it goes.
 */
#include "Runtime/BaseClasses/ClassRegistration.h"

#include "Runtime/Allocator/BatchAllocation.h"

#include <array>
#include <utility>

#include "Runtime/BaseClasses/Behaviour.h"
#include "Runtime/BaseClasses/Component.h"
#include "Runtime/BaseClasses/EditorExtension.h"
#include "Runtime/BaseClasses/EngineClassTable.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "Runtime/Transform/Transform.h"

// The table below needs only the addresses of these functions, so they are declared here by hand;
// an entry added there needs its declaration here too.
void RegisterClass_Behaviour();
void RegisterClass_Camera();
void RegisterClass_CloudWebServicesManager();
void RegisterClass_Component();
void RegisterClass_DelayedCallManager();
void RegisterClass_EditorExtension();
void RegisterClass_GameManager();
void RegisterClass_GameObject();
void RegisterClass_GlobalGameManager();
void RegisterClass_GraphicsSettings();
void RegisterClass_Flare();
void RegisterClass_FlareLayer();
void RegisterClass_GUIElement();
void RegisterClass_LensFlare();
void RegisterClass_Halo();
void RegisterClass_Projector();
void RegisterClass_HaloLayer();
void RegisterClass_HaloManager();
void RegisterClass_GUILayer();
void RegisterClass_GUITexture();
void RegisterClass_LevelGameManager();
void RegisterClass_MeshFilter();
void RegisterClass_NamedObject();
void RegisterClass_QualitySettings();
void RegisterClass_Renderer();
void RegisterClass_RenderSettings();
void RegisterClass_Light();
void RegisterClass_LightmapSettings();
void RegisterClass_LightProbeGroup();
void RegisterClass_LightProbes();
void RegisterClass_LODGroup();
void RegisterClass_OcclusionArea();
void RegisterClass_OcclusionPortal();
void RegisterClass_SceneSettings();
void RegisterClass_Skybox();
void RegisterClass_ReflectionProbe();
void RegisterClass_ResourceManager();
void RegisterClass_TagManager();
void RegisterClass_Texture();
void RegisterClass_RenderTexture();
void RegisterClass_TimeManager();
void RegisterClass_Transform();
namespace UI
{
// Has to be declared inside UI: the same line outside would name a different function.
void RegisterClass_RectTransform();
}

namespace
{
// The classes built so far, with their registrations. Every other class of the
// table is a placeholder.
struct BuiltClass
{
    int classID;
    void (*registerClass)();
};
// Searched linearly, so the order of entries is free. It is also read at compile time: adding an
// ID changes the C++ base of the placeholders that derive from that class, and a specialization of
// PlaceholderBaseClass is then needed for it.
constexpr BuiltClass kBuiltClasses[] = {
    {1, &RegisterClass_GameObject},         {2, &RegisterClass_Component},
    {3, &RegisterClass_LevelGameManager},   {4, &RegisterClass_Transform},
    {5, &RegisterClass_TimeManager},
    {6, &RegisterClass_GlobalGameManager},  {8, &RegisterClass_Behaviour},
    {9, &RegisterClass_GameManager},        {18, &RegisterClass_EditorExtension},
    {20, &RegisterClass_Camera},
    {25, &RegisterClass_Renderer},          {27, &RegisterClass_Texture},
    {30, &RegisterClass_GraphicsSettings},  {33, &RegisterClass_MeshFilter},
    {47, &RegisterClass_QualitySettings},   {78, &RegisterClass_TagManager},
    {84, &RegisterClass_RenderTexture},
    {98, &RegisterClass_DelayedCallManager}, {108, &RegisterClass_Light},
    {130, &RegisterClass_NamedObject},
    {147, &RegisterClass_ResourceManager},  {157, &RegisterClass_LightmapSettings}, {104, &RegisterClass_RenderSettings},
    {205, &RegisterClass_LODGroup},          {29, &RegisterClass_SceneSettings},
    {220, &RegisterClass_LightProbeGroup},  {258, &RegisterClass_LightProbes},
    {41, &RegisterClass_OcclusionPortal},   {192, &RegisterClass_OcclusionArea},
    {224, &UI::RegisterClass_RectTransform},
    {301, &RegisterClass_CloudWebServicesManager},
    {92, &RegisterClass_GUILayer},          {131, &RegisterClass_GUITexture},
    {133, &RegisterClass_GUIElement},
    {122, &RegisterClass_Halo},             {125, &RegisterClass_HaloLayer},
    {127, &RegisterClass_HaloManager},      {119, &RegisterClass_Projector},
    {121, &RegisterClass_Flare},            {123, &RegisterClass_LensFlare},
    {124, &RegisterClass_FlareLayer},
    {45, &RegisterClass_Skybox},
    {215, &RegisterClass_ReflectionProbe},
};

constexpr bool IsBuiltClass(int classID)
{
    // Object has no entry in the table but counts as built, which gives the walk up the bases its
    // end.
    if (classID == 0)
        return true;
    for (const BuiltClass& built : kBuiltClasses)
        if (built.classID == classID)
            return true;
    return false;
}

// Starts at the class's base, not at the class itself. With a direct base of 8 the answer is 8 at
// once; if the direct base is unbuilt and derives from 2, the loop takes one step and answers 2.
// Replacements are set at run time and are not seen here, so placeholders below a replaced class
// still use the nearest base in kBuiltClasses.
constexpr int NearestBuiltBase(int classID)
{
    int id = kEngineClassTable[FindEngineClassRow(classID)].baseClassID;
    while (id > 0 && !IsBuiltClass(id))
        id = kEngineClassTable[FindEngineClassRow(id)].baseClassID;
    // A chain that ends in a negative base ID counts as deriving from Object.
    return id < 0 ? 0 : id;
}

// Registrations that libraries above the object model put in place of
// placeholders, one slot per class ID, so that none is ever dropped.
void (*g_ClassReplacements[kClassIDSpace])() = {};
}

// ---- generic objects standing in for classes that are not built yet

// A behaviour of a class that is not built yet joins no manager.
class PlaceholderBehaviour : public Behaviour
{
public:
    PlaceholderBehaviour(MemLabelId label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    // Both hooks are pure virtual in Behaviour and need a body before an object can be made.
    // UpdateEnabledState still flips its flag around these calls, so IsActiveAndEnabled answers as
    // for a behaviour that does join a manager.
    void AddToManager() override {}
    void RemoveFromManager() override {}
};

// Left undefined on purpose: a placeholder whose nearest built base has no specialization below
// stops the build instead of getting a wrong base.
template<int BuiltBaseID>
struct PlaceholderBaseClass;
template<>
struct PlaceholderBaseClass<0>
{
    typedef Object type;
};
template<>
struct PlaceholderBaseClass<3>
{
    typedef LevelGameManager type;
};
template<>
struct PlaceholderBaseClass<6>
{
    typedef GlobalGameManager type;
};
template<>
struct PlaceholderBaseClass<9>
{
    typedef GameManager type;
};
template<>
struct PlaceholderBaseClass<2>
{
    typedef Component type;
};
template<>
struct PlaceholderBaseClass<4>
{
    typedef Transform type;
};
template<>
struct PlaceholderBaseClass<8>
{
    // Behaviour itself is abstract, so the subclass with empty manager hooks takes its place.
    typedef PlaceholderBehaviour type;
};
template<>
struct PlaceholderBaseClass<18>
{
    typedef EditorExtension type;
};
template<>
struct PlaceholderBaseClass<25>
{
    typedef Renderer type;
};
template<>
struct PlaceholderBaseClass<27>
{
    typedef Texture type;
};
// The text element (text rendering) until it is built: a plain behaviour;
// the GUI layer finds no element in it.
template<>
struct PlaceholderBaseClass<133>
{
    typedef PlaceholderBehaviour type;
};
template<>
struct PlaceholderBaseClass<130>
{
    typedef NamedObject type;
};

// An object of a class that is not built: the nearest built base's data and
// transfer, under its own class ID and class name.
template<class Base>
class GenericObject final : public Base
{
public:
    GenericObject(MemLabelId label, ObjectCreationMode mode, int classID) : Base(label, mode), m_ClassID(classID) {}

    int GetClassID() const override { return m_ClassID; }

    // A member template cannot be virtual, so there is one override per transfer type, each
    // passing on to Base's Transfer. The qualified call keeps the field layout that of Base.
    void VirtualRedirectTransfer(StreamWriteTransfer& transfer) override { Base::Transfer(transfer); }
    void VirtualRedirectTransfer(StreamReadTransfer& transfer) override { Base::Transfer(transfer); }
    void VirtualRedirectTransfer(PPtrVisitTransfer& transfer) override { Base::Transfer(transfer); }
    void VirtualRedirectTransfer(SwappedStreamReadTransfer& transfer) override { Base::Transfer(transfer); }
    void VirtualRedirectTransfer(TypeTreeTransfer& transfer) override
    {
        // The fields of Base go inside one enclosing node for the object. The name comes from the
        // registry by m_ClassID, so the tree shows the placeholder's class and not Base;
        // BeginField and EndField must stay paired.
        transfer.BeginField(CommonString(Base), ClassIDToString(m_ClassID), this, kNoTransferFlags);
        Base::Transfer(transfer);
        transfer.EndField();
    }
    void VirtualRedirectTransfer(ConvertingReadTransfer& transfer) override
    {
        // The cast makes the converting read work on Base's fields, while the name passed is that
        // of the object's own class.
        ConvertingReadObject(static_cast<Base&>(*this), ClassIDToString(m_ClassID), transfer);
    }

private:
    // Kept per object because placeholders with the same built base share one instantiation, so
    // the C++ type cannot tell their classes apart.
    int m_ClassID;
};

namespace
{
template<int Row>
using PlaceholderObject =
    GenericObject<typename PlaceholderBaseClass<NearestBuiltBase(kEngineClassTable[Row].classID)>::type>;

// Factory for the abstract rows: the registry gets a function it can call like the others, and
// creation answers null.
Object* ProduceNoObject(MemLabelId, ObjectCreationMode)
{
    return nullptr;
}

template<int Row>
Object* ProducePlaceholder(MemLabelId label, ObjectCreationMode mode)
{
    typedef PlaceholderObject<Row> Type;
    // The alignment is raised to at least 16: a type aligned to 8 asks for 16, one aligned to 32
    // keeps 32.
    void* memory = AllocateObjectMemory(sizeof(Type), alignof(Type) < 16 ? 16 : alignof(Type), label);
    if (memory == nullptr)
        return nullptr;
    return new (memory) Type(label, mode, kEngineClassTable[Row].classID);
}

// The callback for one table row. Callbacks take no arguments, so the row has to be part of the
// function's type parameters.
template<int Row>
void InitializePlaceholder()
{
    constexpr EngineClassRow row = kEngineClassTable[Row];
    // The base comes first, so that its record exists when this class's record refers to it. It is
    // the table's direct base, which may itself be a placeholder, and not the built base used for
    // the C++ type.
    EnsureClassRegistered(row.baseClassID);
    RegisterClassInfo(row.classID, row.baseClassID, row.name, static_cast<int>(sizeof(PlaceholderObject<Row>)),
                      row.isAbstract ? &ProduceNoObject : &ProducePlaceholder<Row>, row.isAbstract);
}

template<int... Rows>
constexpr auto MakePlaceholderInitializers(std::integer_sequence<int, Rows...>)
{
    return std::array<ClassCallback, sizeof...(Rows)>{&InitializePlaceholder<Rows>...};
}

// Runs parallel to kEngineClassTable: the entry at index r registers row r, so a row number found
// by FindEngineClassRow indexes both.
const auto kPlaceholderInitializers = MakePlaceholderInitializers(std::make_integer_sequence<int, kEngineClassCount>());

bool g_IsPlaceholder[kClassIDSpace];


// The order of the checks sets the precedence: a replacement wins even over a class in
// kBuiltClasses. Each branch returns after registering, because the registry reports an ID
// registered twice as a fatal error.
void RegisterEngineClass(int classID)
{
    if (void (*replacement)() = FindPlaceholderReplacement(classID))
    {
        replacement();
        return;
    }
    for (const BuiltClass& built : kBuiltClasses)
        if (built.classID == classID)
        {
            built.registerClass();
            return;
        }
    RegisterPlaceholderClass(classID);
}

template<size_t N>
void RegisterEngineClasses(const int (&classIDs)[N])
{
    for (int classID : classIDs)
        RegisterEngineClass(classID);
}
}

void RegisterPlaceholderClass(int classID)
{
    const int row = FindEngineClassRow(classID);
    // IDs without a row are ignored, and so is 0: Object's own record is made by
    // EnsureClassRegistered.
    if (row < 0 || classID <= 0)
        return;
    RegisterClass(classID, kPlaceholderInitializers[static_cast<size_t>(row)], nullptr, nullptr, nullptr);
    // The flag array has kClassIDSpace entries, so a larger ID must not be used as an index.
    if (classID < kClassIDSpace)
        g_IsPlaceholder[classID] = true;
}

bool IsPlaceholderClass(int classID)
{
    // The range check comes before the array access, so any ID may be asked about; those outside
    // the space answer false.
    return classID >= 0 && classID < kClassIDSpace && g_IsPlaceholder[classID];
}

void ReplacePlaceholderClass(int classID, void (*registerClass)())
{
    if (classID < 0 || classID >= kClassIDSpace)
    {
        LogMessageFormat(kLogModeError, "", __LINE__, 0,
                         "Class ID %d is outside the class registry; its registration is not used.", classID);
        return;
    }
    // Just stores the pointer; nothing is registered until RegisterAllEngineClasses runs. Passing
    // null clears the slot, and the class falls back to its built entry or placeholder.
    g_ClassReplacements[classID] = registerClass;
}

void (*FindPlaceholderReplacement(int classID))()
{
    return classID >= 0 && classID < kClassIDSpace ? g_ClassReplacements[classID] : nullptr;
}

void RegisterModuleClasses()
{
    // In module order; the two VR entries register no class.
    RegisterEngineClasses(kModuleClassesUI);
    RegisterEngineClasses(kModuleClassesAnimation);
    RegisterEngineClasses(kModuleClassesParticleSystem);
    RegisterEngineClasses(kModuleClassesLegacyParticles);
    RegisterEngineClasses(kModuleClassesTerrain);
    RegisterEngineClasses(kModuleClassesNavigation);
    RegisterEngineClasses(kModuleClassesTerrainPhysics);
    RegisterEngineClasses(kModuleClassesPhysics);
    RegisterEngineClasses(kModuleClassesPhysics2D);
    RegisterEngineClasses(kModuleClassesAudio);
    RegisterEngineClasses(kModuleClassesTextRendering);
    RegisterEngineClasses(kModuleClassesOcclusionCulling);
}

// Replacements for IDs that have a table row are left to RegisterEngineClass, which runs them at
// their place in the lists. The last loop skips those IDs, as calling them again would register
// them twice.
void RegisterAllEngineClasses()
{
    RegisterEngineClasses(kCoreClassRegistrationOrder);
    RegisterModuleClasses();
    // Replacements for IDs the table does not name (test classes) come last.
    for (int classID = 1; classID < kClassIDSpace; ++classID)
        if (g_ClassReplacements[classID] != nullptr && FindEngineClassRow(classID) < 0)
            g_ClassReplacements[classID]();
}
