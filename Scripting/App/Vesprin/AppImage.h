#pragma once
#include <cstddef>
#include <cstdint>

#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtTypes.h"

// The application's script image "App.dll": the concrete scene components
// over the kit's abstract ones and the application's own (namespace
// Vesprin, as the kit's).
namespace Vesprin::App
{
extern const mrt::ImageDef kImage;

// Concrete components that add only their constructor.
extern const mrt::ClassDef kBackgroundPlaneBehaviourClass;
extern const mrt::ClassDef kHideExcessAreaBehaviourClass;
extern const mrt::ClassDef kVideoBackgroundBehaviourClass;
extern const mrt::ClassDef kVideoTextureRendererClass;
extern const mrt::ClassDef kImageTargetBehaviourClass;
extern const mrt::ClassDef kMultiTargetBehaviourClass;
extern const mrt::ClassDef kCylinderTargetBehaviourClass;
extern const mrt::ClassDef kObjectTargetBehaviourClass;
extern const mrt::ClassDef kMarkerBehaviourClass;
extern const mrt::ClassDef kWordBehaviourClass;
extern const mrt::ClassDef kTextRecoBehaviourClass;
extern const mrt::ClassDef kTurnOffWordBehaviourClass;
extern const mrt::ClassDef kVirtualButtonBehaviourClass;
extern const mrt::ClassDef kKeepAliveBehaviourClass;
extern const mrt::ClassDef kDataSetLoadBehaviourClass;
extern const mrt::ClassDef kReconstructionFromTargetBehaviourClass;
extern const mrt::ClassDef kReconstructionBehaviourClass;
extern const mrt::ClassDef kSurfaceBehaviourClass;
extern const mrt::ClassDef kPropBehaviourClass;
extern const mrt::ClassDef kSmartTerrainTrackerBehaviourClass;
extern const mrt::ClassDef kCloudRecoBehaviourClass;
extern const mrt::ClassDef kUserDefinedTargetBuildingBehaviourClass;
extern const mrt::ClassDef kWebCamBehaviourClass;
// Components with logic of their own (AppComponents.cpp).
extern const mrt::ClassDef kMaskOutBehaviourClass;
extern const mrt::ClassDef kTurnOffBehaviourClass;
extern const mrt::ClassDef kVesprinBehaviourComponentFactoryClass;
extern const mrt::ClassDef kComponentFactoryStarterBehaviourClass;
extern const mrt::ClassDef kDefaultInitializationErrorHandlerClass;
extern const mrt::ClassDef kGLErrorHandlerClass;
// A scene object for every new surface and prop (AppSmartTerrain.cpp).
extern const mrt::ClassDef kDefaultSmartTerrainEventHandlerClass;
// The wireframe of a trackable's mesh and its tracking switch (AppWireframe.cpp).
extern const mrt::ClassDef kWireframeBehaviourClass;
extern const mrt::ClassDef kWireframeTrackableEventHandlerClass;
// The players and the AR camera (AppPlayers.cpp).
extern const mrt::ClassDef kIOSOrvexPlayerClass;
extern const mrt::ClassDef kAndroidOrvexPlayerClass;
extern const mrt::ClassDef kVRIXBehaviourClass;

// A class of the image, in the given managed namespace.
constexpr mrt::ClassDef ImageClass(const char* nameSpace, const char* name, uint32_t flags, const mrt::ClassDef* parent,
                                   int32_t size, const mrt::MethodDef* methods, int32_t methodCount,
                                   const mrt::FieldDef* fields, int32_t fieldCount,
                                   const mrt::ClassDef* const* interfaces, const mrt::DispatchTable* dispatchTables,
                                   int32_t staticsSize, void (*classConstructor)(), const mrt::ClassDef* nestedIn)
{
    return mrt::ClassDef{.nameSpace = nameSpace,
                         .name = name,
                         .parent = parent,
                         .flags = flags,
                         .elementType = mrt::kTypeClass,
                         .instanceSize = size,
                         .fields = fields,
                         .fieldCount = fieldCount,
                         .methods = methods,
                         .methodCount = methodCount,
                         .interfaces = interfaces,
                         .staticsSize = staticsSize,
                         .classConstructor = classConstructor,
                         .nestedIn = nestedIn,
                         .image = &kImage,
                         .dispatchTables = dispatchTables};
}

// A public class of the image.
constexpr mrt::ClassDef AppClass(const char* name, const mrt::ClassDef* parent, int32_t size,
                                 const mrt::MethodDef* methods = nullptr, int32_t methodCount = 0,
                                 const mrt::FieldDef* fields = nullptr, int32_t fieldCount = 0,
                                 const mrt::ClassDef* const* interfaces = nullptr,
                                 const mrt::DispatchTable* dispatchTables = nullptr, int32_t staticsSize = 0,
                                 void (*classConstructor)() = nullptr)
{
    return ImageClass("Vesprin", name, mrt::kTypeAttrPublic, parent, size, methods, methodCount, fields, fieldCount,
                      interfaces, dispatchTables, staticsSize, classConstructor, nullptr);
}

// A class of the image's scripts, in the global managed namespace.
constexpr mrt::ClassDef ScriptClass(const char* name, const mrt::ClassDef* parent, int32_t size, uint32_t flags,
                                    const mrt::MethodDef* methods, int32_t methodCount, const mrt::FieldDef* fields,
                                    int32_t fieldCount, const mrt::ClassDef* const* interfaces = nullptr,
                                    const mrt::DispatchTable* dispatchTables = nullptr, int32_t staticsSize = 0,
                                    void (*classConstructor)() = nullptr, const mrt::ClassDef* nestedIn = nullptr)
{
    return ImageClass("", name, flags, parent, size, methods, methodCount, fields, fieldCount, interfaces,
                      dispatchTables, staticsSize, classConstructor, nestedIn);
}

// What a script's coroutine class (an iterator as compiled code makes it)
// implements, and the flags of its three methods.
inline constexpr const mrt::ClassDef* kScriptIteratorInterfaces[] = {&mrt::kIEnumeratorClass, &mrt::kIDisposableClass,
                                                                     nullptr};
inline constexpr uint16_t kScriptIteratorMethodFlags = mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual;
}

// A field of a script class T, for its class's field table.
#define APP_SCRIPT_FIELD(T, member, klass, flags)                                                                 \
    ::mrt::FieldDef{#member, ::mrt::TypeRef{klass, 0}, static_cast<int32_t>(offsetof(T, member)),                 \
                    static_cast<uint16_t>(flags), nullptr}

// Registers "App.dll" with the runtime, after the kit's image; calling it
// again does nothing.
void RegisterAppImage();
