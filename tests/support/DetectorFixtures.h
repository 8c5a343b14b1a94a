#pragma once
// Files and streams of the natural-feature detector written from chosen
// records: "BX_FEAT" feature files (planar blocks of version 1 or 2, the
// optional 3D block), "SEARCH1" search streams (version 4 or 2), "SEARCHU"
// vocabulary streams, the "Tracking" element of a data-set description and
// its target information; every field's offset is known so tests can cut,
// rename or miscount it.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/DetectorTextures.h"
#include "tools/VocabularyBuilder/SearchuWriter.h"

namespace orvex::test
{
using Bytes = std::vector<uint8_t>;

using orvex::training::Descriptor36;
// A seeded descriptor, not all zero.
Descriptor36 RandomDescriptor(uint32_t seed);

// ---- "SEARCHU"
using orvex::training::kWordReference;
using orvex::training::SearchuNode;
using orvex::training::SearchuStream;
using orvex::training::SearchuWord;
using orvex::training::WriteSearchu;
// A complete tree of the given branching and depth (levels of nodes) whose
// bottom nodes hold `branching` words each, in pre-order; descriptors seeded.
SearchuStream CompleteSearchu(int32_t branching, int32_t levels, uint32_t seed);

// ---- "SEARCH1"
struct Search1Node
{
    Descriptor36 descriptor;
    uint64_t childCount = 0;
    std::vector<uint32_t> entries;  // up to 10 (version 4) or 12 (version 2)
};
struct Search1Stream
{
    int32_t format = 9;
    int32_t version = 4;
    int32_t descriptorLength = 36;
    int32_t maxChildren = 10;
    std::vector<Search1Node> nodes;
    std::vector<uint32_t> indices;
    std::string indexName = "INDICES";
    int64_t nodeCount = -1, indexCount = -1, nodeBytes = -1;
};
Bytes WriteSearch1(const Search1Stream& stream);
// A leaf: entry 0 is 0, then first and count (childCount 3 so that a
// version-2 widening keeps them).
Search1Node Search1Leaf(const Descriptor36& descriptor, uint32_t first, uint32_t count);

// ---- "BX_FEAT"
struct PlanarFeatureRecord
{
    float x = 0, y = 0, z = 0;  // version 1 stores x, y x 65535 as int16
    int16_t orientation = 0;
    uint16_t view = 0;
    Descriptor36 descriptor;
};
struct ObjectFeatureRecord
{
    uint16_t q[6] = {};  // position x y z, normal x y z
    int16_t orientation = 0;
    uint16_t view = 0;
    Descriptor36 descriptor;
};
struct ObjectTargetRecord
{
    std::string name;
    float pOffset = 0, pRange = 1, nOffset = -1, nRange = 2;
    std::vector<ObjectFeatureRecord> features;
};
struct FeatureFileTarget
{
    std::string name;
    uint32_t count = 0;
};
struct FeatureFile
{
    uint8_t version = 2;
    uint16_t descriptorLength = 36;
    std::vector<FeatureFileTarget> targets;  // planar targets' entries
    std::vector<PlanarFeatureRecord> features;
    bool withObjects = false;
    std::vector<ObjectTargetRecord> objects;
    int64_t blockSize = -1;  // the planar block's size field (-1: the true one)
    int64_t featureCount = -1;
};
Bytes WriteFeatureFile(const FeatureFile& file);
// A planar feature file of the named targets, each with n seeded features.
FeatureFile PlanarFeatures(const std::vector<std::string>& names, uint32_t perTarget, uint32_t seed);

// ---- data-set description
struct DescribedTarget
{
    std::string element = "ImageTarget";  // or ObjectTarget, CylinderTarget
    std::string name;
    std::string size = "100 75";
    std::string enabled;  // empty: no attribute
    std::string sideLength = "10";
};
// <Tracking> with the targets (and a <Detector features-file search-file> when given).
std::string TrackingElement(const std::vector<DescribedTarget>& targets, const std::string& featuresFile = "",
                            const std::string& searchFile = "");

bool WriteBytes(const std::string& path, const Bytes& bytes);
}
