/*
 * Registers the manifest class and defines its stored form: the Transfer methods hand each table
 * to the serializer, with AssetBundleInfo as the nested value of the last one.
 */
#include "Runtime/AssetBundles/AssetBundleManifest.h"

#include "Runtime/BaseClasses/InternedStringTraits.h"
#include "Runtime/Serialize/FoundationTransfers.h"
#include "Runtime/Serialize/TransferFunctions.h"

IMPLEMENT_REGISTER_CLASS(AssetBundleManifest, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(AssetBundleManifest)

template<class TransferFunction>
void AssetBundleInfo::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(hash, "AssetBundleHash");
    transfer.Transfer(dependencies, "AssetBundleDependencies");
}
INSTANTIATE_TEMPLATE_TRANSFER(AssetBundleInfo)

AssetBundleManifest::AssetBundleManifest(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode)
{
    // The hide flags every manifest starts with.
    SetHideFlags(61);
}

template<class TransferFunction>
void AssetBundleManifest::Transfer(TransferFunction& transfer)
{
    // The base class's fields come first. The order and names used here make up the stored layout,
    // so changing them changes how existing manifests are read.
    Super::Transfer(transfer);
    transfer.Transfer(m_AssetBundleNames, "AssetBundleNames");
    transfer.Transfer(m_AssetBundlesWithVariant, "AssetBundlesWithVariant");
    transfer.Transfer(m_AssetBundleInfos, "AssetBundleInfos");
}
