/*
 * Builds a managed class by hand from static tables. The template argument becomes the target of
 * the Load slot, the dispatch table ties the slots to the interface, and the class definition
 * points at both, so each different function gets a class of its own.
 */
#pragma once
// The play-mode editor utility of tests and benchmarks: its web-camera
// profile collection is what the given function answers; it shows no
// dialogs. UseProfiles installs it as PlayModeEditorUtility.Instance.
#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtDispatch.h"
#include "Scripting/Vesprin/Runtime/WebCamProfile.h"

namespace orvex::test
{
template <Vesprin::ProfileCollection (*Profiles)()>
struct ProfilesUtility : mrt::Object
{
    // The string is ignored, so every request gets the same treatment. Profiles runs again on each
    // call and may answer differently each time.
    static Vesprin::ProfileCollection Load(mrt::Object*, mrt::String*) { return Profiles(); }
    // Filled by position: the order must follow the declaration of Slots.
    static inline const Vesprin::IPlayModeEditorUtility::Slots kSlots = {
        [](mrt::Object*, mrt::String*, mrt::String*, mrt::String*) {}, &Load};
    static inline const mrt::DispatchTable kTables[] = {{&Vesprin::IPlayModeEditorUtility::kClassDef, &kSlots},
                                                        {nullptr, nullptr}};
    static inline const mrt::ClassDef* const kInterfaces[] = {&Vesprin::IPlayModeEditorUtility::kClassDef, nullptr};
    // The instance size is that of a bare mrt::Object, so ProfilesUtility must not gain instance
    // fields.
    static inline const mrt::ClassDef kClassDef = {.nameSpace = "Game",
                                                   .name = "ProfilesUtility",
                                                   .parent = &mrt::kObjectClass,
                                                   .elementType = mrt::kTypeClass,
                                                   .instanceSize = sizeof(mrt::Object),
                                                   .interfaces = kInterfaces,
                                                   .dispatchTables = kTables};
};

template <Vesprin::ProfileCollection (*Profiles)()>
void UseProfiles()
{
    Vesprin::PlayModeEditorUtility::set_Instance(mrt::ObjectNew(&ProfilesUtility<Profiles>::kClassDef));
}
}
