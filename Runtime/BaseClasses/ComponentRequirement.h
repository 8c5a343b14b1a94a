#pragma once
#include "Runtime/Utilities/dynamic_array.h"

// The rules for putting components on game objects: which classes a class
// requires, which it conflicts with, and which may occur more than once on
// one game object. A rule declared for a class holds for every class derived
// from it. The tables are created empty by the start-up registry's init pass,
// built from the class registry at the first request and destroyed by its
// cleanup pass.

// Builds the tables when they do not exist yet.
void InitComponentRules();
// The classes that classID requires, in ascending class ID (entries may repeat).
const dynamic_array<int>& GetRequiredComponents(int classID);
// The classes that classID conflicts with.
const dynamic_array<int>& GetConflictingComponents(int classID);
// Whether a game object may hold more than one component of classID.
bool DoesComponentAllowMultipleInclusion(int classID);
// Whether classID's required list contains requiredClassID (bisection).
bool DoesComponentRequire(int classID, int requiredClassID);

// One requirement of a class: the class required and the class whose rule
// declared it (the class itself or one of its bases).
struct ComponentRequirement
{
    int requiredClassID;
    int declaringClassID;
};

// The requirements of one class in ascending required class ID, a view on the
// tables; valid until they are destroyed.
class RequiredComponentList
{
public:
    RequiredComponentList(const dynamic_array<int>& required, const dynamic_array<int>& declaredBy)
        : m_Required(&required), m_DeclaredBy(&declaredBy)
    {
    }
    size_t size() const { return m_Required->size(); }
    bool empty() const { return m_Required->empty(); }
    ComponentRequirement operator[](size_t i) const { return {(*m_Required)[i], (*m_DeclaredBy)[i]}; }

private:
    const dynamic_array<int>* m_Required;
    const dynamic_array<int>* m_DeclaredBy;
};

// The start-up and clean-up callbacks of the tables: empty containers, and
// their release (the pointers become empty; a later request creates them anew).
void CreateComponentRequirementTables();
void DestroyComponentRequirementTables();
bool HasComponentRequirementTables();
// The requirements of classID, building the tables first when they are not
// built yet. Every class in the class-ID range has an entry, empty when it
// requires nothing; IDs outside it answer an empty list.
RequiredComponentList GetRequiredComponentsOfClass(int classID);
