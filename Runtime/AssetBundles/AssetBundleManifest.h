#pragma once
#include <cstdint>

#include "Runtime/BaseClasses/InternedString.h"
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Utilities/Hash128.h"

// One bundle of a manifest: its content hash and the indices of the bundles
// it depends on.
struct AssetBundleInfo
{
    DECLARE_SERIALIZE(AssetBundleInfo)
    Hash128 hash;
    StoredOrderSet<int32_t> dependencies;
};

// Describes a set of asset bundles: every bundle's name, which come in
// variants, and each one's content hash and dependencies, all keyed by one
// bundle index. A data holder loaded from a bundle like any asset; the
// tables keep their stored order, duplicates included.
class AssetBundleManifest : public NamedObject
{
    REGISTER_DERIVED_CLASS(AssetBundleManifest, NamedObject, 290)
    DECLARE_OBJECT_SERIALIZE()
public:
    AssetBundleManifest(MemLabelId label, ObjectCreationMode mode);

    StoredOrderMap<int32_t, InternedString> m_AssetBundleNames;
    StoredOrderSet<int32_t> m_AssetBundlesWithVariant;
    StoredOrderMap<int32_t, AssetBundleInfo> m_AssetBundleInfos;
};
