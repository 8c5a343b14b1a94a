/*
 * Turns rules written as pairs of class names into lists indexed by class ID and answers lookups
 * from them. Every lookup passes through InitComponentRules, which allocates the tables if needed
 * and fills them once: it resolves the names, spreads each requirement and conflict over the
 * derived classes and sorts the requirement lists. The fill is not repeated while the tables
 * exist, so the classes must be registered before the first lookup. All state hangs on
 * g_ComponentRules, which the start-up callbacks create and release.
 */
#include "Runtime/BaseClasses/ComponentRequirement.h"

#include <algorithm>
#include <utility>

#include "Runtime/BaseClasses/ClassRegistry.h"
#include "Runtime/Utilities/InitCleanup.h"

namespace
{
struct ClassPairByName
{
    const char* klass;
    const char* other;
};

// "klass requires other", grouped by the required class.
const ClassPairByName kRequiredComponents[] = {
    {"Renderer", "Transform"},
    {"MeshFilter", "Transform"},
    {"ParticleAnimator", "Transform"},
    {"EllipsoidParticleEmitter", "Transform"},
    {"WorldParticleCollider", "Transform"},
    {"ParticleSystem", "Transform"},
    {"ParticleSystemRenderer", "Transform"},
    {"Camera", "Transform"},
    {"Light", "Transform"},
    {"SpriteRenderer", "Transform"},
    {"Rigidbody", "Transform"},
    {"Rigidbody2D", "Transform"},
    {"Collider2D", "Transform"},
    {"Joint2D", "Transform"},
    {"GUIElement", "Transform"},
    {"AudioSource", "Transform"},
    {"AudioListener", "Transform"},
    {"AudioReverbZone", "Transform"},
    {"TextMesh", "Transform"},
    {"Collider", "Transform"},
    {"Halo", "Transform"},
    {"Cloth", "Transform"},
    {"Joint2D", "Rigidbody2D"},
    {"ConstantForce2D", "Rigidbody2D"},
    {"AudioLowPassFilter", "AudioBehaviour"},
    {"AudioEchoFilter", "AudioBehaviour"},
    {"AudioDistortionFilter", "AudioBehaviour"},
    {"AudioReverbFilter", "AudioBehaviour"},
    {"AudioHighPassFilter", "AudioBehaviour"},
    {"AudioChorusFilter", "AudioBehaviour"},
    {"TextMesh", "MeshRenderer"},
    {"Joint", "Rigidbody"},
    {"ConstantForce", "Rigidbody"},
    {"FlareLayer", "Camera"},
    {"GUILayer", "Camera"},
    {"Canvas", "RectTransform"},
    {"Cloth", "SkinnedMeshRenderer"},
};

// "a component of klass cannot be added next to one derived from other".
const ClassPairByName kConflictingComponents[] = {
    {"MeshFilter", "TextMesh"},
    {"MeshFilter", "SpriteRenderer"},
    {"TextMesh", "MeshFilter"},
    {"MeshRenderer", "SpriteRenderer"},
    {"SpriteRenderer", "MeshFilter"},
    {"SpriteRenderer", "MeshRenderer"},
    {"Rigidbody", "Rigidbody2D"},
    {"Rigidbody", "Collider2D"},
    {"Rigidbody", "Joint2D"},
    {"Collider", "Rigidbody2D"},
    {"Collider", "Collider2D"},
    {"Collider", "Joint2D"},
    {"Joint", "Rigidbody2D"},
    {"Joint", "Collider2D"},
    {"Joint", "Joint2D"},
    {"ConstantForce", "Rigidbody2D"},
    {"ConstantForce", "Collider2D"},
    {"ConstantForce", "Joint2D"},
    {"Rigidbody2D", "Rigidbody"},
    {"Rigidbody2D", "Collider"},
    {"Rigidbody2D", "Joint"},
    {"Rigidbody2D", "ConstantForce"},
    {"Collider2D", "Rigidbody"},
    {"Collider2D", "Collider"},
    {"Collider2D", "Joint"},
    {"Collider2D", "ConstantForce"},
    {"Joint2D", "Rigidbody"},
    {"Joint2D", "Collider"},
    {"Joint2D", "Joint"},
    {"Joint2D", "ConstantForce"},
    {"PhysicsUpdateBehaviour2D", "Rigidbody"},
    {"PhysicsUpdateBehaviour2D", "Collider"},
    {"PhysicsUpdateBehaviour2D", "Joint"},
    {"Effector2D", "Rigidbody"},
    {"Effector2D", "Collider"},
    {"Effector2D", "Effector2D"},
};

// Matched by exact class ID: unlike the two tables above, this one is not spread over derived
// classes, so each class that may repeat needs its own entry.
const char* const kAllowMultipleComponents[] = {
    "SpringJoint2D",  "DistanceJoint2D", "HingeJoint2D",   "SliderJoint2D",     "WheelJoint2D",
    "ConstantForce2D", "HingeJoint",     "FixedJoint",     "CharacterJoint",    "ConfigurableJoint",
    "SpringJoint",    "AudioSource",     "OffMeshLink",    "Skybox",            "MonoBehaviour",
    "NetworkView",    "BoxCollider",     "SphereCollider", "CapsuleCollider",   "MeshCollider",
    "CircleCollider2D", "BoxCollider2D", "EdgeCollider2D", "PolygonCollider2D",
};

// Each array is indexed directly by class ID, so a lookup needs a range check and no search. An ID
// without rules has empty lists and a false flag.
struct ComponentRules
{
    dynamic_array<int> required[kClassIDSpace];
    // Beside each entry of required: the class whose rule put it there.
    dynamic_array<int> requiredDeclaredBy[kClassIDSpace];
    // One-directional and in rule order, not sorted. A pair adds to the lists of its first class
    // only, so a conflict that must hold whichever component comes first needs a second, mirrored
    // pair.
    dynamic_array<int> conflicting[kClassIDSpace];
    bool allowMultiple[kClassIDSpace];
    // Separates allocated from filled: the start-up callback allocates the tables, and the first
    // lookup fills them.
    bool built = false;

    ComponentRules()
    {
        for (int i = 0; i < kClassIDSpace; ++i)
        {
            required[i].set_memory_label(kMemBaseObject);
            requiredDeclaredBy[i].set_memory_label(kMemBaseObject);
            conflicting[i].set_memory_label(kMemBaseObject);
            // The flags have no initializer of their own, and InitComponentRules only ever sets
            // them to true, so they must be cleared here.
            allowMultiple[i] = false;
        }
    }
};

ComponentRules* g_ComponentRules = nullptr;
// Shared answer for class IDs out of range. Lookups return it by reference, so it has to outlive
// the call and stay empty.
const dynamic_array<int> g_NoComponents;

// Appends other to the list of klass and of every registered class derived
// from it; with declaredBy, klass beside it.
void DeclareForDerivedClasses(dynamic_array<int> (&lists)[kClassIDSpace], const ClassPairByName& pair,
                              dynamic_array<int> (*declaredBy)[kClassIDSpace] = nullptr)
{
    const int klass = ClassNameToID(pair.klass);
    const int other = ClassNameToID(pair.other);
    // A rule with a name that resolves to a negative ID is dropped as a whole, and the remaining
    // rules still apply.
    if (klass < 0 || other < 0)
        return;
    dynamic_array<int> derived(kMemTempAlloc);
    FindAllDerivedClasses(klass, derived, false);
    for (int id : derived)
        if (id >= 0 && id < kClassIDSpace)
        {
            // The stored ID is that of the class named in the rule, even when the list belongs to
            // a derived class. Both lists grow together, so equal indices describe the same rule.
            // A class that gets the same requirement from its own rule and from a base's rule
            // holds it twice.
            lists[id].push_back(other);
            if (declaredBy != nullptr)
                (*declaredBy)[id].push_back(klass);
        }
}

// Sorts a required list by class ID, its declaring classes moving along.
void SortRequiredList(dynamic_array<int>& required, dynamic_array<int>& declaredBy)
{
    // Sorting pairs keeps the two lists aligned. For example, required 9, 4, 9 declared by 20, 11,
    // 15 becomes required 4, 9, 9 declared by 11, 15, 20; equal requirements are ordered by their
    // declaring class. Both lists must have the same length on entry.
    dynamic_array<std::pair<int, int>> pairs(kMemTempAlloc);
    pairs.reserve(required.size());
    for (size_t i = 0; i < required.size(); ++i)
        pairs.push_back(std::make_pair(required[i], declaredBy[i]));
    std::sort(pairs.begin(), pairs.end());
    for (size_t i = 0; i < pairs.size(); ++i)
    {
        required[i] = pairs[i].first;
        declaredBy[i] = pairs[i].second;
    }
}

void CreateComponentRequirementTablesCallback(void*)
{
    CreateComponentRequirementTables();
}

void DestroyComponentRequirementTablesCallback(void*)
{
    DestroyComponentRequirementTables();
}

InitCleanupRegistration g_ComponentRulesRegistration(&CreateComponentRequirementTablesCallback,
                                                     &DestroyComponentRequirementTablesCallback, 0);

bool IsClassIDInRange(int classID)
{
    return classID >= 0 && classID < kClassIDSpace;
}
}

// Reached from the start-up callback and from every lookup. Only a call that finds no tables
// allocates them, so existing contents are kept.
void CreateComponentRequirementTables()
{
    if (g_ComponentRules == nullptr)
        g_ComponentRules = ORVEX_NEW(ComponentRules, kMemBaseObject)();
}

void DestroyComponentRequirementTables()
{
    if (g_ComponentRules == nullptr)
        return;
    // References and RequiredComponentList views into the tables dangle from here on. Clearing the
    // pointer afterwards lets a later lookup allocate and fill new tables.
    ORVEX_DELETE(g_ComponentRules, kMemBaseObject);
    g_ComponentRules = nullptr;
}

void InitComponentRules()
{
    CreateComponentRequirementTables();
    ComponentRules& rules = *g_ComponentRules;
    // The fill appends to the lists, so running it twice on the same tables would enter every rule
    // a second time.
    if (rules.built)
        return;
    rules.built = true;
    for (const ClassPairByName& pair : kRequiredComponents)
        DeclareForDerivedClasses(rules.required, pair, &rules.requiredDeclaredBy);
    for (const ClassPairByName& pair : kConflictingComponents)
        DeclareForDerivedClasses(rules.conflicting, pair);
    // Runs after all requirement rules are in, because DoesComponentRequire bisects these lists
    // and a later append could break their order.
    for (int i = 0; i < kClassIDSpace; ++i)
        SortRequiredList(rules.required[i], rules.requiredDeclaredBy[i]);
    for (const char* name : kAllowMultipleComponents)
    {
        const int id = ClassNameToID(name);
        if (IsClassIDInRange(id))
            rules.allowMultiple[id] = true;
    }
}

const dynamic_array<int>& GetRequiredComponents(int classID)
{
    InitComponentRules();
    return IsClassIDInRange(classID) ? g_ComponentRules->required[classID] : g_NoComponents;
}

// The list keeps the order of the rules, so search it linearly; bisection works only on the
// required lists.
const dynamic_array<int>& GetConflictingComponents(int classID)
{
    InitComponentRules();
    return IsClassIDInRange(classID) ? g_ComponentRules->conflicting[classID] : g_NoComponents;
}

bool DoesComponentAllowMultipleInclusion(int classID)
{
    InitComponentRules();
    return IsClassIDInRange(classID) && g_ComponentRules->allowMultiple[classID];
}

RequiredComponentList GetRequiredComponentsOfClass(int classID)
{
    InitComponentRules();
    // The same empty list serves as both halves of the view, so its size is 0 and there is no
    // valid index.
    if (!IsClassIDInRange(classID))
        return RequiredComponentList(g_NoComponents, g_NoComponents);
    return RequiredComponentList(g_ComponentRules->required[classID], g_ComponentRules->requiredDeclaredBy[classID]);
}

// True as soon as the tables are allocated, even if no rule has been entered yet. Asking does not
// create them.
bool HasComponentRequirementTables()
{
    return g_ComponentRules != nullptr;
}

// Compares exact IDs: a class derived from a required class is not found unless a rule names it as
// well. A classID out of range searches the empty list and gives false.
bool DoesComponentRequire(int classID, int requiredClassID)
{
    const dynamic_array<int>& required = GetRequiredComponents(classID);
    return std::binary_search(required.begin(), required.end(), requiredClassID);
}
