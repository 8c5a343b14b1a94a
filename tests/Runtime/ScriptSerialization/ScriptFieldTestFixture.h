#pragma once
// The script field serializer driven directly: a script object of a test
// class (no behaviour around it) transferred under a root node "Base" of type
// "MonoBehaviour" through each backend, with or without a class cache.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

#include "Runtime/Mono/ManagedRuntime.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/ScriptSerialization/ScriptFieldBuilding.h"
#include "Runtime/ScriptSerialization/ScriptSerializationCache.h"
#include "Runtime/ScriptSerialization/TransferScriptData.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "tests/support/ScriptFieldFixtures.h"
#include "tests/support/TestImage.h"
#include "tests/support/TestScriptManager.h"
#include "tests/support/TransferRoundTrip.h"

namespace script_field_tests
{
using namespace orvex::test;

inline mrt::TypeRef TypeOf(ScriptingClassPtr klass)
{
    return mrt::TypeRef{klass, 0};
}
inline mrt::TypeRef ArrayType(ScriptingClassPtr klass)
{
    return mrt::TypeRef{klass, mrt::kTypeModSzArray};
}
inline mrt::TypeRef ListType(ScriptingClassPtr klass)
{
    return mrt::TypeRef{mrt::GenericInstanceOf(&mrt::kListClass, klass), 0};
}

struct FieldSpec
{
    const char* name;
    mrt::TypeRef type;
};

// A script class (a MonoBehaviour) of TestFields.dll with public fields.
inline ScriptingClassPtr Script(const char* name, std::initializer_list<FieldSpec> fields)
{
    ScriptingClassPtr klass = AddTestClass(kScriptFields, "", name,
                                           ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine", "MonoBehaviour"));
    for (const FieldSpec& field : fields)
        AddTestField(klass, field.name, field.type);
    return klass;
}

// The script data of an object as one stored value.
struct ScriptData
{
    ScriptingObjectPtr object;
    MonoScriptCache* cache = nullptr;

    static const char* GetTypeString() { return "MonoBehaviour"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if constexpr (std::is_same_v<TransferFunction, ConvertingReadTransfer>)
            transfer.OverrideTypeNameForRenames(ScriptingClassGetName(object->klass));
        TransferScriptData(transfer, object, object->klass, cache);
    }
};

// "type name size vN flags[ array]" per node, indented by depth, one line each.
inline std::string TreeText(const TypeTree& tree)
{
    std::string text;
    for (size_t i = 0; i < tree.GetNodeCount(); ++i)
    {
        const TypeTreeIterator node(&tree, i);
        char line[512];
        std::snprintf(line, sizeof(line), "%*s%s %s %d v%d 0x%x%s\n", 2 * int(node->m_Depth), "", node.GetTypeName(),
                      node.GetFieldName(), node->m_ByteSize, int(node->m_Version), node->m_MetaFlags,
                      node->m_IsArray ? " array" : "");
        text += line;
    }
    return text;
}

inline std::vector<uint8_t> Bytes(const dynamic_array<uint8_t>& bytes)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

class ScriptFieldTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializeScriptingRuntime();
        classes = &GetScriptFieldClasses();
        manager = std::make_unique<ScopedScriptManager>(ScriptFieldAssemblies());
        ScriptFieldCalls().clear();
    }
    void TearDown() override { manager.reset(); }

    const WellKnownScriptingClasses& Known() const { return manager->Get().GetCommonClasses(); }

    // A constructed instance of the class, kept from the collector by a handle.
    ScriptingObjectPtr New(ScriptingClassPtr klass)
    {
        ScriptingObjectPtr object = NewConstructed(klass);
        handles.push_back(ScriptingGCHandleNew(object));
        return object;
    }
    ~ScriptFieldTest() override
    {
        for (ScriptingGCHandle handle : handles)
            ScriptingGCHandleFree(handle);
    }

    static dynamic_array<uint8_t> Write(ScriptingObjectPtr object, MonoScriptCache* cache = nullptr)
    {
        ScriptData data{object, cache};
        return WriteValueBytes(data);
    }
    static TypeTree Tree(ScriptingObjectPtr object, MonoScriptCache* cache = nullptr)
    {
        ScriptData data{object, cache};
        return ValueTypeTree(data);
    }
    // Reads bytes (native order, laid out as tree) into object with the reader.
    static bool Read(ScriptingObjectPtr object, const dynamic_array<uint8_t>& bytes, const TypeTree& tree,
                     Reader kind, MonoScriptCache* cache = nullptr, size_t keepBytes = SIZE_MAX)
    {
        ScriptData data{object, cache};
        return ReadValueBytes(data, bytes, tree, kind, keepBytes);
    }

    // Reads the bytes exactly as given: the stream readers in their byte
    // order, the converting reader along tree. False when the reader left
    // the data or found it damaged.
    static bool ReadAsGiven(ScriptingObjectPtr object, const dynamic_array<uint8_t>& given, const TypeTree& tree,
                            Reader kind, MonoScriptCache* cache = nullptr)
    {
        dynamic_array<uint8_t> bytes(given);
        MemoryCacheReader cacher(bytes);
        ScriptData data{object, cache};
        if (kind == Reader::Converting)
        {
            if (GetRegisteredConversionCount() == 0)
                RegisterAllowedTypeConversions();
            ConvertingReadTransfer reader(tree.Root(), 0, bytes.size(), 0, kMemBaseObject);
            reader.SetupRead(cacher);
            reader.Transfer(data, "Base");
            const bool inside = !reader.GetCachedReader().IsOutOfBounds();
            reader.EndRead();
            return inside;
        }
        auto run = [&](auto& reader) {
            reader.SetupRead(cacher, 0, bytes.size());
            reader.Transfer(data, "Base");
            const bool inside = !reader.GetCachedReader().IsOutOfBounds();
            reader.EndRead();
            return inside;
        };
        if (kind == Reader::Swapped)
        {
            SwappedStreamReadTransfer reader(0, kMemBaseObject);
            return run(reader);
        }
        StreamReadTransfer reader(0, kMemBaseObject);
        return run(reader);
    }

    const ScriptFieldClasses* classes = nullptr;
    std::unique_ptr<ScopedScriptManager> manager;
    std::vector<ScriptingGCHandle> handles;
};
}
