#pragma once
#include <cstdint>

#include "Platform/ManagedRuntime/MrtTypes.h"
#include "Scripting/OrvexEngine/Object.h"

// Asset bundles and resources as scripts load them: the argument checks
// (before any native work) and the request objects, whose fields the native
// side fills when it makes them; loading itself is the internal calls'.
namespace OrvexEngine
{
struct AssetBundleRequest;

// OrvexEngine.AsyncOperation: the native operation it holds a reference of
// (released by its finaliser).
struct AsyncOperation : mrt::Object
{
    void* m_Ptr;
};
extern const mrt::ClassDef kAsyncOperationClass;

struct AssetBundle : Object
{
    // A null name raises NullReferenceException "The input asset name cannot
    // be null.", an empty one ArgumentException "The input asset name cannot
    // be empty.", a null type NullReferenceException "The input type cannot
    // be null.", in that order; then the internal call.
    static Object* LoadAsset(AssetBundle* self, mrt::String* name, mrt::Object* type);
    static AssetBundleRequest* LoadAssetAsync(AssetBundle* self, mrt::String* name, mrt::Object* type);
    static Object* LoadAsset_Internal(AssetBundle* self, mrt::String* name, mrt::Object* type);
    static AssetBundleRequest* LoadAssetAsync_Internal(AssetBundle* self, mrt::String* name, mrt::Object* type);
    static mrt::Array* LoadAssetWithSubAssets_Internal(AssetBundle* self, mrt::String* name, mrt::Object* type);
    static void Unload(AssetBundle* self, bool unloadAllLoadedObjects);
};

struct AssetBundleRequest : AsyncOperation
{
    AssetBundle* m_AssetBundle;
    mrt::String* m_Path;
    mrt::Object* m_Type;
    static const mrt::ClassDef kClassDef;

    // m_AssetBundle.LoadAsset(m_Path, m_Type) at once, done or not; a null
    // bundle raises NullReferenceException.
    static OrvexEngine::Object* get_asset(AssetBundleRequest* self);
    // The asset and its sub-assets, the name passed unchecked.
    static mrt::Array* get_allAssets(AssetBundleRequest* self);
};

struct AssetBundleCreateRequest : AsyncOperation
{
    static const mrt::ClassDef kClassDef;
    static AssetBundle* get_assetBundle(AssetBundleCreateRequest* self);
    static void DisableCompatibilityChecks(AssetBundleCreateRequest* self);
};

struct ResourceRequest : AsyncOperation
{
    mrt::String* m_Path;
    mrt::Object* m_Type;
    static const mrt::ClassDef kClassDef;

    // Resources.Load(m_Path, m_Type) on every read: nothing is cached.
    static OrvexEngine::Object* get_asset(ResourceRequest* self);
};

// One entry of the download cache as the natives list it (the script
// manager's well-known record names this type).
struct CacheIndex
{
    mrt::String* name;
    int32_t bytesUsed;
    int32_t expires;
    static const mrt::ClassDef kClassDef;
};

struct Resources
{
    static Object* Load(mrt::String* path, mrt::Object* systemTypeInstance);
    static AsyncOperation* UnloadUnusedAssets();
};
}
