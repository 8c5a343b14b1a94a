#include "tests/support/DetectorFixtures.h"

#include <cstdio>
#include <cstring>
#include <functional>

namespace orvex::test
{
using Writer = orvex::training::StreamBytes;

Descriptor36 RandomDescriptor(uint32_t seed)
{
    TextureRandom random(seed + 17);
    Descriptor36 d;
    for (int8_t& v : d.v)
        v = static_cast<int8_t>(random.below(255) - 127);
    d.v[seed % 36] = 100;
    return d;
}

SearchuStream CompleteSearchu(int32_t branching, int32_t levels, uint32_t seed)
{
    SearchuStream s;
    uint32_t next = seed;
    std::function<void(int32_t)> add = [&](int32_t level) {
        const size_t index = s.nodes.size();
        s.nodes.push_back(SearchuNode{RandomDescriptor(next++), 0.3f / (level + 1), {}});
        for (int32_t c = 0; c < branching; ++c)
        {
            if (level + 1 == levels)
            {
                s.nodes[index].children.push_back(kWordReference | static_cast<int32_t>(s.words.size()));
                s.words.push_back(SearchuWord{RandomDescriptor(next++), 0.05f});
            }
            else
            {
                s.nodes[index].children.push_back(static_cast<int32_t>(s.nodes.size()));
                add(level + 1);
            }
        }
    };
    add(0);
    return s;
}

Bytes WriteSearch1(const Search1Stream& s)
{
    const bool older = s.version == 2;
    Writer nodes;
    for (const Search1Node& n : s.nodes)
    {
        nodes.descriptor(n.descriptor);
        nodes.value(n.childCount);
        for (size_t e = 0; e < (older ? 12u : 10u); ++e)
        {
            const uint32_t v = e < n.entries.size() ? n.entries[e] : 0;
            if (older)
                nodes.value(static_cast<uint16_t>(v));
            else
                nodes.value(v);
        }
    }
    Writer out;
    out.name("SEARCH1");
    out.value(s.format);
    out.value(s.version);
    out.value(s.descriptorLength);
    out.value(s.maxChildren);
    out.value(static_cast<uint32_t>(s.nodeCount >= 0 ? s.nodeCount : static_cast<int64_t>(s.nodes.size())));
    out.value(static_cast<uint32_t>(s.indexCount >= 0 ? s.indexCount : static_cast<int64_t>(s.indices.size())));
    out.value(static_cast<uint32_t>(s.nodeBytes >= 0 ? s.nodeBytes : static_cast<int64_t>(nodes.bytes.size())));
    out.raw(nodes.bytes.data(), nodes.bytes.size());
    out.raw(s.indexName.data(), 7);
    for (uint32_t i : s.indices)
    {
        if (older)
            out.value(static_cast<uint16_t>(i));
        else
            out.value(i);
    }
    return out.bytes;
}

Search1Node Search1Leaf(const Descriptor36& descriptor, uint32_t first, uint32_t count)
{
    return Search1Node{descriptor, 3, {0, first, count}};
}

Bytes WriteFeatureFile(const FeatureFile& f)
{
    Writer out;
    auto entries = [&](const std::vector<std::pair<std::string, uint32_t>>& list) {
        out.name("TRGBLK_");
        out.value(uint8_t{0});
        out.value(uint32_t{0});
        for (const auto& [name, count] : list)
        {
            out.value(static_cast<uint32_t>((count & 0xFFFF) | (static_cast<uint32_t>(name.size()) << 16)));
            out.raw(name.data(), name.size());
        }
    };
    auto header = [&](const char* magic, uint16_t targets, uint32_t features) {
        out.name(magic);
        out.value(uint8_t{1});
        out.value(uint32_t{0});
        out.value(f.descriptorLength);
        out.value(targets);
        out.value(features);
    };
    const uint32_t count = static_cast<uint32_t>(f.featureCount >= 0 ? f.featureCount : static_cast<int64_t>(f.features.size()));
    header("BX_FEAT", static_cast<uint16_t>(f.targets.size()), count);
    std::vector<std::pair<std::string, uint32_t>> planar;
    for (const FeatureFileTarget& t : f.targets)
        planar.emplace_back(t.name, t.count);
    entries(planar);
    const uint32_t record = f.version == 1 ? 42 : 52;
    out.name("FEATBLK");
    out.value(f.version);
    out.value(static_cast<uint32_t>(f.blockSize >= 0 ? f.blockSize : static_cast<int64_t>(f.features.size()) * record));
    for (const PlanarFeatureRecord& p : f.features)
    {
        if (f.version == 1)
        {
            out.value(static_cast<int16_t>(p.x * 65535.0f));
            out.value(static_cast<int16_t>(p.y * 65535.0f));
            out.value(p.orientation);
        }
        else
        {
            out.value(p.x);
            out.value(p.y);
            out.value(p.z);
            out.value(static_cast<uint32_t>(static_cast<uint16_t>(p.orientation) | (static_cast<uint32_t>(p.view) << 16)));
        }
        out.descriptor(p.descriptor);
    }
    out.name("BX_FEAT");
    out.value(uint8_t{0});
    out.value(uint32_t{0});
    if (!f.withObjects)
        return out.bytes;
    uint32_t total = 0, withFeatures = 0;
    std::vector<std::pair<std::string, uint32_t>> objects;
    for (const ObjectTargetRecord& o : f.objects)
    {
        objects.emplace_back(o.name, static_cast<uint32_t>(o.features.size()));
        total += static_cast<uint32_t>(o.features.size());
        withFeatures += o.features.empty() ? 0 : 1;
    }
    header("BX_NPLF", static_cast<uint16_t>(f.objects.size()), total);
    entries(objects);
    out.name("FEATBLK");
    out.value(uint8_t{1});
    out.value(16 * withFeatures + 52 * total);
    for (const ObjectTargetRecord& o : f.objects)
    {
        if (o.features.empty())
            continue;
        out.value(o.pOffset);
        out.value(o.pRange);
        out.value(o.nOffset);
        out.value(o.nRange);
        for (const ObjectFeatureRecord& r : o.features)
        {
            for (uint16_t q : r.q)
                out.value(q);
            out.value(r.orientation);
            out.value(r.view);
            out.descriptor(r.descriptor);
        }
    }
    out.name("BX_NPLF");
    out.value(uint8_t{0});
    out.value(uint32_t{0});
    return out.bytes;
}

FeatureFile PlanarFeatures(const std::vector<std::string>& names, uint32_t perTarget, uint32_t seed)
{
    FeatureFile f;
    TextureRandom random(seed);
    for (const std::string& name : names)
    {
        f.targets.push_back({name, perTarget});
        for (uint32_t i = 0; i < perTarget; ++i)
        {
            PlanarFeatureRecord p;
            p.x = (random.below(1000) - 500) / 1000.0f;
            p.y = (random.below(750) - 375) / 1000.0f;
            p.orientation = static_cast<int16_t>(random.below(1024));
            p.descriptor = RandomDescriptor(random.next());
            f.features.push_back(p);
        }
    }
    return f;
}

std::string TrackingElement(const std::vector<DescribedTarget>& targets, const std::string& featuresFile,
                            const std::string& searchFile)
{
    std::string xml = "<Tracking>";
    if (!featuresFile.empty() || !searchFile.empty())
    {
        xml += "<Detector";
        if (!featuresFile.empty())
            xml += " features-file=\"" + featuresFile + "\"";
        if (!searchFile.empty())
            xml += " search-file=\"" + searchFile + "\"";
        xml += "/>";
    }
    for (const DescribedTarget& t : targets)
    {
        xml += "<" + t.element + " name=\"" + t.name + "\"";
        if (t.element == "ImageTarget")
            xml += " size=\"" + t.size + "\"";
        if (t.element == "CylinderTarget")
            xml += " sideLength=\"" + t.sideLength + "\"";
        if (!t.enabled.empty())
            xml += " enabled=\"" + t.enabled + "\"";
        xml += "/>";
    }
    return xml + "</Tracking>";
}

// WriteBytes is KitZipFixtures' (the one test-support writer of files).
}
