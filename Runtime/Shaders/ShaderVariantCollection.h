#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Serialize/SerializeTraits.h"
#include "Runtime/Shaders/ShaderKeywords.h"

class Shader;
namespace Prismel
{
class Pass;
}

// Shader variants worth preparing before their first use: per shader, the
// keyword sets and pass types to warm up. Main thread.
class ShaderVariantCollection : public NamedObject
{
    REGISTER_DERIVED_CLASS(ShaderVariantCollection, NamedObject, 200)
    DECLARE_OBJECT_SERIALIZE()
public:
    struct VariantInfo
    {
        ShaderKeywordSet keywords;
        int32_t passType = 0;
        DECLARE_SERIALIZE(VariantInfo)
    };
    struct ShaderInfo
    {
        // Stored order, duplicates kept.
        StoredOrderSet<VariantInfo> variants;
        DECLARE_SERIALIZE(ShaderInfo)
    };
    typedef std::map<PPtr<Shader>, ShaderInfo> ShaderMap;

    ShaderVariantCollection(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    void OnAfterLoad(int) override {}

    // Draws an invisible chunk once with every listed variant, so the device
    // compiles their programs now; once per object lifetime.
    void WarmUp();
    bool IsWarmedUp() const { return m_WarmedUp; }
    ShaderMap& GetShaders() { return m_Shaders; }

    // Every listed variant's pass: the first normal pass of the variant's
    // light mode in the first subshader (within the LOD limit) having one.
    template<class Callback>
    void ForEachVariantPass(Callback callback);

private:
    ShaderMap m_Shaders;
    bool m_WarmedUp = false;
};
