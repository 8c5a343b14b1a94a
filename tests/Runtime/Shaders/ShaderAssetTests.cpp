/*
 * Follows shader assets from their text to a runtime shader and on to what relies on it:
 * materials, shadow and tag look-ups, references between assets, the queues that move shaders to
 * the default, and the serialized form. Making a shader parses its text at once, so a shader named
 * by another has to be in the name map before the one that refers to it is made. The fixture
 * supplies that map through the manager context, and the error shader is present only in tests
 * that ask for it. Unloading drops the runtime shader but keeps the asset, which lets the tests
 * force a second parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Shaders/CGProgram.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/GlobalShaderState.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/Prismel/RuntimeShader.h"
#include "Runtime/Shaders/Prismel/ShaderTags.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "tests/Runtime/Shaders/ShaderAssetTestSupport.h"
#include "tests/support/LogCapture.h"

using namespace orvex::test;

namespace
{
// Adds a name map to the base fixture and publishes it as the current manager, which is where
// references made while parsing are looked up.
class ShaderTest : public ShaderAssetTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because it installs the device and the program maker that
        // parsed shaders need.
        ShaderAssetTest::SetUp();
        mapper = Make<ScriptMapper>();
        SetManagerInContext(kScriptMapper, mapper);
    }
    void TearDown() override
    {
        // The base tear-down destroys the mapper along with the other objects, so the context lets
        // go of it first and never points at a destroyed manager.
        SetManagerInContext(kScriptMapper, nullptr);
        ShaderAssetTest::TearDown();
    }
    // A shader the name map knows by its declared name.
    Shader* MapShader(const std::string& text)
    {
        Shader* shader = MakeShader(text);
        // The map is filled by hand here; a shader from MakeShader alone cannot be found by name.
        // Ownership stays with the fixture's object list.
        mapper->GetShaders().Add(shader, shader->GetDeclaredName());
        return shader;
    }
    ScriptMapper* mapper = nullptr;
};

TEST_F(ShaderTest, UnparsableTextTakesTheErrorShaderWithItsDeclaredName)
{
    Shader* error = UseErrorShader();
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(error->GetRuntimeShader(), GetDefaultRuntimeShader());
    EXPECT_TRUE(error->GetRuntimeShader() != nullptr);
    // A second call hands back the same asset rather than loading another.
    EXPECT_EQ(error, GetErrorShader()) << "cached";

    LogCapture log;
    // The text lacks its last closing brace: three are opened and two closed. The name has been
    // read by the time the parse fails, so the warning and GetName can still give it.
    Shader* broken = MakeShader("Shader \"Broken/One\" { SubShader { Pass { } }");
    EXPECT_TRUE(log.Contains("WARNING: Shader "));
    EXPECT_TRUE(log.Contains("Unsupported: 'Broken/One' - Setting to default shader.\n"));
    EXPECT_FALSE(broken->IsSupported());
    // The broken shader shares the default runtime shader instead of owning one, which is why
    // destroying it below must not free that shader.
    EXPECT_EQ(GetDefaultRuntimeShader(), broken->GetRuntimeShader());
    EXPECT_STREQ("Broken/One", broken->GetName());

    // Destroying a shader on the default leaves the default alone.
    DestroySingleObject(broken);
    EXPECT_EQ(error->GetRuntimeShader(), GetDefaultRuntimeShader());
    Shader* fine = MakeShader("Shader \"Fine\" { SubShader { Pass { } } }");
    EXPECT_TRUE(fine->IsSupported());
    EXPECT_STREQ("Fine", fine->GetName());
}

TEST_F(ShaderTest, WithoutTheErrorShaderAFailedParseLeavesNoRuntimeShader)
{
    // No built-in resources file is in use in this test, so there is neither an error shader nor a
    // default to fall back on.
    EXPECT_EQ(nullptr, GetErrorShader());
    Shader* broken = MakeShader("Shader \"B\" { SubShader { Pass { } }");
    EXPECT_EQ(nullptr, broken->GetRuntimeShader());
    Orvex::Material* material = Orvex::Material::CreateMaterial(broken, 0);
    // CreateMaterial does not go through the fixture's Make, so the material is added to the list
    // by hand to be destroyed with the rest.
    objects.push_back(material->GetInstanceID());
    EXPECT_EQ(nullptr, material->GetRuntimeSheet());
    // Setters change only the saved values; nothing draws.
    const int cutoff = FastPropertyName::FromText("_Cutoff");
    // The saved value is seeded first, so that SetFloat has an existing entry to change from 0.5
    // to 0.25.
    material->GetSavedProperties().m_Floats[FastPropertyName(cutoff)] = 0.5f;
    material->SetFloat(cutoff, 0.25f);
    material->SetColor(FastPropertyName::FromText("_Color"), ColorRGBAf(1, 0, 0, 1));
    EXPECT_FLOAT_EQ(0.25f, material->GetSavedProperties().m_Floats[FastPropertyName(cutoff)]);
    EXPECT_EQ(nullptr, material->GetRuntimeSheet());
    // Reading goes through the runtime sheet, not the saved values: without a sheet the answer is
    // 0 although 0.25 is saved.
    EXPECT_EQ(0.0f, material->GetFloat(cutoff));
    EXPECT_EQ(nullptr, material->SetPass(0, GetGlobalShaderState(), 0));
}

TEST_F(ShaderTest, ShadowCasterPassesAndForcedNoShadows)
{
    struct Case
    {
        const char* lightMode;
        bool found;
    };
    // The tag's value is matched without regard to case, but as a whole word: "ShadowCollector"
    // does not count as a caster.
    for (const Case& c : {Case{"SHADOWCASTER", true}, Case{"ShadowCaster", true}, Case{"shadowCASTER", true},
                          Case{"ShadowCollector", false}})
    {
        Shader* shader = MakeShader(std::string("Shader \"S\" { SubShader { Pass { } Pass { Tags { \"LightMode\" = \"") +
                                    c.lightMode + "\" } } } }");
        EXPECT_EQ(c.found, shader->GetShadowCasterPass() != nullptr) << c.lightMode;
        // The caster is the second pass, hence index 1. Index 0 is also the answer when none is
        // found, so callers have to test the pass pointer and not the index.
        EXPECT_EQ(c.found ? 1u : 0u, shader->GetShadowCasterPassIndex()) << c.lightMode;
    }

    // The first subshader casts no shadows: nothing, although the second has
    // a shadow caster; the second's own pass is used for it.
    Shader* forced = MakeShader("Shader \"F\" { SubShader { Tags { \"ForceNoShadowCasting\" = \"True\" } Pass { } }"
                                " SubShader { Pass { } Pass { Tags { \"LightMode\" = \"ShadowCaster\" } } } }");
    // Starting at 7 shows that the call writes the index even when it returns no pass.
    uint32_t index = 7;
    EXPECT_EQ(nullptr, forced->GetShadowCasterPassToUse(0, &index));
    EXPECT_EQ(0u, index);
    EXPECT_EQ(forced->GetShadowCasterPass(), forced->GetShadowCasterPassToUse(1, &index));
    EXPECT_EQ(1u, index);
    EXPECT_EQ(nullptr, forced->GetShadowCasterPassToUse(5, &index)) << "no such subshader";
}

TEST_F(ShaderTest, BatchingTagsAndSubShaderTags)
{
    Shader* shader = MakeShader("Shader \"T\" { SubShader { Tags { \"DisableBatching\" = \"LodFading\" \"Kind\" = "
                                "\"A\" } Pass { } } SubShader { Tags { \"Kind\" = \"B\" } Pass { } } }");
    // "LodFading" ties the answer to the fade value: batching stays on at 0 and is disabled at
    // 0.5.
    EXPECT_FALSE(shader->GetDisableBatching(0.0f));
    EXPECT_TRUE(shader->GetDisableBatching(0.5f));
    const int32_t kind = Prismel::GetShaderTagID("Kind");
    // The result is the index of the subshader whose tag matches, here the second one, or -1 when
    // none does.
    EXPECT_EQ(1, shader->GetSubShaderWithTagValue(kind, Prismel::GetShaderTagID("B")));
    EXPECT_EQ(-1, shader->GetSubShaderWithTagValue(kind, Prismel::GetShaderTagID("C")));
}

TEST_F(ShaderTest, ReferencesAcrossAssets)
{
    // Mapped before the shader that uses it, since references are resolved during the parse. The
    // text below reaches it in three ways: UsePass writes BASE for the pass named "Base", the
    // fallback uses the old name "Diffuse", and the dependency uses the full name.
    Shader* diffuse = MapShader("Shader \"Legacy Shaders/Diffuse\" { SubShader { Pass { Name \"Base\" } } }");
    // Fallback, UsePass and Dependency through the name map, each recorded
    // once in the dependencies.
    Shader* user = MakeShader("Shader \"User\" { SubShader { UsePass \"Legacy Shaders/Diffuse/BASE\" }"
                              " Fallback \"Diffuse\" Dependency \"Base\" = \"Legacy Shaders/Diffuse\" }");
    ASSERT_TRUE(user->IsSupported());
    EXPECT_EQ(2u, user->GetRuntimeShader()->subshaders.size()) << "own subshader and the fallback's";
    EXPECT_EQ(std::vector<PPtr<Shader>>{PPtr<Shader>(diffuse)}, user->GetDependencies());
    EXPECT_EQ(diffuse, user->GetDependency("Base"));
    EXPECT_EQ(nullptr, user->GetDependency("Other"));
    // Looking a dependency up, found or not, adds nothing to the list.
    EXPECT_EQ(1u, user->GetDependencies().size());

    // A baked shader looks only among its dependencies, old names included.
    std::vector<PPtr<Shader>> dependencies{PPtr<Shader>(user), PPtr<Shader>(diffuse)};
    // The last argument says whether the shader is baked. The first entry, "User", does not match
    // and is passed over.
    EXPECT_EQ(diffuse, ResolveShaderReference("Diffuse", dependencies, true));
    EXPECT_EQ(diffuse, ResolveShaderReference("Legacy Shaders/Diffuse", dependencies, true));
    // The match is case-sensitive, for old names too.
    EXPECT_EQ(nullptr, ResolveShaderReference("diffuse", dependencies, true));
    std::vector<PPtr<Shader>> none;
    EXPECT_EQ(nullptr, ResolveShaderReference("Diffuse", none, true)) << "the name map is not asked";
    EXPECT_EQ(diffuse, ResolveShaderReference("Diffuse", none, false));
    // A leading space is accepted, as in the old built-in names.
    EXPECT_EQ(diffuse, ResolveShaderReference(" Diffuse", none, false));
    // A shader found through the name map is added to the list passed in. Two successful look-ups
    // of the same shader leave one entry, and the failed baked one left none.
    EXPECT_EQ(1u, none.size());
}

TEST_F(ShaderTest, UnparsedChainsAreBoundedAndCyclesEnd)
{
    // S0 falls back to S1 ... to S99; made from the end so each parse finds
    // its fallback.
    const int count = 100;
    std::vector<Shader*> chain(count);
    for (int i = count - 1; i >= 0; --i)
    {
        std::string text = "Shader \"S" + std::to_string(i) + "\" { SubShader { Pass { } }";
        if (i + 1 < count)
            text += " Fallback \"S" + std::to_string(i + 1) + "\"";
        chain[i] = MapShader(text + " }");
    }
    // Each link was parsed while it was made. Unloading them all puts the chain back to needing a
    // parse, so that parsing S0 has to walk down it.
    for (Shader* shader : chain)
        shader->Unload();
    LogCapture log;
    ParseIfNeeded(chain[0]);
    // One parse per link up to the limit; the deepest parsed one finds its
    // fallback unparsed, as a shader without a runtime shader.
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(i >= kMaxShaderParseNesting, chain[i]->NeedsParse()) << i;
    // The name in the message shows where the nesting stops: S0 to S31 are parsed, 32 in all, and
    // S31 is the one that finds its fallback S32 without a runtime shader.
    EXPECT_TRUE(log.Contains("failed to set fallback shader 'S32'"));
    // Losing a fallback deep in the chain does not make the shaders above it unsupported.
    EXPECT_TRUE(chain[0]->IsSupported());

    // A and B fall back to each other.
    MapShader("Shader \"A\" { SubShader { Pass { } } Fallback \"B\" }");
    // When A was made B did not exist yet, so the full cycle only comes about on the second parse,
    // after both are unloaded.
    Shader* b = MapShader("Shader \"B\" { SubShader { Pass { } } Fallback \"A\" }");
    Shader* a = mapper->FindShader("A");
    a->Unload();
    b->Unload();
    // Parsing A leads to B, whose fallback is A again, still in the middle of its own parse. The
    // nested request has to end there instead of starting A anew.
    ParseIfNeeded(a);
    EXPECT_FALSE(a->NeedsParse());
    EXPECT_FALSE(b->NeedsParse());
    EXPECT_TRUE(a->IsSupported());
}

TEST_F(ShaderTest, QueuedShadersMoveToTheDefault)
{
    UseErrorShader();
    Shader* queued = MakeShader("Shader \"Q\" { SubShader { Pass { } } }");
    Shader* unloaded = MakeShader("Shader \"U\" { SubShader { Pass { } } }");
    Shader* gone = MakeShader("Shader \"G\" { SubShader { Pass { } } }");
    ProcessQueuedShaders();  // both queues empty: nothing
    EXPECT_TRUE(queued->IsSupported());

    // The queues hold runtime shaders, not assets, so processing has to find the asset that
    // belongs to each entry.
    QueueShaderForDefault(queued->GetRuntimeShader());
    QueueShaderForSubShaderCheck(unloaded->GetRuntimeShader());
    QueueShaderForDefault(gone->GetRuntimeShader());
    // Only "Q" and "G" count here; "U" went to the other queue.
    EXPECT_EQ(2u, GetShadersQueuedForDefault().size());
    unloaded->Unload();
    // One queued entry now belongs to an unloaded asset and one to a destroyed asset, and
    // processing has to get past both. The destroyed object's id stays in the fixture's list,
    // where tear-down looks it up and skips what is no longer loaded.
    DestroySingleObject(gone);
    ProcessQueuedShaders();
    EXPECT_FALSE(queued->IsSupported());
    EXPECT_EQ(GetDefaultRuntimeShader(), queued->GetRuntimeShader());
    EXPECT_EQ(nullptr, queued->GetShadowCasterPass());
    EXPECT_EQ(nullptr, unloaded->GetRuntimeShader()) << "skipped: it has no runtime shader";
    EXPECT_TRUE(GetShadersQueuedForDefault().empty());
    EXPECT_TRUE(GetShadersQueuedForSubShaderCheck().empty());
}

TEST_F(ShaderTest, ReloadReparsesEveryShaderButTheErrorShader)
{
    Shader* error = UseErrorShader();
    // Kept from before the reload: an unchanged pointer afterwards shows that the error shader was
    // left out. Other shaders may be using it as their default.
    Prismel::RuntimeShader* defaultShader = GetDefaultRuntimeShader();
    Shader* shader = MakeShader("Shader \"R\" { Properties { _Cutoff (\"c\", Float) = 0.5 } SubShader { Pass { } } }");
    Orvex::Material* material = Orvex::Material::CreateMaterial(shader, 0);
    objects.push_back(material->GetInstanceID());
    // The material has to be clean here, or the dirty check after the reload would prove nothing.
    ASSERT_FALSE(material->IsStateDirty());
    const Prismel::RuntimeShader* before = shader->GetRuntimeShader();
    ReloadAllShaders();
    EXPECT_NE(nullptr, shader->GetRuntimeShader());
    EXPECT_TRUE(shader->IsSupported());
    EXPECT_FALSE(shader->NeedsParse());
    EXPECT_EQ(defaultShader, error->GetRuntimeShader());
    EXPECT_TRUE(material->IsStateDirty());
    (void)before;
}

TEST_F(ShaderTest, NameMapFindsByNameOldNameAndVisibility)
{
    Shader* legacy = MapShader("Shader \"Legacy Shaders/Diffuse\" { SubShader { Pass { } } }");
    // No shader is called "Diffuse" yet, so the old name is translated to "Legacy
    // Shaders/Diffuse".
    EXPECT_EQ(legacy, mapper->FindShader("Diffuse"));
    EXPECT_EQ(nullptr, mapper->FindShader("diffuse")) << "the old names are case-sensitive";
    EXPECT_EQ(nullptr, mapper->FindShader("Nowhere"));
    Shader* own = MapShader("Shader \"Diffuse\" { SubShader { Pass { } } }");
    // A shader that really has the name wins over the translation of the old name.
    EXPECT_EQ(own, mapper->FindShader("Diffuse"));
    EXPECT_STREQ("Legacy Shaders/Diffuse", GetCurrentBuiltinShaderName(" Diffuse"));
    EXPECT_STREQ("Nature/Terrain/Diffuse",
                 GetCurrentBuiltinShaderName("Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass"));
    // Only old names have a translation; a current name gives null, not itself.
    EXPECT_EQ(nullptr, GetCurrentBuiltinShaderName("Legacy Shaders/Diffuse"));

    // Two of one name: the later wins unless hidden as the engine hides its own.
    struct Case
    {
        uint32_t firstFlags, secondFlags;
        int expected;
    };
    // Expected 0 means the first twin, 1 the second. A hidden later twin does not displace the
    // first, even when both are hidden; in the other two rows the later one wins.
    for (const Case& c : {Case{0, 0x3D, 0}, Case{0x3D, 0, 1}, Case{0, 0, 1}, Case{0x3D, 0x3D, 0}})
    {
        Shader* first = MapShader("Shader \"Twin\" { SubShader { Pass { } } }");
        Shader* second = MapShader("Shader \"Twin\" { SubShader { Pass { } } }");
        // The flags change after both twins are in the map, so the choice cannot rest on what they
        // were when the shaders were added.
        first->SetHideFlags(c.firstFlags);
        second->SetHideFlags(c.secondFlags);
        EXPECT_EQ(c.expected == 0 ? first : second, mapper->FindShader("Twin")) << c.firstFlags << " " << c.secondFlags;
        DestroySingleObject(second);
        EXPECT_EQ(first, mapper->FindShader("Twin")) << "a gone entry is skipped";
        DestroySingleObject(first);
        // Destroyed shaders keep their entries in the map. Clearing it lets the next case start
        // with its own two twins, and the name index is separate, so it has to be rebuilt.
        mapper->GetShaders().GetObjectToName().clear();
        mapper->GetShaders().RebuildNameIndex();
    }
}

TEST_F(ShaderTest, ShaderNameMapTransfers)
{
    Shader* a = MapShader("Shader \"Alpha\" { SubShader { Pass { } } }");
    Shader* b = MapShader("Shader \"Beta\" { SubShader { Pass { } } }");
    const TypeTree tree = ObjectTypeTree(*mapper);
    EXPECT_EQ((std::vector<std::string>{"0 ScriptMapper Base", "1 NameToObjectMap m_Shaders",
                                        "2 map m_ObjectToName", "3 Array Array", "4 int size", "4 pair data",
                                        "5 PPtr<Shader> first", "6 int m_FileID", "6 SInt64 m_PathID",
                                        "5 string second", "6 Array Array", "7 int size", "7 char data",
                                        "1 bool m_PreloadShaders"}),
              TreeLines(tree));
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*mapper);
    for (Reader reader : kAllReaders)
    {
        ScriptMapper* read = Make<ScriptMapper>();
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader)) << ReaderName(reader);
        // The stored references lead back to the same live shaders, so pointers can be compared.
        EXPECT_EQ(a, read->FindShader("Alpha")) << ReaderName(reader);
        EXPECT_EQ(b, read->FindShader("Beta")) << ReaderName(reader);
        EXPECT_EQ(2u, read->GetShaders().GetNameIndex().size());
        // The preload flag takes only the last byte, so leaving out nine cuts into the map itself,
        // and the read has to report failure.
        ASSERT_FALSE(ReadObjectBytes(*read, bytes, tree, reader, bytes.size() - 9)) << ReaderName(reader);
    }

    // With the option bit only the flag is written, unless the map preloads.
    for (bool preload : {false, true})
    {
        mapper->SetPreloadShaders(preload);
        dynamic_array<uint8_t> out;
        MemoryCacheWriter cacher(out);
        StreamWriteTransfer writer(kSkipPreloadedShaderMap);
        writer.SetupWrite(cacher);
        mapper->VirtualRedirectTransfer(writer);
        writer.CompleteWriting();
        // One byte is the flag alone. With preloading on, the output is as long as the full write
        // above.
        EXPECT_EQ(preload ? bytes.size() : 1u, out.size()) << preload;
    }
}

TEST_F(ShaderTest, ShaderAndProgramTextTransfers)
{
    Shader* fallback = MapShader("Shader \"Base\" { SubShader { Pass { } } }");
    Shader* shader = MakeShader("Shader \"Top\" { SubShader { Pass { } } Fallback \"Base\" }");
    shader->SetName("asset name");
    // Once baked, the shader resolves "Base" only through its stored dependencies, so the readers
    // below depend on that list having been transferred.
    shader->SetBaked(true);
    const TypeTree tree = ObjectTypeTree(*shader);
    const std::vector<std::string> lines = TreeLines(tree);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ("0 Shader Base", lines[0]);
    EXPECT_EQ((std::vector<std::string>{"1 vector m_Dependencies", "2 Array Array", "3 int size",
                                        "3 PPtr<Shader> data", "4 int m_FileID", "4 SInt64 m_PathID"}),
              FieldTreeLines(tree, "m_Dependencies"));
    EXPECT_EQ("1 bool m_ShaderIsBaked", lines.back());
    const dynamic_array<uint8_t> bytes = WriteObjectBytes(*shader);
    EXPECT_EQ(0u, bytes.size() % 4) << "aligned after the flag";
    for (Reader reader : kAllReaders)
    {
        Shader* read = Make<Shader>();
        ASSERT_TRUE(ReadObjectBytes(*read, bytes, tree, reader)) << ReaderName(reader);
        // Reading restores the stored fields; the name and the runtime shader are checked only
        // after this call. The name is then the declared "Top", not the asset name set above.
        read->OnAfterLoad(0);
        EXPECT_STREQ("Top", read->GetName()) << ReaderName(reader);
        EXPECT_TRUE(read->IsBaked());
        EXPECT_EQ(shader->GetDependencies(), read->GetDependencies());
        EXPECT_EQ(2u, read->GetRuntimeShader()->subshaders.size()) << "the baked fallback found";
    }
    EXPECT_EQ(fallback, shader->GetDependencies().at(0).Dereference());

    // A program text asset stores exactly a text asset's fields.
    CGProgram* program = Make<CGProgram>();
    // Both assets get the same name and text, so any field that only one of them stored would show
    // up as a difference in the bytes.
    TextAsset* text = Make<TextAsset>();
    for (TextAsset* asset : {static_cast<TextAsset*>(program), text})
    {
        asset->SetName("p");
        asset->SetScriptText("!!GLES3 void main() {}", false);
    }
    const dynamic_array<uint8_t> programBytes = WriteObjectBytes(*program);
    const dynamic_array<uint8_t> textBytes = WriteObjectBytes(*text);
    // The form of std::equal with four iterators compares the lengths too, so a longer tail on
    // either side also fails.
    EXPECT_TRUE(std::equal(programBytes.begin(), programBytes.end(), textBytes.begin(), textBytes.end()));
    EXPECT_EQ("", program->GetDeclaredName());
    CGProgram* readProgram = Make<CGProgram>();
    ASSERT_TRUE(ReadObjectBytes(*readProgram, programBytes, ObjectTypeTree(*program), Reader::Swapped));
    EXPECT_EQ("!!GLES3 void main() {}", readProgram->GetScriptText());
}
}
