// A script's coroutine downloads through WWW from the loopback server, as the
// player runs it: a text in the charset its server names, then an asset
// bundle, whose asset it loads with LoadAssetAsync; and the argument checks
// of the bundle and resource API, which come before any native work.
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCollections.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "Runtime/AssetBundles/AssetBundleScripting.h"
#include "Runtime/Mono/EngineScriptingClasses.h"
#include "Runtime/Network/WWW.h"
#include "Scripting/OrvexEngine/AssetBundles.h"
#include "Scripting/OrvexEngine/Components.h"
#include "Scripting/OrvexEngine/GUI/Event.h"
#include "Scripting/OrvexEngine/WWW.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"
#include "tests/support/PreloadFixtures.h"
#include "tests/support/TestImage.h"
#include "tests/support/WebRequestLoop.h"
#include "tools/BundleBuilder/BundleBuilder.h"

namespace web_end_to_end_tests
{
// Runs a hand-written coroutine under the player loop against a local web server, and checks the
// argument handling of bundle and resource loading over recording natives. The coroutine is an
// enumerator object: the engine calls MoveNext, waits on what get_Current returns and calls again,
// while the findings go to g_Run for the test to read once finished is set. The second half needs
// no server: its natives write their calls to g_Heard, so an empty record proves that a check came
// first.
extern const mrt::ImageDef kDownloadImage;
namespace oe = OrvexEngine;
using binding_tests::Raised;
using script_tests::EngineClass;

// The bundle class in place of its placeholder, before the classes register.
const bool g_BundleClassesRegistered = (RegisterAssetBundleClasses(), true);

// A coroutine returns nothing to the test, so its findings land here. The value starts at -1,
// which tells an asset that was never read from one that holds 0.
struct Downloaded
{
    std::string textUrl;
    std::string bundleUrl;
    mrt::Object* assetType = nullptr;
    std::string text;
    std::string note;
    std::string assetAtOnce;
    std::string missingAtOnce;
    std::string asset;
    uint32_t allAssets = 0;
    int32_t value = -1;
    int steps = 0;
    bool finished = false;
};
Downloaded g_Run;

// A missing asset is an expected outcome here, so null gets a text instead of a failure.
std::string NameOf(oe::Object* object)
{
    return object != nullptr ? mrt::StringToUtf8(oe::Object::get_name(object)) : "<null>";
}

// The coroutine as compiled code makes an iterator: its locals are fields
// of the enumerator, its resume points a state.
struct Download : mrt::Object
{
    // Nothing sets this before the first step: the new object starts zeroed, and 0 is the first
    // case of MoveNext.
    int32_t state;
    mrt::Object* current;
    oe::WWW* textRequest;
    oe::WWW* bundleRequest;
    oe::AssetBundle* bundle;
    oe::AssetBundleRequest* request;
    static const mrt::ClassDef kClassDef;
};

// One call runs one stretch of the script, up to its next yield. True means that current holds
// something to wait for, false that the coroutine is over. The state is set before returning,
// because it alone tells the next call where to go on.
bool Download_MoveNext(Download* self)
{
    // Counts waiting steps too, so the total varies with how the data arrives; the test fixes just
    // the first.
    ++g_Run.steps;
    switch (self->state)
    {
        case 0:
            self->textRequest = oe::WWW::New(mrt::StringNew(g_Run.textUrl.c_str()));
            // Yielding the request makes the engine hold the coroutine until the download is done.
            self->current = self->textRequest;
            self->state = 1;
            return true;
        case 1:
            g_Run.text = mrt::StringToUtf8(oe::WWW::get_text(self->textRequest));
            // The server sends this header as "X-Note"; the dictionary holds its names in
            // capitals.
            g_Run.note = mrt::StringToUtf8(static_cast<mrt::String*>(mrt::DictionaryGet(
                oe::WWW::get_responseHeaders(self->textRequest), reinterpret_cast<mrt::Object*>(mrt::StringNew("X-NOTE")))));
            // Text and headers were copied to g_Run above, so the request is no longer needed.
            oe::WWW::Dispose(self->textRequest);
            self->bundleRequest = oe::WWW::New(mrt::StringNew(g_Run.bundleUrl.c_str()));
            self->current = self->bundleRequest;
            self->state = 2;
            return true;
        case 2:
            // Done can come before the last bytes of a streamed bundle: wait on.
            self->bundle = oe::WWW::get_assetBundle(self->bundleRequest);
            if (self->bundle == nullptr)
            {
                // Yielding null waits a frame. The state stays 2, so the next step asks for the
                // bundle again.
                self->current = nullptr;
                return true;
            }
            self->request = oe::AssetBundle::LoadAssetAsync(self->bundle, mrt::StringNew("rocket"), g_Run.assetType);
            // Read on purpose before the request is yielded, to see what an unfinished operation
            // answers.
            g_Run.assetAtOnce = NameOf(oe::AssetBundleRequest::get_asset(self->request));
            g_Run.missingAtOnce = NameOf(oe::AssetBundleRequest::get_asset(
                oe::AssetBundle::LoadAssetAsync(self->bundle, mrt::StringNew("missing"), g_Run.assetType)));
            self->current = self->request;
            self->state = 3;
            return true;
        case 3:
        {
            oe::Object* asset = oe::AssetBundleRequest::get_asset(self->request);
            g_Run.asset = NameOf(asset);
            g_Run.allAssets = mrt::ArrayLength(oe::AssetBundleRequest::get_allAssets(self->request));
            // A managed wrapper can exist without its native object, so both are checked before
            // the value is read.
            if (asset != nullptr && asset->m_CachedPtr != nullptr)
                g_Run.value = static_cast<orvex::test::TestAsset*>(asset->m_CachedPtr)->value;
            // Passing true also destroys the assets loaded from the bundle. Name, count and value
            // therefore have to be read before this line.
            oe::AssetBundle::Unload(self->bundle, true);
            oe::WWW::Dispose(self->bundleRequest);
            // No case handles 4, so a further call falls to the default and reports the end again.
            self->state = 4;
            // Set after the clean-up, since the test's loop stops as soon as it sees this.
            g_Run.finished = true;
            return false;
        }
        default:
            return false;
    }
}
mrt::Object* Download_get_Current(Download* self)
{
    return self->current;
}

// Lists the struct's fields in their order. A further local that must live across a yield belongs
// in both.
const mrt::FieldDef kDownloadFields[] = {MRT_FIELD(Download, state),         MRT_FIELD(Download, current),
                                         MRT_FIELD(Download, textRequest),   MRT_FIELD(Download, bundleRequest),
                                         MRT_FIELD(Download, bundle),        MRT_FIELD(Download, request)};
// Virtual and named as in IEnumerator, through which the engine drives the object.
const mrt::MethodDef kDownloadMethods[] = {
    mrt::InstanceMethod<&Download_MoveNext>("MoveNext", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
    mrt::InstanceMethod<&Download_get_Current>("get_Current", mrt::kMethodAttrPublic | mrt::kMethodAttrVirtual),
};
// The class definition gives no count for its interfaces; the null marks the end.
const mrt::ClassDef* const kDownloadInterfaces[] = {&mrt::kIEnumeratorClass, nullptr};

const mrt::ClassDef Download::kClassDef = {.nameSpace = "",
                                           .name = "<Download>d__0",
                                           .parent = &mrt::kObjectClass,
                                           .flags = mrt::kTypeAttrSealed,
                                           .elementType = mrt::kTypeClass,
                                           .instanceSize = sizeof(Download),
                                           .fields = kDownloadFields,
                                           .fieldCount = MRT_COUNT(kDownloadFields),
                                           .methods = kDownloadMethods,
                                           .methodCount = MRT_COUNT(kDownloadMethods),
                                           .interfaces = kDownloadInterfaces,
                                           .image = &kDownloadImage};
const mrt::ClassDef* const kDownloadClasses[] = {&Download::kClassDef};
const mrt::ImageDef kDownloadImage = {"WebDownloads.dll", kDownloadClasses, 1};

// The second base brings the web request loop, which the fixture starts last and stops first.
class WebEndToEndTest : public binding_tests::BindingsTest, protected orvex::test::WebRequestLoop
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        mrt::RegisterImage(&kDownloadImage);
        RegisterWWWCoroutineSupport();
        // An assertion and not an expectation: without running requests the test could only wait
        // in vain.
        ASSERT_TRUE(StartWebRequests());
    }
    void TearDown() override
    {
        // Requests stop while the runtime is still up, ahead of the base TearDown.
        StopWebRequests();
        // The master event the frames' GUI pass made current goes with the test.
        oe::Event::GetStatics() = oe::Event::Statics{};
        orvex::test::ClearTestImages();
        BindingsTest::TearDown();
    }
};

TEST_F(WebEndToEndTest, ACoroutineDownloadsATextAndABundleAndLoadsAnAsset)
{
    // "Grüße" in ISO-8859-1: read as UTF-8 it would be replacement characters.
    orvex::test::HttpRoute text = orvex::test::HttpRoute::Text("Gr\xfc\xdf" "e");
    // A header of bytes that are not UTF-8 still reads, with a replacement.
    text.headers = {{"Content-Type", "text/plain; charset=\"ISO-8859-1\""}, {"X-Note", "caf\xe9"}};
    server.SetRoute("/greeting.txt", text);
    orvex::tools::BundleBuilder builder("CAB-rocket");
    builder.bundleName = "rocket";
    orvex::test::TestAsset& rocket = orvex::test::MakeTestAsset("Rocket", 5);
    builder.Add(rocket);
    // The asset is stored under a full path, while the script asks for plain "rocket".
    builder.AddAsset("assets/rocket.asset", rocket, {&rocket});
    orvex::test::HttpRoute bundle = orvex::test::HttpRoute::Bytes(builder.BuildContainer().bytes);
    // Sends the bundle in pieces of 4096 bytes, so it can arrive over several frames and meet the
    // wait in state 2.
    bundle.pieceSize = 4096;
    server.SetRoute("/rocket.orvex3d", bundle);

    // Clears what an earlier run left, before the addresses and the type are filled in.
    g_Run = Downloaded{};
    g_Run.textUrl = server.URL("/greeting.txt");
    g_Run.bundleUrl = server.URL("/rocket.orvex3d");
    g_Run.assetType = GetEngineScriptingType(orvex::test::TestAsset::kClassID);
    // A coroutine belongs to a script on a game object, so an empty one is made to carry it.
    MonoBehaviour& host = AddScript(orvex::test::MakeGameObject("host"), Script("Host", {}));
    oe::MonoBehaviour::StartCoroutine(static_cast<oe::MonoBehaviour*>(WrapperOf(host)),
                                      mrt::ObjectNew(&Download::kClassDef));
    EXPECT_EQ(1, g_Run.steps) << "the first step runs at once";
    // Each turn plays one frame, in which downloads and the coroutine can move on. If it never
    // finishes, the step count in the message shows how far it came.
    ASSERT_TRUE(RunUntil([] {
        PlayerLoop(false, true, nullptr);
        return g_Run.finished;
    })) << "steps run: " << g_Run.steps;

    // The byte FC becomes C3 BC and DF becomes C3 9F. The literal is split before the "e" because
    // a hex escape would swallow it as one more digit.
    EXPECT_EQ("Gr\xc3\xbc\xc3\x9f" "e", g_Run.text);
    // In UTF-8, E9 opens a sequence of three bytes, and here none follow. The lone byte turns into
    // U+FFFD, which is EF BF BD.
    EXPECT_EQ("caf\xef\xbf\xbd", g_Run.note);
    EXPECT_EQ("Rocket", g_Run.assetAtOnce) << "read before the operation is done: loaded at once";
    EXPECT_EQ("<null>", g_Run.missingAtOnce);
    EXPECT_EQ("Rocket", g_Run.asset);
    // The 5 given to MakeTestAsset, read back after packing, download and load.
    EXPECT_EQ(5, g_Run.value);
    EXPECT_EQ(1u, g_Run.allAssets);
    const std::vector<orvex::test::HttpRecordedRequest> seen = server.Requests();
    // Asserted, because the lines below index both entries. Two also means that neither address
    // was asked for twice.
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("/greeting.txt", seen[0].target);
    EXPECT_EQ("/rocket.orvex3d", seen[1].target);
}

// ---- Argument checks, over recording natives ----

std::vector<std::string> g_Heard;
mrt::Object* LoadNative(mrt::Object*, mrt::String* name, mrt::Object*)
{
    g_Heard.push_back("load " + mrt::StringToUtf8(name));
    return nullptr;
}
mrt::Object* LoadAsyncNative(mrt::Object*, mrt::String* name, mrt::Object*)
{
    g_Heard.push_back("async " + mrt::StringToUtf8(name));
    return nullptr;
}
// Returns an empty array and not null, since the test takes the length of the result.
mrt::Array* LoadAllNative(mrt::Object*, mrt::String* name, mrt::Object*)
{
    g_Heard.push_back("all '" + mrt::StringToUtf8(name) + "'");
    return mrt::ArrayNew(&mrt::kObjectClass, 0);
}
// Resources.Load is static, so unlike the bundle natives this one has no leading object parameter.
mrt::Object* ResourcesLoadNative(mrt::String* path, mrt::Object*)
{
    g_Heard.push_back("resource " + mrt::StringToUtf8(path));
    return nullptr;
}

class BundleArgumentsTest : public binding_tests::BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        // The signature texts name the managed parameters alone; the instance is left out,
        // although the bundle functions take it first.
        const struct
        {
            const char* signature;
            const void* native;
        } natives[] = {
            {"OrvexEngine.AssetBundle::LoadAsset_Internal(System.String,System.Type)",
             reinterpret_cast<const void*>(&LoadNative)},
            {"OrvexEngine.AssetBundle::LoadAssetAsync_Internal(System.String,System.Type)",
             reinterpret_cast<const void*>(&LoadAsyncNative)},
            {"OrvexEngine.AssetBundle::LoadAssetWithSubAssets_Internal(System.String,System.Type)",
             reinterpret_cast<const void*>(&LoadAllNative)},
            {"OrvexEngine.Resources::Load(System.String,System.Type)",
             reinterpret_cast<const void*>(&ResourcesLoadNative)},
        };
        for (const auto& native : natives)
            AddInternalCall(native.signature, native.native);
        g_Heard.clear();
    }
};

TEST_F(BundleArgumentsTest, NameAndTypeAreCheckedInOrderBeforeAnyNativeWork)
{
    // A bare object with no native bundle behind it. That is enough here, because the calls that
    // would use one are replaced.
    oe::AssetBundle* bundle = reinterpret_cast<oe::AssetBundle*>(mrt::ObjectNew(EngineClass("AssetBundle")));
    mrt::Object* type = mrt::TypeObjectOf(&mrt::kObjectClass);
    const char* const kNullName = "System.NullReferenceException: The input asset name cannot be null.";
    const char* const kEmptyName = "System.ArgumentException: The input asset name cannot be empty.";
    const char* const kNullType = "System.NullReferenceException: The input type cannot be null.";
    // Two rows break both rules at once and fix the order: a bad name is reported even when the
    // type is null too.
    const struct
    {
        mrt::String* name;
        mrt::Object* type;
        const char* raised;
    } cases[] = {
        {nullptr, nullptr, kNullName},
        {mrt::StringNew(""), nullptr, kEmptyName},
        {mrt::StringNew(""), type, kEmptyName},
        {mrt::StringNew("a"), nullptr, kNullType},
    };
    for (const auto& row : cases)
    {
        EXPECT_EQ(row.raised, Raised([&] { oe::AssetBundle::LoadAsset(bundle, row.name, row.type); }));
        // The asynchronous call must give the same answers, raised at the call itself and not
        // later through the request.
        EXPECT_EQ(row.raised, Raised([&] { oe::AssetBundle::LoadAssetAsync(bundle, row.name, row.type); }));
    }
    // The message reads g_Heard[0], which exists when it is needed: the text is put together only
    // if the check fails, and then there is an entry.
    EXPECT_TRUE(g_Heard.empty()) << g_Heard[0];
    // Valid arguments reach the natives, which shows that the empty record above came from the
    // checks and not from unconnected natives.
    oe::AssetBundle::LoadAsset(bundle, mrt::StringNew("gem"), type);
    oe::AssetBundle::LoadAssetAsync(bundle, mrt::StringNew("gem"), type);

    // The request's allAssets passes an empty name on unchecked; asset checks
    // it; a request without its bundle raises.
    auto* request = static_cast<oe::AssetBundleRequest*>(mrt::ObjectNew(&oe::AssetBundleRequest::kClassDef));
    // The fields are filled by hand, so the request can hold a name that LoadAssetAsync would have
    // refused.
    request->m_AssetBundle = bundle;
    request->m_Path = mrt::StringNew("");
    request->m_Type = type;
    EXPECT_EQ(0u, mrt::ArrayLength(oe::AssetBundleRequest::get_allAssets(request)));
    EXPECT_EQ(kEmptyName, Raised([&] { oe::AssetBundleRequest::get_asset(request); }));
    request->m_AssetBundle = nullptr;
    // The path is still empty, yet the null bundle is what gets reported: it is met before the
    // name is checked.
    EXPECT_EQ(binding_tests::kNullReference, Raised([&] { oe::AssetBundleRequest::get_asset(request); }));
    EXPECT_EQ(binding_tests::kNullReference, Raised([&] { oe::AssetBundleRequest::get_allAssets(request); }));
    // Three entries for the whole test: the two valid loads and the allAssets read. The calls that
    // raised left no trace.
    EXPECT_EQ((std::vector<std::string>{"load gem", "async gem", "all ''"}), g_Heard);

    // A resource request loads again on every read.
    g_Heard.clear();
    auto* resource = static_cast<oe::ResourceRequest*>(mrt::ObjectNew(&oe::ResourceRequest::kClassDef));
    resource->m_Path = mrt::StringNew("props/crate");
    resource->m_Type = type;
    // Nothing is kept between the reads, so two of them give two entries. A caller that needs the
    // asset repeatedly should hold on to the result.
    oe::ResourceRequest::get_asset(resource);
    oe::ResourceRequest::get_asset(resource);
    EXPECT_EQ((std::vector<std::string>{"resource props/crate", "resource props/crate"}), g_Heard);
}
}
