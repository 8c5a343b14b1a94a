// Which fields of a script class are serialized, the depth limit and its one
// error, which classes nest, and the per-class cache of command lists.
#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/ScriptSerialization/ScriptFieldBuilding.h"
#include "Runtime/ScriptSerialization/ScriptFieldCommands.h"
#include "tests/Runtime/ScriptSerialization/ScriptFieldTestFixture.h"
#include "tests/support/LogCapture.h"

namespace script_field_tests
{
namespace
{
// Gives made-up script classes a set of fields and compares the command lists built for them with
// what is expected. Lists come either fresh from BuildScriptFieldCommands or through
// GetScriptSerializationCache, which fills a class's script cache with five lists on the first
// request. Names turns a list into dotted paths, so the nesting carried by the command counts can
// be compared as plain strings. Errors are logged while a list is being built, so a LogCapture has
// to exist before that call. The last test exercises the list container without any script class.
constexpr auto Type = &TypeOf;

// Looked up by name in the engine image. The test scripts derive from it directly or through a
// base, so a field of a script's own class counts as an engine object.
ScriptingClassPtr MonoBehaviourClass()
{
    return ScriptingClassFromName(&OrvexEngine::kImage, "OrvexEngine", "MonoBehaviour");
}

// The field names of a list, nested commands as "outer.inner".
std::vector<std::string> Names(const ScriptFieldCommandList& list)
{
    // Each entry of the open stack is a nesting command's name with the number of commands still
    // to come below it. That number covers all deeper levels, not just direct children.
    std::vector<std::string> names;
    std::vector<std::pair<std::string, uint32_t>> open;
    for (const ScriptFieldCommand& command : list)
    {
        // Done before the command is looked at, and in a loop, because several levels can run out
        // at the same command. An inner range lies within its outer one, so the levels that have
        // run out are at the back.
        while (!open.empty() && open.back().second == 0)
            open.pop_back();
        std::string prefix;
        for (auto& level : open)
        {
            prefix += level.first + ".";
            // Every open level is charged for this command, since an outer count includes what its
            // inner classes hold. For "outer" with count 2 holding "inner" with count 1, the
            // innermost command takes both down to 0.
            --level.second;
        }
        // Callback commands have no name. They are skipped after the countdown because they are
        // part of the counts; skipping them earlier would leave a level open too long and prefix
        // fields that come after it.
        if (command.info.name == nullptr)
            continue;
        names.push_back(prefix + command.info.name);
        // A count of 0 opens no level, so a nesting command with nothing below it yields just its
        // own name.
        if (command.count != 0)
            open.emplace_back(command.info.name, command.count);
    }
    return names;
}

// Walks the class afresh without a script cache, so the outcome does not depend on lists that
// another test has built.
std::vector<std::string> BuiltNames(ScriptingClassPtr klass, uint16_t modeKey = kScriptModeTypeTree)
{
    ScriptFieldCommandList list;
    BuildScriptFieldCommands(klass, modeKey, list);
    return Names(list);
}
}

TEST_F(ScriptFieldTest, FieldsAreChosenByTheirAttributesNamesAndTypes)
{
    const ScriptFieldEngineClasses& e = classes->engine;
    ScriptingClassPtr delegate = AddTestClass(kScriptFields, "", "Handler", &mrt::kMulticastDelegateClass);
    ScriptingClassPtr selfHolder = AddTestClass(kScriptFields, "", "SelfHolder", &mrt::kObjectClass, 0,
                                                mrt::kTypeAttrSerializable);
    // A plain class holding itself directly: this field is dropped from the list while "x" beside
    // it stays, which is why "holder.x" is the sole entry below "holder".
    AddTestField(selfHolder, "next", Type(selfHolder));
    AddTestField(selfHolder, "x", Type(&mrt::kInt32Class));
    ScriptingClassPtr script = AddTestClass(kScriptFields, "", "Choices", MonoBehaviourClass());
    AddTestField(script, "staticField", Type(&mrt::kInt32Class), mrt::kFieldAttrPublic | mrt::kFieldAttrStatic);
    AddTestField(script, "readOnly", Type(&mrt::kInt32Class), mrt::kFieldAttrPublic | mrt::kFieldAttrInitOnly);
    AddTestField(script, "notSerialized", Type(&mrt::kInt32Class),
                 mrt::kFieldAttrPublic | mrt::kFieldAttrNotSerialized);
    AddTestField(script, "constant", Type(&mrt::kInt32Class), mrt::kFieldAttrPublic | mrt::kFieldAttrStatic | 0x40);
    AddTestField(script, "hidden", Type(&mrt::kInt32Class), mrt::kFieldAttrPrivate);
    // Same type and access as "hidden" above; the attribute alone makes the difference between
    // being serialized and being left out.
    AddTestField(script, "shown", Type(&mrt::kInt32Class), mrt::kFieldAttrPrivate, {e.serializeField});
    AddTestField(script, "open", Type(&mrt::kInt32Class));
    AddTestField(script, "family", Type(&mrt::kInt32Class), mrt::kFieldAttrFamily);
    // A public int that passes the access and type rules, yet is left out of the expected list:
    // its name is what rules it out.
    AddTestField(script, "a.b", Type(&mrt::kInt32Class));
    AddTestField(script, "handler", Type(delegate));
    // An engine object of its own class is a reference; a nested class of
    // its own is not serialized at all.
    AddTestField(script, "self", Type(script));
    AddTestField(script, "holder", Type(selfHolder));

    EXPECT_EQ((std::vector<std::string>{"shown", "open", "self", "holder", "holder.x"}), BuiltNames(script));
}

TEST_F(ScriptFieldTest, SerializePrivateVariablesHoldsForItsOwnLevelOnly)
{
    ScriptingClassPtr base = AddTestClass(kScriptFields, "", "PrivateBase", MonoBehaviourClass());
    AddTestField(base, "basePrivate", Type(&mrt::kInt32Class), mrt::kFieldAttrPrivate);
    AddTestField(base, "basePublic", Type(&mrt::kInt32Class));
    ScriptingClassPtr derived = AddTestClass(kScriptFields, "", "PrivateDerived", base);
    AddTestField(derived, "ownPrivate", Type(&mrt::kInt32Class), mrt::kFieldAttrPrivate);
    // The attribute sits on the derived class, so "ownPrivate" is taken while "basePrivate", one
    // level up, remains hidden. Applying it to the whole chain would add "basePrivate" to the
    // front of the list.
    SetTestClassAttributes(derived, {classes->engine.serializePrivateVariables});

    // Base fields first, then the class's own.
    EXPECT_EQ((std::vector<std::string>{"basePublic", "ownPrivate"}), BuiltNames(derived));
}

TEST_F(ScriptFieldTest, OnlySerializableConcreteClassesOfListedAssembliesNest)
{
    ScriptingClassPtr abstractClass = AddTestClass(kScriptFields, "", "AbstractNested", &mrt::kObjectClass, 0,
                                                   mrt::kTypeAttrSerializable | mrt::kTypeAttrAbstract);
    ScriptingClassPtr plain = AddTestClass(kScriptFields, "", "PlainNested", &mrt::kObjectClass);
    // Serializable and concrete like the classes that pass; it differs by the assembly it lives
    // in, so a failure here points at the assembly check.
    ScriptingClassPtr unlisted = AddTestClass("Unlisted.dll", "", "UnlistedNested", &mrt::kObjectClass, 0,
                                              mrt::kTypeAttrSerializable);
    ScriptingClassPtr script = AddTestClass(kScriptFields, "", "Nesting", MonoBehaviourClass());
    // Each field is named after its class, so the names in the built list tell directly which of
    // the five classes was accepted.
    for (ScriptingClassPtr klass : {abstractClass, plain, unlisted, classes->nested, &mrt::kArrayListClass})
        AddTestField(script, ScriptingClassGetName(klass), Type(klass));
    EXPECT_FALSE(IsSerializableNestedClass(abstractClass));
    EXPECT_FALSE(IsSerializableNestedClass(plain));
    EXPECT_FALSE(IsSerializableNestedClass(unlisted));
    EXPECT_FALSE(IsSerializableNestedClass(classes->engine.callbackReceiver));
    EXPECT_TRUE(IsSerializableNestedClass(classes->nested));
    EXPECT_TRUE(IsSerializableNestedClass(classes->nestedStruct));
    EXPECT_EQ((std::vector<std::string>{"Nested", "Nested.a", "Nested.text", "Nested.target"}), BuiltNames(script));

    // Arrays and instances of the generic list count as sequences. The non-generic ArrayList does
    // not, and it is refused as a nested class too, so a field of that type produces no command.
    EXPECT_TRUE(IsArrayOrListField(mrt::ArrayClassOf(&mrt::kInt32Class)));
    EXPECT_TRUE(IsArrayOrListField(mrt::GenericInstanceOf(&mrt::kListClass, classes->nested)));
    EXPECT_FALSE(IsArrayOrListField(&mrt::kArrayListClass));
    EXPECT_FALSE(IsArrayOrListField(classes->nested));
}

// A chain of classes each holding the next, ten deep: the class fields at
// depths 0 to 7 are kept, the one at depth 8 is dropped with one error naming
// the class at that level for the whole cache build; the int and struct
// fields at depth 8 stay.
TEST_F(ScriptFieldTest, NestingStopsAtDepthEightWithOneErrorPerBuild)
{
    std::vector<ScriptingClassPtr> chain;
    // All ten classes are made before any gets its fields, because each "next" field needs the
    // class after it to exist already.
    for (int i = 0; i < 10; ++i)
        chain.push_back(AddTestClass(kScriptFields, "Deep", ("Chain" + std::to_string(i)).c_str(), &mrt::kObjectClass,
                                     0, mrt::kTypeAttrSerializable));
    for (int i = 0; i < 10; ++i)
    {
        AddTestField(chain[i], "value", Type(&mrt::kInt32Class));
        AddTestField(chain[i], "point", Type(classes->nestedStruct));
        // The last class has no "next", so the chain is finite. The limit is met at Chain7, before
        // that end is reached, so the error comes from the depth and not from a real cycle.
        if (i + 1 < 10)
            AddTestField(chain[i], "next", Type(chain[i + 1]));
    }
    ScriptingClassPtr script = AddTestClass(kScriptFields, "", "ChainScript", MonoBehaviourClass());
    AddTestField(script, "chain", Type(chain[0]));

    LogCapture log;
    ScopedFieldCache cache(script);
    bool reported = false;
    const ScriptFieldCommandList* list = GetScriptSerializationCache(cache.Get(), kScriptModeTypeTree, reported);
    ASSERT_NE(nullptr, list);
    const std::vector<std::string> names = Names(*list);
    std::string deepest = "chain";
    // "chain" is the depth 0 field and holds Chain0; seven steps of ".next" lead to the depth 7
    // field, which holds Chain7. Its own "next" would be at depth 8 and is the first one missing.
    for (int i = 1; i < 8; ++i)
        deepest += ".next";
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), deepest + ".value"));
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), deepest + ".point.a"));
    EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), deepest + ".next"));
    const auto errors = log.LogEntriesContaining("Serialization depth limit exceeded");
    // One error although the request builds five lists that each meet the limit. The assertion
    // stops the test here if there is no entry, as the next check reads the first one.
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ("Serialization depth limit exceeded at 'Deep::Chain7'. There may be an object composition cycle in one "
              "or more of your serialized classes.",
              errors[0].message);
    // Tests the error bit alone, so that other mode bits on the entry do not matter.
    EXPECT_EQ(kLogModeError, errors[0].mode & kLogModeError);

    // Lists built for one call report again.
    log.Clear();
    ScriptFieldCommandList once;
    BuildScriptFieldCommands(script, kScriptModeSwappedStreamRead, once);
    EXPECT_EQ(1u, log.LogEntriesContaining("Serialization depth limit exceeded").size());
}

// Neither class holds itself directly, so the rule that drops a field of its own class does not
// apply and the depth limit is what ends the walk.
TEST_F(ScriptFieldTest, MutuallyNestingClassesAlternateUntilTheLimit)
{
    ScriptingClassPtr a = AddTestClass(kScriptFields, "", "Ping", &mrt::kObjectClass, 0, mrt::kTypeAttrSerializable);
    ScriptingClassPtr b = AddTestClass(kScriptFields, "", "Pong", &mrt::kObjectClass, 0, mrt::kTypeAttrSerializable);
    AddTestField(a, "other", Type(b));
    AddTestField(b, "other", Type(a));
    ScriptingClassPtr script = AddTestClass(kScriptFields, "", "PingPong", MonoBehaviourClass());
    AddTestField(script, "start", Type(a));

    LogCapture log;
    ScopedFieldCache cache(script);
    bool reported = false;
    const ScriptFieldCommandList* list = GetScriptSerializationCache(cache.Get(), kScriptModeStreamRead, reported);
    ASSERT_NE(nullptr, list);
    // One command for each depth from 0 to 7: "start" and seven times "other". The innermost one
    // is kept even though nothing could be added below it.
    EXPECT_EQ(8u, list->size());
    ASSERT_EQ(1u, log.LogEntriesContaining("Serialization depth limit exceeded").size());
    // Even depths hold Ping and odd ones Pong, so the class at depth 7, whose field is dropped, is
    // Pong. A class without a namespace is named bare, with no "::" in front.
    EXPECT_TRUE(log.Contains("exceeded at 'Pong'"));
}

// Unlike the depth error, which is logged once for a whole cache build, this one is repeated by
// each of the five lists. Moving the report out of the per-list walk would change the counts
// checked below.
TEST_F(ScriptFieldTest, UnsupportedEnumsAreReportedForEveryListBuilt)
{
    ScriptingClassPtr script = AddTestClass(kScriptFields, "", "LongEnums", MonoBehaviourClass());
    AddTestField(script, "kind", Type(classes->enumLong));
    // An array of the enum is refused like the enum itself, and the message names the element's
    // enum type, not an array type.
    AddTestField(script, "kinds", mrt::TypeRef{classes->enumLong, mrt::kTypeModSzArray});
    AddTestField(script, "fine", Type(classes->enumByte));

    LogCapture log;
    ScopedFieldCache cache(script);
    bool reported = false;
    const ScriptFieldCommandList* list = GetScriptSerializationCache(cache.Get(), kScriptModeStreamWrite, reported);
    ASSERT_NE(nullptr, list);
    // The refused fields leave no command behind, while the byte enum after them is still taken:
    // an unsupported field does not end the walk.
    EXPECT_EQ((std::vector<std::string>{"fine"}), Names(*list));
    // Five lists for each of the two fields.
    EXPECT_EQ(10u, log.CountContaining("Unsupported enum type"));
    EXPECT_EQ(5u, log.CountContaining("Unsupported enum type 'Fields.LongEnum' used for field 'kinds' in class "
                                      "'LongEnums'"));
}

TEST_F(ScriptFieldTest, TheCacheKeepsFiveListsBuiltOnce)
{
    ScopedFieldCache cache(classes->allKinds);
    bool reported = false;
    // A request for a single mode is enough to build all five lists, as the record's count shows
    // right after it.
    const ScriptFieldCommandList* read = GetScriptSerializationCache(cache.Get(), kScriptModeStreamRead, reported);
    ASSERT_NE(nullptr, read);
    const auto* record = static_cast<const ScriptSerializationCache*>(cache.Get()->serializationData.load());
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(5, record->count);
    // The mode keys in the order in which the record stores them. A change to that order or to the
    // set of cached modes has to be made here as well.
    const uint16_t order[] = {1, 3, 6, 263, 5};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(order[i], record->entries[i].modeKey);
        // Addresses are compared, not contents: a lookup and a repeated request must both hand out
        // the list inside the record, which shows that nothing was rebuilt or copied.
        EXPECT_EQ(&record->entries[i].commands, FindScriptFieldCommands(record, order[i]));
        EXPECT_EQ(&record->entries[i].commands, GetScriptSerializationCache(cache.Get(), order[i], reported));
    }
    // The byte-swapped read is not among the five cached modes, so asking for it gives null
    // instead of building a list on demand. A missing script cache gives null as well.
    EXPECT_EQ(nullptr, GetScriptSerializationCache(cache.Get(), kScriptModeSwappedStreamRead, reported));
    EXPECT_EQ(nullptr, GetScriptSerializationCache(nullptr, kScriptModeStreamRead, reported));
    // The reference list keeps only what can hold references.
    const std::vector<std::string> references = Names(*FindScriptFieldCommands(record, kScriptModePPtrVisit));
    // Numbers and strings are gone, even inside a class that is kept: "nested" remains for the
    // sake of "nested.target", while "a" and "text" are dropped. The counts of nesting commands
    // must therefore match the filtered list, or the dotted names would come out wrong.
    EXPECT_EQ((std::vector<std::string>{"style", "target", "nested", "nested.target", "styleArray", "targetArray",
                                        "nestedArray", "nestedArray.target", "targetList", "nestedList",
                                        "nestedList.target"}),
              references);
}

// The byte-swapped read's list for one call, made from the cached native
// list, is the list a fresh walk gives; a class whose build reports is
// walked afresh so that it reports again.
TEST_F(ScriptFieldTest, TheByteSwappedListReplaysTheNativeList)
{
    ScriptingClassPtr replaying = AddTestClass(kScriptFields, "", "Replaying", MonoBehaviourClass());
    AddTestField(replaying, "number", Type(&mrt::kInt32Class));
    AddTestField(replaying, "ratio", Type(&mrt::kSingleClass));
    AddTestField(replaying, "text", Type(&mrt::kStringClass));
    AddTestField(replaying, "position", Type(classes->engine.vector3));
    AddTestField(replaying, "style", Type(classes->engine.guiStyle));
    AddTestField(replaying, "target", Type(classes->gameObject));
    AddTestField(replaying, "values", mrt::TypeRef{&mrt::kInt32Class, mrt::kTypeModSzArray});
    AddTestField(replaying, "nested", Type(classes->nested));
    AddTestField(replaying, "point", Type(classes->nestedStruct));
    AddTestField(replaying, "nestedArray", mrt::TypeRef{classes->nested, mrt::kTypeModSzArray});
    AddTestField(replaying, "heard", Type(classes->callbackNested));
    ScopedFieldCache cache(replaying);
    bool reported = false;
    const ScriptFieldCommandList* native = GetScriptSerializationCache(cache.Get(), kScriptModeStreamRead, reported);
    ASSERT_NE(nullptr, native);
    ScriptFieldCommandList replayed;
    // Takes the mode the source list was built for as well as the wanted one.
    ASSERT_TRUE(ReplayScriptFieldCommands(*native, kScriptModeStreamRead, kScriptModeSwappedStreamRead, replayed));
    ScriptFieldCommandList walked;
    BuildScriptFieldCommands(replaying, kScriptModeSwappedStreamRead, walked);
    // The class has eleven fields of its own, so a longer list proves that nested commands are
    // part of the comparison.
    EXPECT_LT(11u, walked.size());
    ASSERT_EQ(walked.size(), replayed.size());
    EXPECT_EQ(walked.holdsReferences, replayed.holdsReferences);
    for (uint32_t i = 0; i < walked.size(); ++i)
    {
        const ScriptFieldCommand& a = walked.At(i);
        const ScriptFieldCommand& b = replayed.At(i);
        // Names the field in a failure message; callback commands carry no name, and a null must
        // not be passed on as text.
        SCOPED_TRACE(a.info.name != nullptr ? a.info.name : "(callback)");
        EXPECT_EQ(a.execute, b.execute);
        EXPECT_EQ(a.elementRoutine, b.elementRoutine);
        EXPECT_EQ(a.info.field, b.info.field);
        EXPECT_EQ(a.info.offset, b.info.offset);
        EXPECT_EQ(a.klass, b.klass);
        EXPECT_EQ(a.metaFlags, b.metaFlags);
        EXPECT_EQ(a.valueKind, b.valueKind);
        EXPECT_EQ(a.isList, b.isList);
        EXPECT_EQ(a.wordRun, b.wordRun);
        EXPECT_EQ(a.count, b.count);
        EXPECT_EQ(a.elementMinimumSize, b.elementMinimumSize);
        EXPECT_EQ(a.method, b.method);
    }

    ScriptingClassPtr script = AddTestClass(kScriptFields, "", "ReportingEnums", MonoBehaviourClass());
    AddTestField(script, "kind", Type(classes->enumLong));
    ScopedFieldCache reporting(script);
    LogCapture log;
    // The long enum field leaves no command in this list, so a replay working from the list alone
    // could not log the error again. That is why the replay below has to refuse.
    const ScriptFieldCommandList* reportingList =
        GetScriptSerializationCache(reporting.Get(), kScriptModeStreamRead, reported);
    ASSERT_NE(nullptr, reportingList);
    ScriptFieldCommandList none;
    // A refusal returns false and leaves the output list empty, so the caller can fill the same
    // list by a fresh walk.
    EXPECT_FALSE(ReplayScriptFieldCommands(*reportingList, kScriptModeStreamRead, kScriptModeSwappedStreamRead, none));
    EXPECT_TRUE(none.empty());
}

// 4-byte number fields side by side make runs a reader may copy at once;
// anything else, or a gap in the holder, ends a run.
TEST_F(ScriptFieldTest, FourByteNumbersSideBySideMakeRuns)
{
    ScriptingClassPtr script = AddTestClass(kScriptFields, "", "Runs", MonoBehaviourClass());
    AddTestField(script, "a", Type(&mrt::kInt32Class));
    AddTestField(script, "b", Type(&mrt::kUInt32Class));
    AddTestField(script, "c", Type(&mrt::kSingleClass));
    AddTestField(script, "s", Type(&mrt::kStringClass));
    AddTestField(script, "d", Type(&mrt::kInt32Class));
    AddTestField(script, "e", Type(&mrt::kInt64Class));
    AddTestField(script, "f", Type(&mrt::kSingleClass));
    ScriptFieldCommandList list;
    BuildScriptFieldCommands(script, kScriptModeStreamRead, list);
    std::vector<int> runs;
    for (const ScriptFieldCommand& command : list)
        runs.push_back(command.wordRun);
    // A command's value is the number of fields left in its run, itself included: "a", "b" and "c"
    // give 3, 2, 1. The string and the 8-byte integer give 0 and split the rest, so "d" and "f"
    // are runs of one.
    EXPECT_EQ((std::vector<int>{3, 2, 1, 0, 1, 0, 1}), runs);
}

TEST_F(ScriptFieldTest, TheCacheGoesWithItsScriptCache)
{
    // Created by hand instead of through ScopedFieldCache, because the release itself is what this
    // test is about.
    MonoScriptCache* scriptCache = CreateScriptCache(classes->allKinds, nullptr);
    bool reported = false;
    ASSERT_NE(nullptr, GetScriptSerializationCache(scriptCache, kScriptModeStreamRead, reported));
    EXPECT_NE(nullptr, scriptCache->serializationData.load());
    // The leak check of the sanitizer build sees a record that is not freed.
    ReleaseScriptCache(scriptCache);
}

TEST(ScriptFieldCommandListTest, GrowsByDoublingAndCopiesBorrowedStorage)
{
    ScriptFieldCommandList list;
    std::vector<uint32_t> capacities;
    for (int i = 0; i < 5; ++i)
    {
        list.Append().count = static_cast<uint32_t>(i);
        capacities.push_back(list.capacity());
    }
    // The first append makes room for one, and the capacity doubles whenever the list is full: the
    // fourth append still fits into 4, the fifth needs 8.
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 4, 4, 8}), capacities);

    ScriptFieldCommand borrowed[2] = {};
    borrowed[0].count = 7;
    borrowed[1].count = 8;
    // Size and capacity are both 2, so the borrowed storage is already full and the next append
    // cannot stay in it.
    ScriptFieldCommandList onLoan(borrowed, 2, 2);
    EXPECT_TRUE(onLoan.IsBorrowed());
    // The append moves the list into storage of its own, taking the two borrowed commands along in
    // front of the new one.
    onLoan.Append().count = 9;
    EXPECT_FALSE(onLoan.IsBorrowed());
    ASSERT_EQ(3u, onLoan.size());
    EXPECT_EQ(7u, onLoan.begin()[0].count);
    EXPECT_EQ(9u, onLoan.begin()[2].count);
    EXPECT_NE(borrowed, onLoan.begin());
    // The lender's array still holds its value: growing copies the commands and leaves the
    // borrowed storage as it was.
    EXPECT_EQ(8u, borrowed[1].count);
}
}
