/*
 * Checks that object fields survive a direct copy and a trip through a byte buffer, and that
 * reference walks find the right objects. PerObjectLayout varies the number of fields it
 * transfers, while ChainLink holds a single reference to follow; Make registers either class on
 * first use. The tests produce objects, run the function under test, compare fields, IDs or log
 * messages, and destroy the objects at the end.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "Runtime/BaseClasses/InstanceIDMap.h"
#include "Runtime/Serialize/SerializeUtility.h"
#include "Runtime/Serialize/TransferFunctions.h"
#include "tests/support/AllFieldKinds.h"
#include "tests/support/LogCapture.h"

namespace serialize_utility_tests
{
using orvex::test::AllFieldKindsObject;

// An object whose layout depends on the object itself, as a script
// component's depends on its script.
class PerObjectLayout : public EditorExtension
{
    REGISTER_DERIVED_CLASS(PerObjectLayout, EditorExtension, 298)
    DECLARE_OBJECT_SERIALIZE()
public:
    PerObjectLayout(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
    // Two instances can transfer different numbers of fields, so one layout kept for the whole
    // class would not describe them.
    bool HasPerObjectTypeTree() const override { return true; }
    // Keeps the mode so that a test can tell whether the hook ran; -1 in the field means it has
    // not.
    void OnAfterLoad(int mode) override { m_LastAfterLoad = mode; }

    // Not transferred itself, so a copy leaves the target's count alone and a test must set both
    // sides alike beforehand.
    int32_t m_FieldCount = 1;
    int32_t m_Values[3] = {0, 0, 0};
    int m_LastAfterLoad = -1;
};

template<class TransferFunction>
void PerObjectLayout::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    static const char* const kNames[3] = {"a", "b", "c"};
    for (int32_t i = 0; i < m_FieldCount && i < 3; ++i)
        transfer.Transfer(m_Values[i], kNames[i]);
}

IMPLEMENT_REGISTER_CLASS(PerObjectLayout, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(PerObjectLayout)

template<class T>
T* Make()
{
    // Registration happens once per class, and the classes are initialized before the first object
    // is produced.
    if (FindClassInfo(T::kClassID) == nullptr)
    {
        RegisterClass(T::kClassID, &T::InitializeClass, nullptr, nullptr, nullptr);
        InitializeAllClasses();
    }
    return static_cast<T*>(Object::Produce(T::kClassID, 0, kMemBaseObject, kCreateDefault));
}

AllFieldKindsObject* MakeAllFields()
{
    orvex::test::RegisterAllFieldKindsObjectClass();
    return static_cast<AllFieldKindsObject*>(Object::Produce(AllFieldKindsObject::kClassID, 0, kMemBaseObject,
                                                             kCreateDefault));
}

TEST(CopySerialized, CopiesTheStateAndWakesTheCopy)
{
    AllFieldKindsObject* source = MakeAllFields();
    source->m_Fields.Fill();
    AllFieldKindsObject* copy = MakeAllFields();
    orvex::test::LogCapture log;
    CopySerialized(*source, *copy);
    EXPECT_TRUE(copy->m_Fields == source->m_Fields);
    EXPECT_EQ(0u, log.Count());

    PerObjectLayout* a = Make<PerObjectLayout>();
    PerObjectLayout* b = Make<PerObjectLayout>();
    // With equal counts both layouts are two integers, so the copy goes ahead.
    a->m_FieldCount = b->m_FieldCount = 2;
    a->m_Values[0] = 5;
    a->m_Values[1] = 6;
    CopySerialized(*a, *b);
    EXPECT_EQ(6, b->m_Values[1]);
    EXPECT_EQ(4, b->m_LastAfterLoad);

    // The casts give the braced list a single element type, without which the loop could not
    // deduce it.
    for (Object* object : {static_cast<Object*>(source), static_cast<Object*>(copy), static_cast<Object*>(a),
                           static_cast<Object*>(b)})
        DestroySingleObject(object);
}

TEST(CopySerialized, MismatchedClassesOrLayoutsAreRefused)
{
    AllFieldKindsObject* source = MakeAllFields();
    source->m_Fields.Fill();
    PerObjectLayout* other = Make<PerObjectLayout>();
    PerObjectLayout* wider = Make<PerObjectLayout>();
    wider->m_FieldCount = 3;
    other->m_Values[0] = 9;
    orvex::test::LogCapture log;
    // The first pair differs in class, the second only in field count, one against three. Each
    // call logs the message once, hence the 2 below.
    CopySerialized(*source, *other);
    CopySerialized(*other, *wider);
    EXPECT_EQ(2u, log.CountContaining("Source and Destination Types do not match"));
    // A 9 here would mean that data was moved before the layouts were compared.
    EXPECT_EQ(0, wider->m_Values[0]);
    EXPECT_EQ(-1, wider->m_LastAfterLoad);
    EXPECT_EQ(-1, other->m_LastAfterLoad);
    for (Object* object : {static_cast<Object*>(source), static_cast<Object*>(other), static_cast<Object*>(wider)})
        DestroySingleObject(object);
}

TEST(CollectDependencies, FollowsStrongReferencesThroughCycles)
{
    AllFieldKindsObject* a = MakeAllFields();
    AllFieldKindsObject* b = MakeAllFields();
    AllFieldKindsObject* weak = MakeAllFields();
    a->m_Fields.m_Reference = PPtr<Object>(b->GetInstanceID());
    // Closes the cycle a, b, a: the walk has to stop at an ID it has already collected.
    b->m_Fields.m_Reference = PPtr<Object>(a->GetInstanceID());
    // Listed without the strong flag: not followed.
    a->m_Fields.m_References = {PPtr<Object>(weak->GetInstanceID()), PPtr<Object>(-999999)};
    std::set<InstanceID> ids;
    CollectDependencies(a, ids);
    EXPECT_EQ((std::set<InstanceID>{a->GetInstanceID(), b->GetInstanceID()}), ids);

    // A reference to an object that does not exist is skipped.
    weak->m_Fields.m_Reference = PPtr<Object>(-999999);
    std::set<InstanceID> alone;
    CollectDependencies(weak, alone);
    EXPECT_EQ(std::set<InstanceID>{weak->GetInstanceID()}, alone);
    for (Object* object : {a, b, weak})
        DestroySingleObject(object);
}

// One strong reference to the next link of a chain.
class ChainLink : public EditorExtension
{
    REGISTER_DERIVED_CLASS(ChainLink, EditorExtension, 296)
    DECLARE_OBJECT_SERIALIZE()
public:
    ChainLink(MemLabelId label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
    PPtr<Object> m_Next;
};

template<class TransferFunction>
void ChainLink::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The strong flag is what makes CollectDependencies follow this field.
    transfer.Transfer(m_Next, "m_Next", kStrongPPtrMask);
}

IMPLEMENT_REGISTER_CLASS(ChainLink, nullptr, nullptr, nullptr)
IMPLEMENT_OBJECT_SERIALIZE(ChainLink)

// A reference chain longer than any stack could follow by recursion.
TEST(CollectDependencies, FollowsAChainOfAnyLength)
{
    const int length = 300000;
    std::vector<ChainLink*> chain;
    chain.reserve(length);
    for (int i = 0; i < length; ++i)
    {
        chain.push_back(Make<ChainLink>());
        if (i > 0)
            chain[static_cast<size_t>(i - 1)]->m_Next = PPtr<Object>(chain.back()->GetInstanceID());
    }
    // The last link points back to the first, so the walk must also end on a ring of 300000 links.
    chain.back()->m_Next = PPtr<Object>(chain.front()->GetInstanceID());
    std::set<InstanceID> ids;
    CollectDependencies(chain.front(), ids);
    EXPECT_EQ(static_cast<size_t>(length), ids.size());
    for (ChainLink* link : chain)
        DestroySingleObject(link);
}

TEST(WriteObjectToVector, ReadingBeyondTheBufferIsReported)
{
    PerObjectLayout* wide = Make<PerObjectLayout>();
    wide->m_FieldCount = 3;
    PerObjectLayout* narrow = Make<PerObjectLayout>();
    dynamic_array<uint8_t> buffer;
    WriteObjectToVector(*narrow, buffer);
    // One int32_t field makes 4 bytes; the base class adds none.
    EXPECT_EQ(4u, buffer.size());
    orvex::test::LogCapture log;
    // Three fields need 12 bytes and the buffer holds 4, so the second value already lies beyond
    // its end.
    ReadObjectFromVector(*wide, buffer);
    EXPECT_TRUE(log.Contains("Error while reading serialized data."));
    log.Clear();
    // The same 4 bytes fit the one-field object. The log was cleared so that the earlier error
    // does not count.
    ReadObjectFromVector(*narrow, buffer);
    EXPECT_EQ(0u, log.Count());
    DestroySingleObject(wide);
    DestroySingleObject(narrow);
}
}
