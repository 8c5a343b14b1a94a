#pragma once

// The engine's list of class registrations, run once at start-up before
// InitializeAllClasses: the 81 core classes in their order, then the classes
// of the optional modules. A class whose subsystem is not built yet registers
// as a placeholder with its ID, name, base and abstract flag; a concrete
// placeholder produces a generic object over the nearest base class that is
// built, answering its own class ID.
void RegisterAllEngineClasses();
// Every module's class registrations: user interface, VR, animation, particle
// systems, legacy particles, terrain, navigation, terrain physics, physics, 2D
// physics, audio, text rendering, occlusion culling and VR again.
void RegisterModuleClasses();

// Registers one class of the engine's table as a placeholder.
void RegisterPlaceholderClass(int classID);
// True when the class is registered as a placeholder by this list.
bool IsPlaceholderClass(int classID);

// For classes built in libraries above the object model: their real
// registration replaces the placeholder. Call before RegisterAllEngineClasses.
// A later call for the same ID replaces the earlier one. An ID without a row
// in the class table (a test's own class) registers after the table's.
void ReplacePlaceholderClass(int classID, void (*registerClass)());
// The registration put in place of a class's placeholder, or null.
void (*FindPlaceholderReplacement(int classID))();
