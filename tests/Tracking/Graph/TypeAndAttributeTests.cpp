// Type ids and interfaces; attributes, their printable forms and the pool.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "Tracking/Graph/Attribute.h"
#include "Tracking/Graph/BaseDataSet.h"
#include "Tracking/Graph/BaseNode.h"
#include "Tracking/Graph/SourceNode.h"
#include "tests/support/KitGraphFixtures.h"

namespace VRIX
{
namespace
{
using orvex::test::CountingNode;

// ---- types and interfaces ---------------------------------------------------------

// A class whose name is the same text as a real one, at another address.
class Impostor : public Object
{
public:
    static TypeId typeId()
    {
        static const char name[] = "SourceNode";
        return name;
    }
    TypeId typeName() const override { return typeId(); }
    bool matchesType(TypeId id) const override { return id == typeId() || Object::matchesType(id); }
};

TEST(KitType, IdsCompareByAddressAlongTheBaseChain)
{
    ASSERT_STREQ(Impostor::typeId(), SourceNode::typeId());
    SmartPtr<SourceNode> source(new SourceNode());
    Impostor impostor;
    EXPECT_FALSE(source->matchesType(Impostor::typeId()));
    EXPECT_FALSE(impostor.matchesType(SourceNode::typeId()));

    EXPECT_TRUE(source->matchesType(SourceNode::typeId()));
    EXPECT_TRUE(source->matchesType(BaseNode::typeId()));
    EXPECT_TRUE(source->matchesType(Object::typeId()));
    EXPECT_TRUE(source->matchesType(BaseType::typeId()));
    EXPECT_FALSE(source->matchesType(Attribute::typeId()));
    EXPECT_FALSE(source->matchesType(Reporter::typeId()));
    EXPECT_EQ(source->typeName(), SourceNode::typeId());

    AttributeVec2F attribute(nullptr, 0);
    EXPECT_TRUE(attribute.matchesType(AttributeVec2F::typeId()));
    EXPECT_TRUE(attribute.matchesType(BaseAttribute::typeId()));
    EXPECT_TRUE(attribute.matchesType(Attribute::typeId()));
    EXPECT_TRUE(attribute.matchesType(BaseType::typeId()));
    EXPECT_FALSE(attribute.matchesType(Object::typeId()));
    EXPECT_FALSE(attribute.matchesType(AttributeVec3F::typeId()));

    INode* face = source->getINode();
    EXPECT_TRUE(face->matchesType(INode::typeId()));
    EXPECT_TRUE(face->matchesType(Interface::typeId()));
    EXPECT_TRUE(face->matchesType(Object::typeId()));
    EXPECT_FALSE(face->matchesType(ISourceNode::typeId()));
    EXPECT_EQ(TypeCast<ISourceNode>(static_cast<Interface*>(face)), nullptr);
}

TEST(KitType, AdaptersShareTheirOwnersLife)
{
    std::atomic<int> deleted{0};
    CountingNode* node = new CountingNode("Counting", &deleted);
    INode* face = node->getINode();
    {
        SmartPtr<INode> held(face);
        EXPECT_EQ(node->getRefCount(), 1);
        EXPECT_EQ(face->getRefCount(), 1);
        SmartPtr<BaseNode> second(node);
        EXPECT_EQ(face->getRefCount(), 2);
        // Reaching another interface of the same owner through the adapter.
        EXPECT_EQ(face->interfaceCount(), 1u);
        EXPECT_STREQ(face->interfaceNameAt(0), "INode");
        EXPECT_EQ(face->interfaceTypeAt(0), INode::typeId());
        EXPECT_EQ(face->find<INode>(), face);
        // The application's index past the table answers null on the
        // adapter and on the node, never an entry read beyond the end.
        for (const uint64_t index : {uint64_t{1}, uint64_t{1} << 40, ~uint64_t{0}})
        {
            EXPECT_EQ(face->interfaceTypeAt(index), nullptr);
            EXPECT_EQ(face->interfaceNameAt(index), nullptr);
            EXPECT_EQ(node->interfaceType(index), nullptr);
            EXPECT_EQ(node->interfaceName(index), nullptr);
        }
    }
    // The last release, made through the adapter, deleted the node.
    EXPECT_EQ(deleted.load(), 1);
}

TEST(KitType, FirstRegisteredInterfaceWins)
{
    SmartPtr<SourceNode> first(new SourceNode());
    SmartPtr<SourceNode> second(new SourceNode());
    CountingNode node;
    node.registerInterface("ISourceNode", ISourceNode::typeId(), first->sourceInterface());
    node.registerInterface("ISourceNode", ISourceNode::typeId(), second->sourceInterface());
    Interface* found = nullptr;
    EXPECT_TRUE(node.queryInterface(ISourceNode::typeId(), &found));
    EXPECT_EQ(found, first->sourceInterface());
    EXPECT_EQ(node.interfaceCount(), 3u);
    EXPECT_EQ(node.interfaceType(2), ISourceNode::typeId());

    // Unknown ids leave the out value alone.
    Interface* untouched = reinterpret_cast<Interface*>(0x1);
    EXPECT_FALSE(node.queryInterface(ITracker::typeId(), &untouched));
    EXPECT_EQ(untouched, reinterpret_cast<Interface*>(0x1));
}

// By name: the first entry of the name is asked for by its type (so an entry
// naming a type registered before it answers that first adapter), and the
// reference takes it retained, letting go of the one it held; a name no
// entry carries, or none, changes nothing.
TEST(KitType, InterfacesByName)
{
    SmartPtr<SourceNode> first(new SourceNode()), second(new SourceNode()), held(new SourceNode());
    // On the heap: the reference may hold the node's own INode.
    SmartPtr<CountingNode> owner(new CountingNode());
    CountingNode& node = *owner;
    node.registerInterface("ISourceNode", ISourceNode::typeId(), first->sourceInterface());
    node.registerInterface("AnotherSource", ISourceNode::typeId(), second->sourceInterface());
    SmartPtr<Interface> out(held->sourceInterface());
    const int32_t firstCount = first->getRefCount(), heldCount = held->getRefCount();
    EXPECT_EQ(queryInterfaceByName(node, out, "ISourceNode"), 1);
    EXPECT_EQ(out.get(), first->sourceInterface());
    EXPECT_EQ(first->getRefCount(), firstCount + 1);
    EXPECT_EQ(held->getRefCount(), heldCount - 1);
    EXPECT_EQ(queryInterfaceByName(node, out, "AnotherSource"), 1);
    EXPECT_EQ(out.get(), first->sourceInterface());
    EXPECT_EQ(first->getRefCount(), firstCount + 1) << "the same adapter: no change";
    EXPECT_EQ(queryInterfaceByName(node, out, "INode"), 1);
    EXPECT_EQ(out.get(), node.getINode());
    EXPECT_EQ(first->getRefCount(), firstCount);
    for (const char* name : {"IMissing", "", static_cast<const char*>(nullptr)})
    {
        EXPECT_EQ(queryInterfaceByName(node, out, name), 0);
        EXPECT_EQ(out.get(), node.getINode());
    }
}

// A data set with two roles, its adapters made, attached and registered in
// its constructor.
class TwoRoleDataSet : public BaseDataSet
{
public:
    template<class Role>
    class Adapter : public Role
    {
    public:
        Adapter(BaseDataSet* owner) : Role(owner, owner->interfaces()) {}
    };
    explicit TwoRoleDataSet(std::atomic<int>* deleted)
        : m_DataSet(new Adapter<IDataSet>(this)), m_Images(new Adapter<IImageTargetDataSet>(this)), m_Deleted(deleted)
    {
        registerInterface(IDataSet::interfaceName(), IDataSet::typeId(), m_DataSet);
        registerInterface(IImageTargetDataSet::interfaceName(), IImageTargetDataSet::typeId(), m_Images);
    }
    ~TwoRoleDataSet() override
    {
        delete m_Images;
        delete m_DataSet;
        ++*m_Deleted;
    }
    Interface* m_DataSet;
    Interface* m_Images;
    std::atomic<int>* m_Deleted;
};

TEST(KitType, DataSetsAreAskedForTheirRolesAsNodesAre)
{
    std::atomic<int> deleted{0};
    TwoRoleDataSet* set = new TwoRoleDataSet(&deleted);
    SmartPtr<BaseDataSet> held(set);
    EXPECT_STREQ(set->typeName(), "BaseDataSet");
    EXPECT_TRUE(set->matchesType(Object::typeId()));
    EXPECT_FALSE(set->matchesType(BaseNode::typeId()));
    EXPECT_EQ(set->interfaceCount(), 2u);
    EXPECT_STREQ(set->interfaceName(1), "IImageTargetDataSet");
    EXPECT_EQ(set->interfaceType(0), IDataSet::typeId());
    EXPECT_EQ(set->interfaceType(2), nullptr);
    EXPECT_EQ(set->interfaceName(2), nullptr);
    EXPECT_EQ(set->findInterface<IImageTargetDataSet>(), set->m_Images);
    EXPECT_EQ(set->findInterface<IMultiTargetDataSet>(), nullptr);
    // From one role to another; holding a role holds the data set.
    SmartPtr<IDataSet> role(set->findInterface<IDataSet>());
    EXPECT_EQ(role->find<IImageTargetDataSet>(), set->m_Images);
    held.reset();
    EXPECT_EQ(deleted.load(), 0);
    role.reset();
    EXPECT_EQ(deleted.load(), 1);
}

// ---- attributes ------------------------------------------------------------------------

TEST(Attribute, PrintableForms)
{
    AttributeVec2F vec(nullptr, 0);
    vec.setName("camera-size");
    vec.setSource("Camera");
    vec.setSequence(7);
    const float size[2] = {640, 480};
    vec.set(size);
    const KitString text = vec.toString();
    EXPECT_EQ(std::strncmp(text.c_str(), "Vec2F [640.000000 480.000000] ('camera-size' from 'Camera', ", 59), 0)
        << text.c_str();
    EXPECT_EQ(text.c_str()[text.length() - 4], ',') << text.c_str();
    EXPECT_STREQ(text.c_str() + text.length() - 4, ", 7)");

    AttributeImage image(nullptr, 0);
    EXPECT_EQ(std::strncmp(image.toString().c_str(), "Image [] (''", 12), 0);
    SmartPtr<SharedImage> pixels(SharedImage::create(KitSize{4, 2}, 0x10001101, 16));
    image.setImage(pixels.get());
    EXPECT_EQ(std::strncmp(image.toString().c_str(), "Image [4 x 2 : ", 15), 0) << image.toString().c_str();

    AttributeBoolean flag(nullptr, 0);
    flag.set(true);
    EXPECT_EQ(std::strncmp(flag.toString().c_str(), "Boolean [true] (", 16), 0);

    AttributePose pose(nullptr, 0);
    const float p[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    pose.setPose(p);
    // Each row: the rotation row, then that translation component.
    EXPECT_EQ(std::strncmp(pose.toString().c_str(),
                           "Pose [1.000000 2.000000 3.000000 10.000000; 4.000000 5.000000 6.000000 11.000000; ", 82),
              0)
        << pose.toString().c_str();

    // Long texts are cut, never overrun.
    AttributeString longText(nullptr, 0);
    KitString many;
    for (int i = 0; i < 60; ++i)
        many.append("0123456789", 10);
    longText.setText(many);
    longText.setName(many.c_str());
    EXPECT_EQ(longText.toString().length(), 383u);
}

// A factory that can be told to fail, counting the attributes it made and
// deleted.
std::atomic<int> g_Made{0};
std::atomic<int> g_Deleted{0};
class CountedString : public AttributeString
{
public:
    using AttributeString::AttributeString;
    ~CountedString() override { ++g_Deleted; }
};
class CountingFactory : public AttributeFactory
{
public:
    BaseAttribute* create(AttributePool* pool, int32_t pooled) override
    {
        if (fail)
            return nullptr;
        ++g_Made;
        return new CountedString(pool, pooled);
    }
    TypeId typeName() const override { return AttributeString::typeId(); }
    bool fail = false;
};

TEST(AttributePool, FactoriesAndErrors)
{
    AttributePool pool;
    EXPECT_EQ(pool.acquire(AttributeVec2F::typeId()), nullptr);
    EXPECT_FALSE(pool.registerFactory(nullptr));
    EXPECT_EQ(RegisterAttributeFactories(pool), 16);
    EXPECT_EQ(RegisterAttributeFactories(pool), 0);
    EXPECT_EQ(pool.acquire(Object::typeId()), nullptr);

    AttributePool failing;
    CountingFactory* factory = new CountingFactory();
    factory->fail = true;
    ASSERT_TRUE(failing.registerFactory(factory));
    EXPECT_EQ(failing.acquire<AttributeString>(), nullptr);
    factory->fail = false;
    EXPECT_NE(failing.acquire<AttributeString>(), nullptr);
}

// Publish-free round trip: hold, release, take again.
template<class T>
T* Recycle(AttributePool& pool, T* attribute)
{
    {
        SmartPtr<T> held(attribute);
    }
    return pool.acquire<T>();
}

TEST(AttributePool, ReuseIsLastInFirstOutAndResetsEachKind)
{
    AttributePool pool;
    RegisterAttributeFactories(pool);

    AttributeString* a = pool.acquire<AttributeString>();
    AttributeString* b = pool.acquire<AttributeString>();
    a->setText(KitString("kept"));
    a->setNote("label");
    a->setName("name");
    a->setSource("source");
    a->setDuration(KitTimestamp::fromSeconds(2));
    {
        SmartPtr<AttributeString> hb(b);
    }
    {
        SmartPtr<AttributeString> ha(a);
    }
    // a went back last, so it comes out first.
    AttributeString* again = pool.acquire<AttributeString>();
    ASSERT_EQ(again, a);
    EXPECT_EQ(pool.acquire<AttributeString>(), b);
    EXPECT_EQ(again->getText(), "kept");  // the text stays
    EXPECT_TRUE(again->note().empty());
    EXPECT_TRUE(again->name().empty());  // emptied when handed out
    EXPECT_TRUE(again->source().empty());
    EXPECT_TRUE(again->hasDuration());     // reset leaves the expiry
    EXPECT_GT(again->creationTime().toNanoseconds(), 0);

    AttributeBoolean* flag = pool.acquire<AttributeBoolean>();
    flag->set(true);
    EXPECT_FALSE(Recycle(pool, flag)->get());

    AttributeVec8F* vec = pool.acquire<AttributeVec8F>();
    const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    vec->set(values);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Recycle(pool, vec)->get()[i], 0.0f);

    AttributePose* pose = pool.acquire<AttributePose>();
    EXPECT_EQ(pose->pose()[0], 1.0f);
    EXPECT_EQ(pose->getAuxiliary1(), -1.0f);
    const float p[12] = {0, 1, 0, -1, 0, 0, 0, 0, 1, 5, 6, 7};
    pose->setPose(p);
    pose->setFlags(0x4);
    EXPECT_TRUE(pose->hasFlags(0x5));
    EXPECT_FALSE(pose->hasFlags(0x2));
    pose->setPayload(KitByteArray("target", 6));
    pose->setAuxiliary2(0.5f);
    AttributePose* reused = Recycle(pool, pose);
    EXPECT_EQ(reused->pose()[9], 5.0f);  // the pose stays
    EXPECT_EQ(reused->flags(), 0u);
    EXPECT_EQ(reused->payload().size(), 0u);
    EXPECT_EQ(reused->getAuxiliary2(), -1.0f);

    AttributeImage* image = pool.acquire<AttributeImage>();
    SmartPtr<SharedImage> pixels(SharedImage::create(KitSize{2, 2}, 0x10001101, 16));
    image->setImage(pixels.get());
    image->setImage(pixels.get());
    EXPECT_EQ(pixels->getRefCount(), 2);
    EXPECT_EQ(Recycle(pool, image)->getImage(), nullptr);
    EXPECT_EQ(pixels->getRefCount(), 1);

    AttributePointCorrespondences* points = pool.acquire<AttributePointCorrespondences>();
    KitVector<PointCorrespondence> five, three;
    five.resize(5);
    three.resize(3);
    SmartPtr<SharedImage> related(SharedImage::create(KitSize{1, 1}, 0x10001101, 16));
    five[0].related = related.get();
    points->set(five);
    points->set(three);
    EXPECT_EQ(points->get().size(), 3u);
    points->set(five);
    EXPECT_EQ(related->getRefCount(), 3);  // ours, five's and the attribute's copy
    EXPECT_EQ(Recycle(pool, points)->get().size(), 0u);
    EXPECT_EQ(related->getRefCount(), 2);

    // The parent goes with reset.
    AttributeVec2F* child = pool.acquire<AttributeVec2F>();
    AttributeVec2F* parent = pool.acquire<AttributeVec2F>();
    child->setParent(parent);
    child->setParent(parent);
    EXPECT_EQ(parent->getRefCount(), 1);
    EXPECT_EQ(Recycle(pool, child)->parent(), nullptr);
    EXPECT_EQ(pool.acquire<AttributeVec2F>(), parent);  // released with the child's reset
}

TEST(AttributePool, EveryReleaseOrderReturnsEachAttributeOnce)
{
    // From the middle, the one moved into its place, the first, the rest:
    // each release must find the attribute wherever the others left it.
    AttributePool pool;
    CountingFactory* factory = new CountingFactory();
    ASSERT_TRUE(pool.registerFactory(factory));
    g_Made = 0;
    AttributeString* taken[4];
    for (AttributeString*& attribute : taken)
        attribute = pool.acquire<AttributeString>();
    for (int index : {1, 3, 0, 2})
    {
        SmartPtr<AttributeString> held(taken[index]);
    }
    for (int index : {2, 0, 3, 1})
        EXPECT_EQ(pool.acquire<AttributeString>(), taken[index]);
    EXPECT_EQ(g_Made.load(), 4);
    // All four are in use again: released in acquisition order, they come
    // back in reverse.
    for (AttributeString* attribute : taken)
    {
        SmartPtr<AttributeString> held(attribute);
    }
    for (int index : {3, 2, 1, 0})
        EXPECT_EQ(pool.acquire<AttributeString>(), taken[index]);
    EXPECT_EQ(g_Made.load(), 4);
}

// Clears its pool while the pool resets it, as another thread's clear could.
class ClearingString : public CountedString
{
public:
    using CountedString::CountedString;
    void reset() override
    {
        if (AttributePool* owner = pool())
            owner->clear();
        CountedString::reset();
    }
};
class ClearingFactory : public AttributeFactory
{
public:
    BaseAttribute* create(AttributePool* pool, int32_t pooled) override { return new ClearingString(pool, pooled); }
    TypeId typeName() const override { return AttributeString::typeId(); }
};

TEST(AttributePool, AClearDuringTheResetLeavesTheAttributeToItsReleaser)
{
    g_Deleted = 0;
    AttributePool pool;
    ASSERT_TRUE(pool.registerFactory(new ClearingFactory()));
    AttributeString* attribute = pool.acquire<AttributeString>();
    {
        SmartPtr<AttributeString> held(attribute);
    }
    // The pool's entry went while the attribute was reset: the release rule
    // deleted it instead of filing it under a type the pool no longer has.
    EXPECT_EQ(g_Deleted.load(), 1);
    EXPECT_EQ(pool.acquire<AttributeString>(), nullptr);
}

// Counts the releaser's calls.
class Releaser : public BlobReleaser
{
public:
    void releaseBlob(AttributeBLOB* attribute) override
    {
        ++calls;
        payload = attribute->getData();
    }
    int calls = 0;
    void* payload = nullptr;
};

TEST(AttributePool, BlobReleaserIsCalledOnce)
{
    AttributeBLOB blob(nullptr, 0);
    Releaser releaser;
    int data = 0;
    blob.setData(&data);
    blob.setReleaseHook(&releaser);
    blob.reset();
    blob.reset();
    EXPECT_EQ(releaser.calls, 1);
    EXPECT_EQ(releaser.payload, &data);
    EXPECT_EQ(blob.getData(), nullptr);
}

TEST(AttributePool, ClearDetachesHeldAttributesAndDeletesTheRest)
{
    g_Made = 0;
    g_Deleted = 0;
    SmartPtr<AttributeString> held;
    {
        AttributePool pool;
        ASSERT_TRUE(pool.registerFactory(new CountingFactory()));
        held = pool.acquire<AttributeString>();
        AttributeString* idle = pool.acquire<AttributeString>();
        {
            SmartPtr<AttributeString> drop(idle);  // back to the free list
        }
        pool.acquire<AttributeString>();                       // the free one again, never held
        AttributeString* late = pool.acquire<AttributeString>();  // a new one, held only after the clear
        SmartPtr<AttributeString>(pool.acquire<AttributeString>()).reset();  // back to the free list
        EXPECT_EQ(g_Made.load(), 4);
        pool.clear();
        // Only the free one is gone: a holder may still come for those
        // acquired and never held.
        EXPECT_EQ(g_Deleted.load(), 1);
        EXPECT_FALSE(held->isPooled());
        EXPECT_EQ(pool.acquire<AttributeString>(), nullptr);
        // Held after the clear: deleted by its last release, not recycled.
        SmartPtr<AttributeString>(late).reset();
        EXPECT_EQ(g_Deleted.load(), 2);
    }
    // The pool's destruction deleted the one nobody held, and only it.
    EXPECT_EQ(g_Deleted.load(), 3);
    // Released after the clear (and after the pool): deleted, not recycled.
    held.reset();
    EXPECT_EQ(g_Deleted.load(), 4);
}
}
}
