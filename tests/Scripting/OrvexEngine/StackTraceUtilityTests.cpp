// The log's stack-trace texts: the runtime's raw frames cleaned line by line,
// an exception chain's message and trace, and the formatted managed stack.
#include <string>
#include <vector>

#include "Platform/ManagedRuntime/Mrt.h"
#include "Platform/ManagedRuntime/MrtCorlib.h"
#include "Platform/ManagedRuntime/MrtFrames.h"
#include "Scripting/OrvexEngine/OrvexEngineImage.h"
#include "Scripting/OrvexEngine/StackTraceUtility.h"
#include "Platform/ManagedRuntime/MrtDefine.h"
#include "tests/artifacts/generated/common/runtime/BindingsFixture.h"

// A script method and the engine's log, as frames.
namespace
{
// Drives StackTraceUtility with hand-made input instead of real throws: trace texts for the line
// cleaner, linked exception objects for the chain walker and frame records for the formatter. Two
// empty functions are wrapped in method and class tables and gathered in one image, which the
// fixture registers before a test so that frames can point at method records. The project folder
// is state of the utility that outlives a call, so the fixture clears it after a test. Results
// come back as managed strings and are compared as UTF-8 text.
void TraceJump(int32_t, mrt::String*) {}
void TraceLog(mrt::Object*) {}
// The tests look these methods up but never call them. What counts is the parameter list taken
// from the function type, which the formatter prints as Jump(Int32, String).
const mrt::MethodDef kTracePlayerMethods[] = {mrt::StaticMethod<&TraceJump>("Jump")};
const mrt::MethodDef kTraceDebugMethods[] = {mrt::StaticMethod<&TraceLog>("Log")};
}
// The classes point at their image and the image lists the classes, so one side must be declared
// ahead. Without extern, a const at namespace scope would need its value here.
extern const mrt::ImageDef kFramesImage;
const mrt::ClassDef kTracePlayerClass = {.nameSpace = "Game",
                                    .name = "Player",
                                    .parent = &mrt::kObjectClass,
                                    .flags = mrt::kTypeAttrPublic,
                                    .elementType = mrt::kTypeClass,
                                    .instanceSize = sizeof(mrt::Object),
                                    .methods = kTracePlayerMethods,
                                    .methodCount = MRT_COUNT(kTracePlayerMethods),
                                    .image = &kFramesImage};
// The formatter can know this class by its namespace and name alone, since the object belongs to
// the test. Renaming it would bring the file location back into the log line.
const mrt::ClassDef kTraceDebugClass = {.nameSpace = "OrvexEngine",
                                   .name = "Debug",
                                   .parent = &mrt::kObjectClass,
                                   .flags = mrt::kTypeAttrPublic,
                                   .elementType = mrt::kTypeClass,
                                   .instanceSize = sizeof(mrt::Object),
                                   .methods = kTraceDebugMethods,
                                   .methodCount = MRT_COUNT(kTraceDebugMethods),
                                   .image = &kFramesImage};
const mrt::ClassDef* const kFramesClasses[] = {&kTracePlayerClass, &kTraceDebugClass};
// The last value is the length of kFramesClasses and has to change with it.
const mrt::ImageDef kFramesImage = {"StackTraceFrames.dll", kFramesClasses, 2};

namespace
{
using OrvexEngine::StackTraceUtility;
using binding_tests::Raised;

// Gives a null string a text of its own, so that a check for "" fails on null.
std::string TraceText(mrt::String* text)
{
    return text != nullptr ? mrt::StringToUtf8(text) : "<null>";
}

class StackTraceUtilityTest : public binding_tests::BindingsTest
{
protected:
    void SetUp() override
    {
        BindingsTest::SetUp();
        // Follows the base SetUp, which the fixture relies on for the runtime.
        mrt::RegisterImage(&kFramesImage);
    }
    void TearDown() override
    {
        // A folder left set would be cut from the paths of whichever test runs next.
        StackTraceUtility::SetProjectFolder(nullptr);
        BindingsTest::TearDown();
    }
    std::string Clean(const char* text, bool strip)
    {
        return TraceText(StackTraceUtility::PostprocessStacktrace(mrt::StringNew(text), strip));
    }
    // Builds an exception without throwing it. The class is looked up by name in the core library,
    // so the name must be one that exists there.
    mrt::ExceptionObject* Made(const char* nameSpace, const char* name, const char* message, const char* trace,
                               mrt::Object* inner = nullptr)
    {
        auto* e = static_cast<mrt::ExceptionObject*>(
            mrt::ExceptionNew(mrt::ClassFromName(&mrt::kCorlibImage, nameSpace, name), message));
        // No throw fills in the trace, so it is set by hand; a null trace stays null and differs
        // from an empty one.
        e->stackTrace = trace != nullptr ? mrt::StringNew(trace) : nullptr;
        e->innerException = inner;
        return e;
    }
};

TEST_F(StackTraceUtilityTest, PostprocessingCleansEachLine)
{
    struct Case
    {
        const char* folder;
        bool strip;
        const char* in;
        const char* out;
    };
    // Output lines end in a newline even where the input has none, as in the second row. For a run
    // of system lines, take Debug:Log, System.X:Y and Game.P:Jump with stripping on: the first is
    // dropped, the second stays as the last of its run but loses " (at b.cs:2)", and the third is
    // no system line and stays whole.
    const Case cases[] = {
        // A raw frame: "at " and the offset go, the location becomes " (at ...)".
        {"", false, "  at Game.Player.Jump () [0x00012] in /proj/Assets/Player.cs:42\n",
         "Game.Player.Jump () (at /proj/Assets/Player.cs:42)\n"},
        {"/proj/", false, "  at Game.Player.Jump () [0x00012] in /proj/Assets/Player.cs:42",
         "Game.Player.Jump () (at Assets/Player.cs:42)\n"},
        // The runtime's frames without a file; backslashes turn.
        {"", false, "  at Ns.C.M (Int32,String) [0x00000] in <filename unknown>:0\n", "Ns.C.M (Int32,String)\n"},
        {"", false, "at A.B () [0x1] in C:\\proj\\B.cs:3", "A.B () (at C:/proj/B.cs:3)\n"},
        // Blank, unmanaged and wrapper lines go; a bracketed line only when stripping.
        {"", false,
         "\n   \nin (unmanaged) x\n(wrapper managed-to-native) A:B()\nat <0x00000> <unknown method>\n[f line 3]",
         "[f line 3]\n"},
        {"", true, "Game.P:Jump()\n[f line 3]\n", "Game.P:Jump()\n"},
        // A run of system lines keeps its last, cut before " (at"; unstripped all stay.
        {"", true, "OrvexEngine.Debug:Log(Object) (at a.cs:1)\nSystem.X:Y() (at b.cs:2)\nGame.P:Jump() (at c.cs:3)\n",
         "System.X:Y()\nGame.P:Jump() (at c.cs:3)\n"},
        {"", false, "OrvexEngine.Debug:Log(Object) (at a.cs:1)\nGame.P:Jump() (at c.cs:3)",
         "OrvexEngine.Debug:Log(Object) (at a.cs:1)\nGame.P:Jump() (at c.cs:3)\n"},
        // The split's last line keeps its location.
        {"", true, "Game.P:Jump()\nOrvexEngine.Debug:Log(Object) (at a.cs:1)",
         "Game.P:Jump()\nOrvexEngine.Debug:Log(Object) (at a.cs:1)\n"},
        // The editor's render call ends the trace.
        {"", true, "Game.P:Jump()\nOrvexEditor.EditorGUIUtility:RenderGameViewCameras()\nGame.Q:R()\n",
         "Game.P:Jump()\n"},
        // Text beyond ASCII passes; a no-break space trims like a blank.
        {"", false, "\xC2\xA0 at Game.Caf\xC3\xA9 () [0x1] in Caf\xC3\xA9.cs:2\xC2\xA0",
         "Game.Caf\xC3\xA9 () (at Caf\xC3\xA9.cs:2)\n"},
        // An offset without its bracket stays.
        {"", false, "A.B () [0x12 in f.cs:1", "A.B () [0x12 in f.cs:1\n"},
    };
    for (const Case& c : cases)
    {
        // Set for each row, empty ones included, or the "/proj/" of the second row would carry
        // over to the rows after it.
        StackTraceUtility::SetProjectFolder(mrt::StringNew(c.folder));
        EXPECT_EQ(c.out, Clean(c.in, c.strip)) << c.in;
    }
    // Null input gives an empty string, not null, which TraceText would show as "<null>".
    EXPECT_EQ("", TraceText(StackTraceUtility::PostprocessStacktrace(nullptr, true)));
}

TEST_F(StackTraceUtilityTest, PostprocessingALongTraceIsLinear)
{
    // Many lines, each with a folder and offsets to cut: a quadratic pass
    // over the whole text per line would take minutes under the sanitizers.
    std::string trace;
    // The running number makes each line distinct, so the checks can tell the first line from the
    // last.
    for (int i = 0; i < 50000; ++i)
        trace += "  at Game.Player.Jump () [0x00012] in /proj/Assets/Player.cs:" + std::to_string(i) + "\n";
    StackTraceUtility::SetProjectFolder(mrt::StringNew("/proj/"));
    const std::string cleaned = Clean(trace.c_str(), true);
    // Position 0 means that nothing is left in front of the first frame.
    EXPECT_EQ(0u, cleaned.find("Game.Player.Jump () (at Assets/Player.cs:0)\n"));
    // The frames belong to Game and are not system lines, so stripping keeps them and their
    // locations down to the last.
    EXPECT_NE(std::string::npos, cleaned.find("(at Assets/Player.cs:49999)\n"));
}

TEST_F(StackTraceUtilityTest, AnExceptionChainGivesTheInnermostMessageAndEachRethrow)
{
    mrt::ExceptionObject* innermost =
        Made("System", "InvalidOperationException", "inner failed", "  at A.Inner () [0x0] in <filename unknown>:0");
    // The empty message matters: the rethrow line then shows the bare type name, without a colon.
    mrt::ExceptionObject* middle = Made("System", "FormatException", "", "  at A.Middle ()", innermost);
    mrt::ExceptionObject* outer =
        Made("System", "ArgumentException", "outer", "  at A.Outer () [0x0] in <filename unknown>:0", middle);
    mrt::String* message = nullptr;
    mrt::String* trace = nullptr;
    // Message and trace are filled in by reference. The call gets the outermost exception and
    // follows innerException from there.
    StackTraceUtility::ExtractStringFromExceptionInternal(outer, message, trace);
    EXPECT_EQ("InvalidOperationException: inner failed", TraceText(message));
    // The order is inside out: the innermost trace first, then for each outer exception a "Rethrow
    // as" line followed by its own trace.
    EXPECT_EQ("  at A.Inner () [0x0] in <filename unknown>:0\n"
              "Rethrow as FormatException\n"
              "  at A.Middle ()\n"
              "Rethrow as ArgumentException: outer\n"
              "  at A.Outer () [0x0] in <filename unknown>:0\n",
              TraceText(trace));
    // Blanks only: the bare type name; no trace of its own.
    mrt::ExceptionObject* blank = Made("System", "ArgumentException", "  \t", nullptr);
    // Message and trace are joined by a newline; the absent trace still adds its own line end,
    // hence two.
    EXPECT_EQ("ArgumentException\n\n", TraceText(StackTraceUtility::ExtractStringFromException(blank)));

    // Null and a wrong type raise the same exception class, so the full text is compared to tell
    // them apart.
    EXPECT_EQ("System.ArgumentException: ExtractStringFromExceptionInternal called with null exception",
              Raised([&] { StackTraceUtility::ExtractStringFromExceptionInternal(nullptr, message, trace); }));
    EXPECT_EQ("System.ArgumentException: ExtractStringFromExceptionInternal called with an exceptoin that was not "
              "of type System.Exception",
              Raised([&] {
                  // A managed string is a valid object but no exception, so the type check at run
                  // time has to refuse it. The cast merely satisfies the C++ signature.
                  StackTraceUtility::ExtractStringFromExceptionInternal(
                      reinterpret_cast<mrt::Object*>(mrt::StringNew("x")), message, trace);
              }));
}

TEST_F(StackTraceUtilityTest, FramesAreFormattedWithTheirFilesExceptTheEngineLog)
{
    // The third argument is the parameter count: two for Jump, one for Log.
    const mrt::MethodDef* jump = mrt::ClassFindMethod(&kTracePlayerClass, "Jump", 2, 0);
    const mrt::MethodDef* log = mrt::ClassFindMethod(&kTraceDebugClass, "Log", 1, 0);
    ASSERT_NE(nullptr, jump);
    ASSERT_NE(nullptr, log);
    StackTraceUtility::SetProjectFolder(mrt::StringNew("/proj/"));
    // Four frames give three lines. The frame without a method vanishes although it has a file,
    // Log loses its location although it has one, and the last Jump has none to show.
    const std::vector<mrt::StackFrameInfo> frames = {
        {jump, "/proj/Assets/Player.cs", 42}, {nullptr, "x.cs", 1}, {log, "/proj/Debug.cs", 9}, {jump, nullptr, 0}};
    EXPECT_EQ("Game.Player:Jump(Int32, String) (at Assets/Player.cs:42)\n"
              "OrvexEngine.Debug:Log(Object)\n"
              "Game.Player:Jump(Int32, String)\n",
              TraceText(StackTraceUtility::ExtractFormattedStackTrace(frames)));
}

TEST_F(StackTraceUtilityTest, OnlyATextCanNameASystemFrame)
{
    auto text = [](const char* t) { return reinterpret_cast<mrt::Object*>(mrt::StringNew(t)); };
    EXPECT_TRUE(StackTraceUtility::IsSystemStacktraceType(text("System.X:Y()")));
    EXPECT_TRUE(StackTraceUtility::IsSystemStacktraceType(text("OrvexEngine.SetupCoroutine:InvokeMember()")));
    EXPECT_FALSE(StackTraceUtility::IsSystemStacktraceType(text("Game.X:Y()")));
    const int32_t seven = 7;
    // A boxed integer is a valid object that is no string, so the cast inside fails.
    mrt::Object* boxed = mrt::Box(&mrt::kInt32Class, &seven);
    EXPECT_NE(std::string::npos, Raised([&] { StackTraceUtility::IsSystemStacktraceType(boxed); })
                                     .find("System.InvalidCastException"));
    // Null passes a managed cast to any reference type, so the failure is a null reference and not
    // an invalid cast.
    EXPECT_NE(std::string::npos,
              Raised([&] { StackTraceUtility::IsSystemStacktraceType(nullptr); }).find("NullReferenceException"));
}
}
