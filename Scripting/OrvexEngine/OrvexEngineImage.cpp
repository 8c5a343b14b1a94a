#include "Scripting/OrvexEngine/OrvexEngineImage.h"

#include <array>
#include <cstring>
#include <utility>

#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/AssetBundles/AssetBundleScripting.h"
#include "Runtime/BaseClasses/EngineClassTable.h"
#include "Runtime/Graphics/ScriptingTexture.h"
#include "Runtime/Misc/PhysicsHelpers.h"
#include "Runtime/Mono/ScriptingTypes.h"
#include "Runtime/Preload/AsyncOperation.h"

namespace OrvexEngine
{
namespace
{
constexpr size_t kEngineClassCount = sizeof(kEngineClassTable) / sizeof(kEngineClassTable[0]);

constexpr bool SameName(const char* a, const char* b)
{
    while (*a != '\0' && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// Engine classes whose managed class is written out below instead.
constexpr bool IsWrittenOut(const char* name)
{
    return SameName(name, "Texture2D");
}

constexpr int IndexOfClassID(int classID)
{
    for (size_t i = 0; i < kEngineClassCount; ++i)
        if (kEngineClassTable[i].classID == classID)
            return static_cast<int>(i);
    return -1;
}

const mrt::FieldDef kWrapperFields[] = {
    MRT_FIELD_FLAGS(ScriptingObjectWithCachedPtr, m_InstanceID, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(ScriptingObjectWithCachedPtr, m_CachedPtr, mrt::kFieldAttrPrivate),
};

template<size_t I>
struct EngineClass
{
    static const mrt::ClassDef kClassDef;
};

template<size_t I>
constexpr const mrt::ClassDef* ParentOf()
{
    constexpr int base = IndexOfClassID(kEngineClassTable[I].baseClassID);
    if constexpr (base < 0)
        return &mrt::kObjectClass;
    else
        return &EngineClass<static_cast<size_t>(base)>::kClassDef;
}

// One managed class per engine class: "OrvexEngine.Object" holds the
// wrapper's fields, the others add none.
template<size_t I>
const mrt::ClassDef EngineClass<I>::kClassDef = {
    .nameSpace = "OrvexEngine",
    .name = kEngineClassTable[I].name,
    .parent = ParentOf<I>(),
    .flags = mrt::kTypeAttrPublic | (kEngineClassTable[I].isAbstract ? mrt::kTypeAttrAbstract : 0u),
    .elementType = mrt::kTypeClass,
    .instanceSize = static_cast<int32_t>(sizeof(ScriptingObjectWithCachedPtr)),
    .fields = kEngineClassTable[I].baseClassID < 0 ? kWrapperFields : nullptr,
    .fieldCount = kEngineClassTable[I].baseClassID < 0 ? MRT_COUNT(kWrapperFields) : 0,
    .image = &kImage};

template<size_t... I>
constexpr std::array<const mrt::ClassDef*, sizeof...(I)> EngineClasses(std::index_sequence<I...>)
{
    return {(IsWrittenOut(kEngineClassTable[I].name) ? nullptr : &EngineClass<I>::kClassDef)...};
}
constexpr std::array<const mrt::ClassDef*, kEngineClassCount> kEngineClasses =
    EngineClasses(std::make_index_sequence<kEngineClassCount>{});

template<const char* Name>
constexpr const mrt::ClassDef* EngineClassNamed()
{
    constexpr int index = [] {
        for (size_t i = 0; i < kEngineClassCount; ++i)
            if (SameName(kEngineClassTable[i].name, Name))
                return static_cast<int>(i);
        return -1;
    }();
    static_assert(index >= 0, "an engine class of that name");
    return &EngineClass<static_cast<size_t>(index)>::kClassDef;
}
constexpr char kTextureName[] = "Texture";

// ---- Records the engine creates ----

// OrvexEngine.AsyncOperation: the native operation it holds one reference of.
struct AsyncOperationObject : mrt::Object
{
    void* m_Ptr;
};
const mrt::FieldDef kAsyncOperationFields[] = {MRT_FIELD_FLAGS(AsyncOperationObject, m_Ptr, mrt::kFieldAttrPrivate)};

// OrvexEngine.AssetBundleRequest: the operation, then what it loads from.
struct AssetBundleRequestObject : mrt::Object
{
    AssetBundleRequestFields fields;
};
#define ORVEX_REQUEST_FIELD(member)                                                                              \
    mrt::FieldDef{#member, mrt::TypeOf<decltype(AssetBundleRequestFields::member)>(),                           \
                  static_cast<int32_t>(offsetof(AssetBundleRequestObject, fields) +                             \
                                       offsetof(AssetBundleRequestFields, member)),                             \
                  mrt::kFieldAttrPrivate, nullptr}
const mrt::FieldDef kAssetBundleRequestFields[] = {ORVEX_REQUEST_FIELD(m_AssetBundle), ORVEX_REQUEST_FIELD(m_Path),
                                                   ORVEX_REQUEST_FIELD(m_Type)};
#undef ORVEX_REQUEST_FIELD

// OrvexEngine.WWW: the native request.
const mrt::FieldDef kWWWFields[] = {MRT_FIELD_FLAGS(AsyncOperationObject, m_Ptr, mrt::kFieldAttrPrivate)};

// OrvexEngine.Collision and the ContactPoint value type.
struct CollisionObject : mrt::Object
{
    ScriptingCollision data;
};
#define ORVEX_COLLISION_FIELD(member)                                                                            \
    mrt::FieldDef{#member, mrt::TypeRef{&mrt::kObjectClass, 0},                                                 \
                  static_cast<int32_t>(offsetof(CollisionObject, data) + offsetof(ScriptingCollision, member)), \
                  mrt::kFieldAttrPrivate, nullptr}
const mrt::FieldDef kCollisionFields[] = {ORVEX_COLLISION_FIELD(first), ORVEX_COLLISION_FIELD(second),
                                          ORVEX_COLLISION_FIELD(contacts)};
#undef ORVEX_COLLISION_FIELD

// OrvexEngine.Texture2D: an engine texture's wrapper, or the interim
// managed texture of a ScriptingTexture it holds a reference of.
struct Texture2DObject : ScriptingObjectWithCachedPtr
{
    ScriptingTexture* m_Ptr;
};
const mrt::FieldDef kTexture2DFields[] = {MRT_FIELD_FLAGS(Texture2DObject, m_Ptr, mrt::kFieldAttrPrivate)};

void FinalizeAsyncOperation(mrt::Object* object)
{
    AsyncOperation_InternalDestroy(object);
}

void FinalizeTexture2D(mrt::Object* object)
{
    ScriptingTexture::ReleaseManagedTexture(object);
}

// OrvexEngine.Display.RecreateDisplayList: keeps the native displays.
struct DisplayStatics
{
    mrt::Array* displays;
};
void Display_RecreateDisplayList(mrt::ArrayOf<void*>* nativeDisplays)
{
    static_cast<DisplayStatics*>(mrt::ClassGetStatics(mrt::ClassFromName(&kImage, "OrvexEngine", "Display")))
        ->displays = nativeDisplays;
}
const mrt::FieldDef kDisplayFields[] = {MRT_STATIC_FIELD(DisplayStatics, displays)};
const mrt::MethodDef kDisplayMethods[] = {mrt::StaticMethod<&Display_RecreateDisplayList>("RecreateDisplayList")};

// StackTraceUtility's four methods, without compiled code yet.
const mrt::MethodDef kStackTraceUtilityMethods[] = {
    mrt::MethodWithoutCode<mrt::String*()>("ExtractStackTrace", mrt::kMethodAttrPublic | mrt::kMethodAttrStatic),
    mrt::MethodWithoutCode<void(mrt::Object*, mrt::String*&, mrt::String*&)>(
        "ExtractStringFromExceptionInternal", mrt::kMethodAttrPublic | mrt::kMethodAttrStatic),
    mrt::MethodWithoutCode<mrt::String*(mrt::String*, bool)>("PostprocessStacktrace",
                                                             mrt::kMethodAttrPublic | mrt::kMethodAttrStatic),
    mrt::MethodWithoutCode<void(mrt::String*)>("SetProjectFolder", mrt::kMethodAttrPublic | mrt::kMethodAttrStatic),
};

void OrvexException_ctor(mrt::Object*)
{
}
const mrt::MethodDef kOrvexExceptionMethods[] = {mrt::InstanceMethod<&OrvexException_ctor>(".ctor")};

constexpr int32_t kHeader = static_cast<int32_t>(sizeof(mrt::Object));

const mrt::ClassDef kAsyncOperationClass = {.nameSpace = "OrvexEngine",
                                            .name = "AsyncOperation",
                                            .parent = &mrt::kObjectClass,
                                            .flags = mrt::kTypeAttrPublic,
                                            .elementType = mrt::kTypeClass,
                                            .instanceSize = sizeof(AsyncOperationObject),
                                            .fields = kAsyncOperationFields,
                                            .fieldCount = MRT_COUNT(kAsyncOperationFields),
                                            .finalizer = &FinalizeAsyncOperation,
                                            .image = &kImage};
const mrt::ClassDef kAssetBundleRequestClass = {.nameSpace = "OrvexEngine",
                                                .name = "AssetBundleRequest",
                                                .parent = &kAsyncOperationClass,
                                                .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                                .elementType = mrt::kTypeClass,
                                                .instanceSize = sizeof(AssetBundleRequestObject),
                                                .fields = kAssetBundleRequestFields,
                                                .fieldCount = MRT_COUNT(kAssetBundleRequestFields),
                                                .image = &kImage};
const mrt::ClassDef kWWWClass = {.nameSpace = "OrvexEngine",
                                 .name = "WWW",
                                 .parent = &mrt::kObjectClass,
                                 .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                 .elementType = mrt::kTypeClass,
                                 .instanceSize = sizeof(AsyncOperationObject),
                                 .fields = kWWWFields,
                                 .fieldCount = MRT_COUNT(kWWWFields),
                                 .image = &kImage};
const mrt::ClassDef kCollisionClass = {.nameSpace = "OrvexEngine",
                                       .name = "Collision",
                                       .parent = &mrt::kObjectClass,
                                       .flags = mrt::kTypeAttrPublic,
                                       .elementType = mrt::kTypeClass,
                                       .instanceSize = sizeof(CollisionObject),
                                       .fields = kCollisionFields,
                                       .fieldCount = MRT_COUNT(kCollisionFields),
                                       .image = &kImage};
const mrt::ClassDef kContactPointClass = {.nameSpace = "OrvexEngine",
                                          .name = "ContactPoint",
                                          .parent = &mrt::kValueTypeClass,
                                          .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                          .elementType = mrt::kTypeValueType,
                                          .instanceSize = kHeader + static_cast<int32_t>(sizeof(ScriptingContactPoint)),
                                          .image = &kImage};
const mrt::ClassDef kTexture2DClass = {.nameSpace = "OrvexEngine",
                                       .name = "Texture2D",
                                       .parent = EngineClassNamed<kTextureName>(),
                                       .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                       .elementType = mrt::kTypeClass,
                                       .instanceSize = sizeof(Texture2DObject),
                                       .fields = kTexture2DFields,
                                       .fieldCount = MRT_COUNT(kTexture2DFields),
                                       .finalizer = &FinalizeTexture2D,
                                       .image = &kImage};
const mrt::ClassDef kDisplayClass = {.nameSpace = "OrvexEngine",
                                     .name = "Display",
                                     .parent = &mrt::kObjectClass,
                                     .flags = mrt::kTypeAttrPublic,
                                     .elementType = mrt::kTypeClass,
                                     .instanceSize = kHeader,
                                     .fields = kDisplayFields,
                                     .fieldCount = MRT_COUNT(kDisplayFields),
                                     .methods = kDisplayMethods,
                                     .methodCount = MRT_COUNT(kDisplayMethods),
                                     .staticsSize = sizeof(DisplayStatics),
                                     .image = &kImage};
const mrt::ClassDef kStackTraceUtilityClass = {.nameSpace = "OrvexEngine",
                                               .name = "StackTraceUtility",
                                               .parent = &mrt::kObjectClass,
                                               .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                               .elementType = mrt::kTypeClass,
                                               .instanceSize = kHeader,
                                               .methods = kStackTraceUtilityMethods,
                                               .methodCount = MRT_COUNT(kStackTraceUtilityMethods),
                                               .image = &kImage};
const mrt::ClassDef kOrvexExceptionClass = {.nameSpace = "OrvexEngine",
                                            .name = "OrvexException",
                                            .parent = &mrt::kSystemExceptionClass,
                                            .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSerializable,
                                            .elementType = mrt::kTypeClass,
                                            .instanceSize = sizeof(mrt::ExceptionObject),
                                            .methods = kOrvexExceptionMethods,
                                            .methodCount = MRT_COUNT(kOrvexExceptionMethods),
                                            .image = &kImage};
const mrt::ClassDef kGameCenterPlatformClass = {.nameSpace = "OrvexEngine.SocialPlatforms.GameCenter",
                                                .name = "GameCenterPlatform",
                                                .parent = &mrt::kObjectClass,
                                                .flags = mrt::kTypeAttrPublic,
                                                .elementType = mrt::kTypeClass,
                                                .instanceSize = kHeader,
                                                .image = &kImage};
const mrt::ClassDef kGcLeaderboardClass = {.nameSpace = "OrvexEngine.SocialPlatforms.GameCenter",
                                           .name = "GcLeaderboard",
                                           .parent = &mrt::kObjectClass,
                                           .flags = mrt::kTypeAttrPublic,
                                           .elementType = mrt::kTypeClass,
                                           .instanceSize = kHeader + 8,
                                           .image = &kImage};

constexpr const mrt::ClassDef* kWrittenOut[] = {
    &kAsyncOperationClass, &kAssetBundleRequestClass, &kWWWClass,           &kCollisionClass,
    &kContactPointClass,   &kTexture2DClass,          &kDisplayClass,       &kStackTraceUtilityClass,
    &kOrvexExceptionClass, &kGameCenterPlatformClass, &kGcLeaderboardClass};
constexpr size_t kWrittenOutCount = sizeof(kWrittenOut) / sizeof(kWrittenOut[0]);

constexpr size_t CountWrittenOutEngineClasses()
{
    size_t count = 0;
    for (const EngineClassRow& row : kEngineClassTable)
        count += IsWrittenOut(row.name) ? 1 : 0;
    return count;
}
constexpr size_t kClassCount = kEngineClassCount - CountWrittenOutEngineClasses() + kWrittenOutCount;

constexpr std::array<const mrt::ClassDef*, kClassCount> AllClasses()
{
    std::array<const mrt::ClassDef*, kClassCount> all{};
    size_t count = 0;
    for (size_t i = 0; i < kEngineClassCount; ++i)
        if (!IsWrittenOut(kEngineClassTable[i].name))
            all[count++] = kEngineClasses[i];
    for (const mrt::ClassDef* klass : kWrittenOut)
        all[count++] = klass;
    return all;
}
constexpr std::array<const mrt::ClassDef*, kClassCount> kAllClasses = AllClasses();
}

const mrt::ImageDef kImage = {"OrvexEngine.dll", kAllClasses.data(), kAllClasses.size()};
}

void RegisterOrvexEngineImage()
{
    mrt::RegisterImage(&OrvexEngine::kImage);
}
