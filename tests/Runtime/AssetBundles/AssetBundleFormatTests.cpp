/*
 * Fills bundles and bundle manifests, writes them to bytes and reads them back to pin down the
 * stored layout. For a round trip, WriteObjectBytes gives the bytes, ObjectTypeTree describes
 * their layout, and both go to a new object for each reader in kAllReaders. Older layouts come
 * from plain structs whose Transfer sets a lower version, and these are read with the converting
 * reader alone. Objects are produced by Make and destroyed by hand within the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/AssetBundleManifest.h"
#include "Runtime/AssetBundles/AssetBundleScripting.h"
#include "Runtime/BaseClasses/InternedStringTraits.h"
#include "tests/support/TransferRoundTrip.h"

using namespace orvex::test;

namespace bundle_format_tests
{
// The comma expression runs the registration during static initialisation and then yields true, so
// the classes are known before Make produces objects by class ID.
const bool g_BundleClassesRegistered = (RegisterAssetBundleClasses(), true);

template<class T>
T& Make()
{
    // The cast is unchecked and holds because the class ID asked for is T's own. The caller owns
    // the object and ends it with DestroySingleObject.
    return *static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
}

// The bundle layout of version 3 reads back through every reader; the
// version the converting reader meets decides what is read.
TEST(AssetBundleFormat, RoundTripsThroughEveryReader)
{
    AssetBundle& written = Make<AssetBundle>();
    written.SetName("level");
    written.m_PreloadTable.push_back(PPtr<Object>());
    AssetInfo info;
    info.preloadIndex = 0;
    info.preloadSize = 1;
    written.m_Container.emplace("assets/a", info);
    info.preloadSize = 0;
    // The same name goes in twice with different sizes, 1 and then 0, so the read-back can tell
    // the two entries apart: the first one found must still have preloadSize 1.
    written.m_Container.emplace("assets/a", info);
    written.m_Container.emplace("assets/b", info);
    written.m_AssetBundleName = InternedString("level", kMemString);
    written.m_Dependencies.emplace_back("base", kMemString);
    written.m_IsStreamedSceneAssetBundle = true;
    written.m_RuntimeCompatibility = 7;
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(written);
    const TypeTree tree = ObjectTypeTree(written);
    EXPECT_EQ(3, tree.Root()->m_Version);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        AssetBundle& read = Make<AssetBundle>();
        ASSERT_TRUE(ReadObjectBytes(read, bytes, tree, reader));
        EXPECT_STREQ("level", read.GetName());
        EXPECT_EQ(1u, read.m_PreloadTable.size());
        ASSERT_EQ(3u, read.m_Container.size());
        EXPECT_EQ(1, read.m_Container.begin()->second.preloadSize) << "equal names keep their order";
        EXPECT_EQ(7u, read.m_RuntimeCompatibility);
        EXPECT_STREQ("level", read.m_AssetBundleName.c_str());
        ASSERT_EQ(1u, read.m_Dependencies.size());
        EXPECT_STREQ("base", read.m_Dependencies[0].c_str());
        EXPECT_TRUE(read.m_IsStreamedSceneAssetBundle);
        DestroySingleObject(&read);
    }
    DestroySingleObject(&written);
}

// Stored layouts of the older versions, written by hand.
struct BundleVersion1
{
    DECLARE_SERIALIZE(AssetBundle)
    std::string m_Name = "old";
    std::multimap<std::string, PPtr<Object>> m_Container{{"assets/x", PPtr<Object>()}, {"assets/y", PPtr<Object>()}};
    PPtr<Object> m_MainAsset;
};
// Version 1 has no preload table: the container maps a name straight to an object, and the main
// asset is a bare reference too. The field names and their order are the stored layout, so
// changing either changes what the converting reader is given.
template<class TransferFunction>
void BundleVersion1::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(1);
    transfer.Transfer(m_Name, "m_Name");
    transfer.Transfer(m_Container, "m_Container");
    transfer.Transfer(m_MainAsset, "m_MainAsset");
}

// Version 2 already has the preload table and AssetInfo entries but ends before
// m_RuntimeCompatibility, which gives the test a layout without that field.
struct BundleVersion2
{
    DECLARE_SERIALIZE(AssetBundle)
    std::string m_Name = "two";
    dynamic_array<PPtr<Object>> m_PreloadTable;
    std::multimap<std::string, AssetInfo> m_Container;
    AssetInfo m_MainAsset;
    std::string m_AssetBundleName = "second";
    std::vector<std::string> m_Dependencies;
    bool m_IsStreamedSceneAssetBundle = false;
};
template<class TransferFunction>
void BundleVersion2::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    transfer.Transfer(m_Name, "m_Name");
    transfer.Transfer(m_PreloadTable, "m_PreloadTable");
    transfer.Transfer(m_Container, "m_Container");
    transfer.Transfer(m_MainAsset, "m_MainAsset");
    transfer.Transfer(m_AssetBundleName, "m_AssetBundleName");
    transfer.Transfer(m_Dependencies, "m_Dependencies");
    transfer.Transfer(m_IsStreamedSceneAssetBundle, "m_IsStreamedSceneAssetBundle");
    // The bool before this takes a single byte; Align pads the stream back to its boundary.
    transfer.Align();
}

TEST(AssetBundleFormat, OlderVersionsAreConverted)
{
    BundleVersion1 one;
    AssetBundle& first = Make<AssetBundle>();
    // This entry shows that conversion replaces the container: if it were kept, the count below
    // would be 3 and not 2.
    first.m_Container.emplace("stale", AssetInfo());
    ASSERT_TRUE(ReadObjectBytes(first, WriteValueBytes(one), ValueTypeTree(one), Reader::Converting));
    EXPECT_STREQ("old", first.GetName());
    ASSERT_EQ(2u, first.m_Container.size()) << "the container is cleared first";
    EXPECT_EQ("assets/x", first.m_Container.begin()->first);
    // Version 1 stored no preload range, so index and size must both come out as zero.
    for (const auto& entry : first.m_Container)
        EXPECT_EQ(0, entry.second.preloadIndex + entry.second.preloadSize);
    EXPECT_EQ(0u, first.m_RuntimeCompatibility);
    DestroySingleObject(&first);

    BundleVersion2 two;
    two.m_Container.emplace("assets/z", AssetInfo());
    AssetBundle& second = Make<AssetBundle>();
    ASSERT_TRUE(ReadObjectBytes(second, WriteValueBytes(two), ValueTypeTree(two), Reader::Converting));
    EXPECT_STREQ("second", second.m_AssetBundleName.c_str());
    EXPECT_EQ(1u, second.m_Container.size());
    EXPECT_EQ(0u, second.m_RuntimeCompatibility) << "stored without the field";
    DestroySingleObject(&second);
}

// The manifest's stream layout: name, three tables, elements of the sizes
// the layout gives, read back in stored order with duplicates.
TEST(AssetBundleManifestFormat, StreamLayoutAndStoredOrder)
{
    AssetBundleManifest& empty = Make<AssetBundleManifest>();
    EXPECT_EQ(61u, empty.GetHideFlags());
    EXPECT_EQ(16u, WriteObjectBytes(empty).size()) << "an empty name and three zero counts";
    DestroySingleObject(&empty);

    AssetBundleManifest& written = Make<AssetBundleManifest>();
    written.m_AssetBundleNames.push_back({3, InternedString("tanks", kMemString)});
    written.m_AssetBundleNames.push_back({1, InternedString("base", kMemString)});
    written.m_AssetBundlesWithVariant.push_back(3);
    written.m_AssetBundlesWithVariant.push_back(3);
    AssetBundleInfo info;
    info.hash = Hash128(0x0102030405060708ull, 0x1112131415161718ull);
    // Pushed before the dependencies are added, so the element for key 3 is stored with an empty
    // list while the one for key 1 gets {3, 1}. Both carry the same hash.
    written.m_AssetBundleInfos.push_back({3, info});
    info.dependencies.push_back(3);
    info.dependencies.push_back(1);
    written.m_AssetBundleInfos.push_back({1, info});
    // The manifest's own name is empty, so the first text starts at byte 16: 4 for that name's
    // length, 4 for the count of names, 4 for the key 3 and 4 for the length of "tanks".
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(written);
    // name 4; names 4 + (4 + 4 + 8) + (4 + 4 + 4); variants 4 + 8; infos 4 + (4 + 16 + 4) + (4 + 16 + 4 + 8)
    EXPECT_EQ(4u + 32u + 12u + 60u, bytes.size());
    // "tanks": five bytes and three zeros.
    EXPECT_EQ(0, std::memcmp(bytes.data() + 16, "tanks\0\0\0", 8));
    const TypeTree tree = ObjectTypeTree(written);
    for (Reader reader : kAllReaders)
    {
        SCOPED_TRACE(ReaderName(reader));
        AssetBundleManifest& read = Make<AssetBundleManifest>();
        ASSERT_TRUE(ReadObjectBytes(read, bytes, tree, reader));
        ASSERT_EQ(2u, read.m_AssetBundleNames.size());
        EXPECT_EQ(3, read.m_AssetBundleNames[0].first);
        EXPECT_STREQ("tanks", read.m_AssetBundleNames[0].second.c_str());
        EXPECT_EQ(2u, read.m_AssetBundlesWithVariant.size());
        ASSERT_EQ(2u, read.m_AssetBundleInfos.size());
        EXPECT_EQ(info.hash, read.m_AssetBundleInfos[1].second.hash);
        EXPECT_EQ(0u, read.m_AssetBundleInfos[0].second.dependencies.size());
        // The extra parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        EXPECT_EQ((std::vector<int32_t>{3, 1}),
                  std::vector<int32_t>(read.m_AssetBundleInfos[1].second.dependencies.begin(),
                                       read.m_AssetBundleInfos[1].second.dependencies.end()));
        DestroySingleObject(&read);
    }
    DestroySingleObject(&written);
}
}
