#pragma once
// Procedural packages of the kit's own format (Platform/Substance), written
// at test time. Header only.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orvex::test
{
struct SubstanceInputSpec
{
    uint32_t identifier;
    std::string name;
    uint32_t type;  // 0-3 floats, 4 and 8-10 integers, 5 image
    float defaultValue[4];
};

// Kinds: 0 solid a, 1 checker of a and b (cells of param pixels), 2 noise of
// "$randomseed" scaling a, 3 copy of the image input whose identifier is
// param, asked in format param2.
struct SubstanceOutputSpec
{
    uint32_t uid;
    uint32_t kind;
    float a[4];
    float b[4];
    uint32_t param;
    uint32_t param2;
};

struct SubstanceGraphSpec
{
    std::string name;
    std::vector<SubstanceInputSpec> inputs;
    std::vector<SubstanceOutputSpec> outputs;
};

inline void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), b, b + 4);
}

inline void PutFloats(std::vector<uint8_t>& out, const float* v)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(v);
    out.insert(out.end(), b, b + 16);
}

inline void PutString(std::vector<uint8_t>& out, const std::string& s)
{
    PutU32(out, static_cast<uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

inline std::vector<uint8_t> WriteSubstancePackage(const std::vector<SubstanceGraphSpec>& graphs)
{
    std::vector<uint8_t> out;
    PutU32(out, 0x5042534F);  // "OSBP"
    PutU32(out, 1);
    PutU32(out, 0);  // length, below
    PutU32(out, static_cast<uint32_t>(graphs.size()));
    for (const SubstanceGraphSpec& g : graphs)
    {
        PutString(out, g.name);
        PutU32(out, static_cast<uint32_t>(g.inputs.size()));
        for (const SubstanceInputSpec& in : g.inputs)
        {
            PutU32(out, in.identifier);
            PutString(out, in.name);
            PutU32(out, in.type);
            PutFloats(out, in.defaultValue);
        }
        PutU32(out, static_cast<uint32_t>(g.outputs.size()));
        for (const SubstanceOutputSpec& o : g.outputs)
        {
            PutU32(out, o.uid);
            PutU32(out, o.kind);
            PutFloats(out, o.a);
            PutFloats(out, o.b);
            PutU32(out, o.param);
            PutU32(out, o.param2);
        }
    }
    const uint32_t length = static_cast<uint32_t>(out.size());
    std::memcpy(out.data() + 8, &length, 4);
    return out;
}

// A graph with "$outputsize" (identifier base + 1, log2 sides),
// "$randomseed" (base + 2), a float input "tint" (base + 3) and a solid
// output of UID 100 + 10 base (colour a) and a checker of the next UID (a and
// b, cells of 4). Identifiers are unique within a package: give each graph
// its own base.
inline SubstanceGraphSpec MakeBasicGraph(const std::string& name, int log2Side, const float a[4], const float b[4],
                                         uint32_t base = 0)
{
    SubstanceGraphSpec g;
    g.name = name;
    const float side = static_cast<float>(log2Side);
    g.inputs.push_back({base + 1, "$outputsize", 8, {side, side, 0, 0}});
    g.inputs.push_back({base + 2, "$randomseed", 4, {0, 0, 0, 0}});
    g.inputs.push_back({base + 3, "tint", 0, {0, 0, 0, 0}});
    SubstanceOutputSpec solid = {100 + 10 * base, 0, {}, {}, 0, 0};
    std::memcpy(solid.a, a, 16);
    SubstanceOutputSpec checker = {101 + 10 * base, 1, {}, {}, 4, 0};
    std::memcpy(checker.a, a, 16);
    std::memcpy(checker.b, b, 16);
    g.outputs.push_back(solid);
    g.outputs.push_back(checker);
    return g;
}
}
