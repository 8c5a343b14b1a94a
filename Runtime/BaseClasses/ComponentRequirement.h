#pragma once
#include "Runtime/Utilities/dynamic_array.h"

// The rules for putting components on game objects: which classes a class
// requires, which it conflicts with, and which may occur more than once on
// one game object. A rule declared for a class holds for every class derived
// from it. The tables are built from the class registry at the first request
// and stay until the cleanup pass of the start-up registry.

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
