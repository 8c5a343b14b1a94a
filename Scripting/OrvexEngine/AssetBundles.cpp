/*
 * Describes the asset-loading request classes to the managed runtime and forwards their methods to
 * the engine's internal calls, each picked by its full managed signature. The checked bundle loads
 * test their arguments first and then go to the _Internal forwarders. AssetBundleRequest and
 * ResourceRequest hold only what a load needs, so reading their asset runs a load through the
 * AssetBundle and Resources methods further down. Nothing here keeps state of its own: the
 * file-level data are constant definition tables, which the class definitions point into.
 */
#include "Scripting/OrvexEngine/AssetBundles.h"

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Scripting/OrvexEngine/ClassDefs.h"
#include "Scripting/OrvexEngine/InternalCall.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"

namespace OrvexEngine
{
namespace
{
// Shared by the blocking and the asynchronous load, so both fail alike. It relies on RaiseByName
// not returning, since name->length is read straight after the null test. Only the length is
// tested: a name of one space has length 1 and passes.
void CheckAssetArguments(mrt::String* name, mrt::Object* type)
{
    if (name == nullptr)
        mrt::RaiseByName("System", "NullReferenceException", "The input asset name cannot be null.");
    if (name->length == 0)
        mrt::RaiseByName("System", "ArgumentException", "The input asset name cannot be empty.");
    // Tested last, so a call with both an empty name and a null type reports the name, with
    // ArgumentException.
    if (type == nullptr)
        mrt::RaiseByName("System", "NullReferenceException", "The input type cannot be null.");
}

// The private flag is what the managed definition reports. The C++ members stay public, which is
// how the getters below read them directly.
const mrt::FieldDef kAssetBundleRequestFields[] = {
    MRT_FIELD_FLAGS(AssetBundleRequest, m_AssetBundle, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(AssetBundleRequest, m_Path, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(AssetBundleRequest, m_Type, mrt::kFieldAttrPrivate),
};
// CacheIndex has no mrt::Object base, unlike the request classes, so its fields are described
// through the value-type macro.
const mrt::FieldDef kCacheIndexFields[] = {ORVEX_VALUE_FIELD(CacheIndex, name), ORVEX_VALUE_FIELD(CacheIndex, bytesUsed),
                                           ORVEX_VALUE_FIELD(CacheIndex, expires)};
const mrt::FieldDef kResourceRequestFields[] = {
    MRT_FIELD_FLAGS(ResourceRequest, m_Path, mrt::kFieldAttrPrivate),
    MRT_FIELD_FLAGS(ResourceRequest, m_Type, mrt::kFieldAttrPrivate),
};
// These follow the .NET naming of property getters, so a script's read of the asset property binds
// to get_asset.
const mrt::MethodDef kAssetBundleRequestMethods[] = {
    mrt::InstanceMethod<&AssetBundleRequest::get_asset>("get_asset"),
    mrt::InstanceMethod<&AssetBundleRequest::get_allAssets>("get_allAssets"),
};
const mrt::MethodDef kAssetBundleCreateRequestMethods[] = {
    mrt::InstanceMethod<&AssetBundleCreateRequest::get_assetBundle>("get_assetBundle"),
};
const mrt::MethodDef kResourceRequestMethods[] = {
    mrt::InstanceMethod<&ResourceRequest::get_asset>("get_asset"),
};
}

// The parent has to agree with the C++ base: sizeof counts the object header and the m_Ptr
// inherited from AsyncOperation as well as the three fields listed here.
const mrt::ClassDef AssetBundleRequest::kClassDef = {.nameSpace = "OrvexEngine",
                                                     .name = "AssetBundleRequest",
                                                     .parent = &kAsyncOperationClass,
                                                     .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                                     .elementType = mrt::kTypeClass,
                                                     .instanceSize = sizeof(AssetBundleRequest),
                                                     .fields = kAssetBundleRequestFields,
                                                     .fieldCount = MRT_COUNT(kAssetBundleRequestFields),
                                                     .methods = kAssetBundleRequestMethods,
                                                     .methodCount = MRT_COUNT(kAssetBundleRequestMethods),
                                                     .image = &kImage};
// The struct adds no data to AsyncOperation, so there is no field table and the field members keep
// their defaults.
const mrt::ClassDef AssetBundleCreateRequest::kClassDef = {.nameSpace = "OrvexEngine",
                                                           .name = "AssetBundleCreateRequest",
                                                           .parent = &kAsyncOperationClass,
                                                           .flags = mrt::kTypeAttrPublic | mrt::kTypeAttrSealed,
                                                           .elementType = mrt::kTypeClass,
                                                           .instanceSize = sizeof(AssetBundleCreateRequest),
                                                           .methods = kAssetBundleCreateRequestMethods,
                                                           .methodCount = MRT_COUNT(kAssetBundleCreateRequestMethods),
                                                           .image = &kImage};
// The size given is that of the bare value, with no object header in it.
const mrt::ClassDef CacheIndex::kClassDef =
    ValueClassDef("OrvexEngine", "CacheIndex", sizeof(CacheIndex), kCacheIndexFields, MRT_COUNT(kCacheIndexFields));
// Public but not sealed, unlike the two bundle requests, so managed code may derive from it.
const mrt::ClassDef ResourceRequest::kClassDef = {.nameSpace = "OrvexEngine",
                                                  .name = "ResourceRequest",
                                                  .parent = &kAsyncOperationClass,
                                                  .flags = mrt::kTypeAttrPublic,
                                                  .elementType = mrt::kTypeClass,
                                                  .instanceSize = sizeof(ResourceRequest),
                                                  .fields = kResourceRequestFields,
                                                  .fieldCount = MRT_COUNT(kResourceRequestFields),
                                                  .methods = kResourceRequestMethods,
                                                  .methodCount = MRT_COUNT(kResourceRequestMethods),
                                                  .image = &kImage};

Object* AssetBundle::LoadAsset(AssetBundle* self, mrt::String* name, mrt::Object* type)
{
    // A failed check raises out of this method, so the internal call gets a non-empty name and a
    // non-null type.
    CheckAssetArguments(name, type);
    return LoadAsset_Internal(self, name, type);
}

AssetBundleRequest* AssetBundle::LoadAssetAsync(AssetBundle* self, mrt::String* name, mrt::Object* type)
{
    // Checked when the load is asked for, so a bad argument raises in the caller and no request
    // object is made for it.
    CheckAssetArguments(name, type);
    return LoadAssetAsync_Internal(self, name, type);
}

Object* AssetBundle::LoadAsset_Internal(AssetBundle* self, mrt::String* name, mrt::Object* type)
{
    // The signature is a template argument and must agree with the call: it lists the managed
    // parameters, while self, the instance, goes first and is not in the list. A change to the
    // parameters has to be made in both places.
    return CallInternal<"OrvexEngine.AssetBundle::LoadAsset_Internal(System.String,System.Type)", Object*>(
        static_cast<mrt::Object*>(self), name, type);
}

AssetBundleRequest* AssetBundle::LoadAssetAsync_Internal(AssetBundle* self, mrt::String* name, mrt::Object* type)
{
    return CallInternal<"OrvexEngine.AssetBundle::LoadAssetAsync_Internal(System.String,System.Type)",
                        AssetBundleRequest*>(static_cast<mrt::Object*>(self), name, type);
}

// Gives an array where LoadAsset_Internal gives one object; get_allAssets calls it with no
// checking wrapper between.
mrt::Array* AssetBundle::LoadAssetWithSubAssets_Internal(AssetBundle* self, mrt::String* name, mrt::Object* type)
{
    return CallInternal<"OrvexEngine.AssetBundle::LoadAssetWithSubAssets_Internal(System.String,System.Type)",
                        mrt::Array*>(static_cast<mrt::Object*>(self), name, type);
}

void AssetBundle::Unload(AssetBundle* self, bool unloadAllLoadedObjects)
{
    // No result type is named because the managed method returns nothing. The flag goes through
    // ManagedBool to be passed as a System.Boolean.
    CallInternal<"OrvexEngine.AssetBundle::Unload(System.Boolean)">(static_cast<mrt::Object*>(self),
                                                                     ManagedBool(unloadAllLoadedObjects));
}

Object* AssetBundleRequest::get_asset(AssetBundleRequest* self)
{
    // Goes through the checked LoadAsset, so a request whose m_Path is null or empty, or whose
    // m_Type is null, raises the same exceptions as a direct call.
    return AssetBundle::LoadAsset(NotNull(NotNull(self)->m_AssetBundle), self->m_Path, self->m_Type);
}

mrt::Array* AssetBundleRequest::get_allAssets(AssetBundleRequest* self)
{
    // Skips CheckAssetArguments: an empty m_Path goes on to the internal call, where get_asset
    // would raise ArgumentException.
    return AssetBundle::LoadAssetWithSubAssets_Internal(NotNull(NotNull(self)->m_AssetBundle), self->m_Path,
                                                        self->m_Type);
}

// Holds no bundle field, so each read asks the native side again.
AssetBundle* AssetBundleCreateRequest::get_assetBundle(AssetBundleCreateRequest* self)
{
    return CallInternal<"OrvexEngine.AssetBundleCreateRequest::get_assetBundle()", AssetBundle*>(
        static_cast<mrt::Object*>(self));
}

void AssetBundleCreateRequest::DisableCompatibilityChecks(AssetBundleCreateRequest* self)
{
    CallInternal<"OrvexEngine.AssetBundleCreateRequest::DisableCompatibilityChecks()">(static_cast<mrt::Object*>(self));
}

Object* ResourceRequest::get_asset(ResourceRequest* self)
{
    // A statement of its own, so that the check is done before either field of self is read.
    NotNull(self);
    return Resources::Load(self->m_Path, self->m_Type);
}

// A static managed method, so path is the first argument and no instance is passed. Unlike
// AssetBundle::LoadAsset it tests nothing here: null or empty arguments go straight to the
// internal call.
Object* Resources::Load(mrt::String* path, mrt::Object* systemTypeInstance)
{
    return CallInternal<"OrvexEngine.Resources::Load(System.String,System.Type)", Object*>(path, systemTypeInstance);
}

AsyncOperation* Resources::UnloadUnusedAssets()
{
    return CallInternal<"OrvexEngine.Resources::UnloadUnusedAssets()", AsyncOperation*>();
}
}
