// The attribute store: numbering, every query kind and the visit, lists,
// purging, the report and the camera readers.
#include <gtest/gtest.h>

#include "Tracking/Geometry/CameraCalibration.h"
#include "Tracking/Graph/AttributeStore.h"

namespace VRIX
{
namespace
{
// Gives each test its own pool and store. Attributes are acquired from the pool, handed to the
// store and then adjusted through the raw pointer that publish returns, so most times and values
// are set after publishing and read at query or purge time.
class StoreTest : public ::testing::Test
{
protected:
    StoreTest() { RegisterAttributeFactories(pool); }

    // The returned pointer holds no reference. The store is the attribute's only holder unless a
    // test adds one, so the pointer must not be used after a purge or clear has removed the
    // attribute.
    template<class T>
    T* publish(const char* name, const char* source, int64_t dataTime = 0)
    {
        T* attribute = pool.acquire<T>();
        attribute->setName(name);
        attribute->setSource(source);
        attribute->setDataTime(KitTimestamp::fromNanoseconds(dataTime));
        store.publish(attribute);
        return attribute;
    }

    // Reads from the list's current position to its end and leaves it there, so a second call on
    // the same list finds nothing until rewind. The raw pointers stay good because the list and
    // the store still hold the attributes.
    static KitVector<BaseAttribute*> Contents(AttributeList& list)
    {
        KitVector<BaseAttribute*> out;
        while (SmartPtr<BaseAttribute> a = list.next())
            out.pushBack(a.get());
        return out;
    }

    // Declared before the store so that it is destroyed after it: the store lets go of its
    // attributes while the pool they came from still exists.
    AttributePool pool;
    AttributeStore store;
};

TEST_F(StoreTest, PublishingNumbersFromOne)
{
    // A refused null takes no number, which is why the next attribute still gets 1.
    EXPECT_FALSE(store.publish(nullptr));
    BaseAttribute* first = publish<AttributeVec2F>("a", "s");
    BaseAttribute* second = publish<AttributeVec2F>("b", "s");
    EXPECT_EQ(first->sequence(), 1u);
    EXPECT_EQ(second->sequence(), 2u);
    EXPECT_EQ(store.sequence(), 2u);
    // Not strictly greater, because two publishes in quick succession may read the same clock
    // value.
    EXPECT_GE(second->publishTime().toNanoseconds(), first->publishTime().toNanoseconds());
    EXPECT_EQ(first->getRefCount(), 1);
}

TEST_F(StoreTest, EveryCriterionKind)
{
    // The three differ just enough for each criterion to tell them apart: a and b share a name but
    // not a type, and their sources differ only in case. Data times are 100, 200 and 300, creation
    // times 5, 6 and 7.
    BaseAttribute* a = publish<AttributeVec2F>("camera-image", "Camera", 100);
    BaseAttribute* b = publish<AttributeImage>("camera-image", "camera", 200);
    BaseAttribute* c = publish<AttributeVec3F>("gyro", "Camera", 300);
    c->setParent(a);
    a->setCreationTime(KitTimestamp::fromNanoseconds(5));
    b->setCreationTime(KitTimestamp::fromNanoseconds(6));
    c->setCreationTime(KitTimestamp::fromNanoseconds(7));
    const int64_t bPublished = b->publishTime().toNanoseconds();

    struct Case
    {
        QueryCriterion criterion;
        std::initializer_list<BaseAttribute*> expected;
    };
    using Q = QueryCriterion;
    // Each row pairs a criterion with its matches in publish order. With a limit of 200, "after"
    // leaves c alone while "at or after" adds b. An exact test for the base type finds nothing,
    // since all three are of derived types, but the type test accepts them all. An unknown kind
    // such as 42 matches nothing rather than everything.
    const Case cases[] = {
        {Q::ofText(Q::kName, "camera-image"), {a, b}},
        {Q::ofText(Q::kName, "camera-imag"), {}},
        {Q::ofText(Q::kName, nullptr), {}},
        {Q::ofText(Q::kSourceName, "Camera"), {a, c}},  // case-sensitive
        {Q::ofType(Q::kTypeExact, AttributeImage::typeId()), {b}},
        {Q::ofType(Q::kTypeExact, BaseAttribute::typeId()), {}},
        {Q::ofType(Q::kTypeTest, BaseAttribute::typeId()), {a, b, c}},
        {Q::ofTime(Q::kDataTimeAfter, KitTimestamp::fromNanoseconds(200)), {c}},
        {Q::ofTime(Q::kDataTimeAtOrAfter, KitTimestamp::fromNanoseconds(200)), {b, c}},
        {Q::ofTime(Q::kDataTimeEquals, KitTimestamp::fromNanoseconds(100)), {a}},
        {Q::ofTime(Q::kCreationTimeAfter, KitTimestamp::fromNanoseconds(5)), {b, c}},
        {Q::ofTime(Q::kPublishTimeAtOrAfter, KitTimestamp::fromNanoseconds(bPublished)), {b, c}},
        {Q::ofParent(a), {c}},
        {QueryCriterion{42, {}}, {}},
    };
    // A query with two criteria returns what meets both. This one accepts every attribute, so the
    // result depends on the case's criterion alone.
    const QueryCriterion all = Q::ofType(Q::kTypeTest, BaseType::typeId());
    for (const Case& test : cases)
    {
        SmartPtr<AttributeList> list = store.query(test.criterion, all);
        ASSERT_TRUE(list);
        const KitVector<BaseAttribute*> got = Contents(*list);
        // Must stop the test on a mismatch, because the loop below indexes got by the expected
        // count.
        ASSERT_EQ(got.size(), test.expected.size()) << "kind " << test.criterion.kind;
        uint64_t i = 0;
        for (BaseAttribute* expected : test.expected)
            EXPECT_EQ(got[i++], expected) << "kind " << test.criterion.kind;
        // The visit sees the same ones in the same order, taking no
        // reference of its own.
        KitVector<int32_t> counts;
        // Taken while the list still holds its references, so these counts are the baseline for
        // the visit and any difference inside it comes from the visit itself.
        for (BaseAttribute* attribute : got)
            counts.pushBack(attribute->getRefCount());
        KitVector<const BaseAttribute*> visited;
        int32_t referencesTaken = 0;
        store.visit(test.criterion, [&](const BaseAttribute& attribute) {
            const uint64_t k = visited.size();
            visited.pushBack(&attribute);
            // The sizes are compared only after the visit, so a visit that yields too many must
            // not read past the end of counts here.
            if (k < counts.size())
                referencesTaken += const_cast<BaseAttribute&>(attribute).getRefCount() - counts[k];
        });
        ASSERT_EQ(visited.size(), got.size()) << "kind " << test.criterion.kind;
        for (uint64_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(visited[k], got[k]) << "kind " << test.criterion.kind;
        EXPECT_EQ(referencesTaken, 0) << "kind " << test.criterion.kind;
    }
    // Publish-after is strict: nothing was published after the last one.
    KitTimestamp when;
    // The exact type narrows the search to c, whose publish time equals the limit, so the strict
    // comparison leaves an empty list. The third argument receives the time of the query, which
    // cannot lie before c was published.
    SmartPtr<AttributeList> none = store.query(Q::ofTime(Q::kPublishTimeAfter, c->publishTime()),
                                               Q::ofType(Q::kTypeExact, AttributeVec3F::typeId()), &when);
    EXPECT_EQ(none->next().get(), nullptr);
    EXPECT_GE(when.toNanoseconds(), c->publishTime().toNanoseconds());

    // The single-criterion queries; type and time together.
    EXPECT_EQ(Contents(*store.queryByName("gyro")).size(), 1u);
    EXPECT_EQ(Contents(*store.querySource("camera")).size(), 1u);
    EXPECT_EQ(Contents(*store.querySource(nullptr)).size(), 0u);
    EXPECT_EQ(Contents(*store.queryByType(AttributeVec2F::typeId())).size(), 1u);
    EXPECT_EQ(Contents(*store.queryByTypeTest(Attribute::typeId())).size(), 3u);
    // Data times 200 and 300 pass the limit of 150 and 100 does not, leaving b and c.
    SmartPtr<AttributeList> both = store.query(Q::ofType(Q::kTypeTest, BaseAttribute::typeId()),
                                               Q::ofTime(Q::kDataTimeAfter, KitTimestamp::fromNanoseconds(150)));
    EXPECT_EQ(Contents(*both).size(), 2u);
}

TEST_F(StoreTest, ListsAreRecycledAndRewound)
{
    publish<AttributeVec2F>("a", "s");
    // A raw pointer on purpose: a reference would keep the list in use past the inner scope and
    // out of the free list. Later only its address is compared.
    AttributeList* first;
    {
        SmartPtr<AttributeList> list = store.queryByName("a");
        first = list.get();
        EXPECT_EQ(Contents(*list).size(), 1u);
        // A list that has reached its end keeps returning null instead of starting over.
        EXPECT_EQ(list->next().get(), nullptr);
        list->rewind();
        EXPECT_EQ(Contents(*list).size(), 1u);
    }
    // Back in the free list empty: the next query gets it again.
    SmartPtr<AttributeList> again = store.queryByName("nothing");
    EXPECT_EQ(again.get(), first);
    // The query matches nothing, so an attribute left over from the list's earlier use would show
    // up here.
    EXPECT_EQ(again->size(), 0u);
}

TEST_F(StoreTest, ListsReleasedAfterClearAreDeleted)
{
    BaseAttribute* a = publish<AttributeVec2F>("a", "s");
    SmartPtr<BaseAttribute> kept(a);
    SmartPtr<AttributeList> list = store.queryByName("a");
    // The three holders are the store, kept and the list. Clearing the store drops only its own
    // reference, and the list's goes with the list, which leaves kept.
    EXPECT_EQ(a->getRefCount(), 3);
    store.clear();
    EXPECT_EQ(a->getRefCount(), 2);
    EXPECT_EQ(store.publishedCount(), 0u);
    list.reset();  // deleted (AddressSanitizer would see a recycled list leak or a reuse)
    EXPECT_EQ(a->getRefCount(), 1);
    SmartPtr<AttributeList> fresh = store.queryByName("a");
    EXPECT_EQ(fresh->size(), 0u);
}

TEST_F(StoreTest, PurgeBySequenceLifetimePinAndExpiry)
{
    // Read once so that all ages share one base. The young attribute has one second of its
    // lifetime left, so the purges below have to run within that second.
    const KitTimestamp now = KitTimestamp::now();
    auto ago = [now](double seconds) { return KitTimestamp::fromNanoseconds(now.toNanoseconds() - static_cast<int64_t>(seconds * 1e9)); };

    BaseAttribute* seen = publish<AttributeVec2F>("seen", "s");            // 1
    BaseAttribute* young = publish<AttributeVec2F>("young", "s");          // 2: 10 s lifetime, 9 s old
    young->setAuxTime(KitTimestamp::fromSeconds(10));
    young->setCreationTime(ago(9));
    BaseAttribute* old = publish<AttributeVec2F>("old", "s");              // 3: 10 s lifetime, 11 s old
    old->setAuxTime(KitTimestamp::fromSeconds(10));
    old->setCreationTime(ago(11));
    BaseAttribute* pinned = publish<AttributeVec2F>("pinned", "s");        // 4
    // A pin protects against removal by sequence number only. The pinned attribute that has also
    // expired is still among the two that the first purge removes.
    pinned->lockVersion();
    BaseAttribute* expired = publish<AttributeVec2F>("expired", "s");      // 5: unseen but expired
    expired->setDuration(KitTimestamp::fromSeconds(1));
    expired->setCreationTime(ago(2));
    BaseAttribute* pinnedExpired = publish<AttributeVec2F>("pinned-expired", "s");  // 6
    pinnedExpired->lockVersion();
    pinnedExpired->setDuration(KitTimestamp::fromSeconds(1));
    pinnedExpired->setCreationTime(ago(2));
    publish<AttributeVec2F>("unseen", "s");                                // 7
    (void)seen;

    store.setKeepExpired(true);
    // A limit below every number removes only what expired.
    EXPECT_EQ(store.purge(0), 2u);
    // Seven were published and two expired. Those two no longer count as published and are counted
    // separately.
    EXPECT_EQ(store.publishedCount(), 5u);
    EXPECT_EQ(store.expiredCount(), 2u);
    // Everything up to 5 seen: "seen" and "old" go; the young, pinned and
    // unseen ones stay, in publish order.
    EXPECT_EQ(store.purge(5), 2u);
    SmartPtr<AttributeList> left = store.queryByTypeTest(BaseAttribute::typeId());
    ASSERT_EQ(left->size(), 3u);
    EXPECT_EQ(left->at(0), young);
    EXPECT_EQ(left->at(1), pinned);
    EXPECT_TRUE(left->at(2)->name() == "unseen");
    left.reset();
    pinned->unlockVersion();
    // Without its pin, number 4 falls under the limit of 5. The young one is still within its
    // lifetime and "unseen" has number 7, so just one goes.
    EXPECT_EQ(store.purge(5), 1u);
    (void)old;
}

// Reads the store when its attribute is let go.
class QueryingReleaser : public BlobReleaser
{
public:
    explicit QueryingReleaser(AttributeStore& store) : m_Store(store) {}
    // Runs while the attribute is being released and calls back into the store on the same thread.
    // The query needs the store's lock, so the store must have given it up by then. It must also
    // have taken the blob out already, or the count would be 1.
    void releaseBlob(AttributeBLOB*) override { left = m_Store.queryByName("blob")->size(); }
    // A value the query cannot produce here, so a hook that was never called fails the check for
    // 0.
    uint64_t left = 99;

private:
    AttributeStore& m_Store;
};

TEST_F(StoreTest, AttributesAreLetGoOutsideTheStoreLock)
{
    QueryingReleaser releaser(store);
    // The first round lets the blob go through purge, the second through clear. Both have to
    // release it before the test ends, because the hook object lives on this stack frame.
    for (int round = 0; round < 2; ++round)
    {
        AttributeBLOB* blob = publish<AttributeBLOB>("blob", "s");
        blob->setReleaseHook(&releaser);
        if (round == 0)
            EXPECT_EQ(store.purge(store.sequence()), 1u);
        else
            store.clear();
        EXPECT_EQ(releaser.left, 0u);
        releaser.left = 99;
    }
}

TEST_F(StoreTest, ReportKeepsCountsOrTexts)
{
    publish<AttributeVec2F>("a", "s");
    publish<AttributeVec2F>("b", "s");
    publish<AttributeBoolean>("c", "s");
    store.report();
    EXPECT_EQ(store.lastReport().size(), 0u);  // off
    // A zero interval lets the following reports be built at once.
    store.setReportInterval(KitTimestamp());
    store.setReportMode(2);
    store.report();
    KitVector<KitString> counts = store.lastReport();
    // Mode 2 gives one line per type, so three attributes of two types make two lines. Mode 3
    // gives one line per attribute, hence three.
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0], "AttributeVec2F: 2");
    store.setReportMode(3);
    store.report();
    EXPECT_EQ(store.lastReport().size(), 3u);
    // Within the interval nothing is built again.
    store.setReportInterval(KitTimestamp::fromSeconds(3600));
    // Building again in mode 2 would give two lines, so the three still there show that the
    // earlier report was kept.
    store.setReportMode(2);
    store.report();
    EXPECT_EQ(store.lastReport().size(), 3u);
}

TEST_F(StoreTest, ReadCameraCalibration)
{
    // Sets the creation time explicitly because the reader chooses between attributes of the same
    // name by it, and times taken from the clock would make the winner uncertain.
    auto vec2 = [this](const char* name, const char* source, float a, float b, int64_t created) {
        AttributeVec2F* attribute = publish<AttributeVec2F>(name, source);
        const float values[2] = {a, b};
        attribute->set(values);
        attribute->setCreationTime(KitTimestamp::fromNanoseconds(created));
        return attribute;
    };
    CameraCalibration calibration;
    vec2("camera-size", "Camera", 640, 480, 1);
    vec2("camera-focal-length", "Camera", 500, 500, 1);
    // No principal point yet: refused, nothing changed.
    EXPECT_FALSE(ReadCameraCalibration(store, "Camera", calibration));
    EXPECT_FALSE(calibration.valid);

    vec2("camera-principal-point", "Camera", 320, 240, 1);
    // Newer than the one from "Camera", so principalX would become 1 if the reader ignored the
    // source.
    vec2("camera-principal-point", "Other", 1, 1, 9);
    // Equal creation times: the first published is kept.
    vec2("camera-focal-length", "Camera", 900, 900, 1);
    // Another type under a calibration name is skipped.
    AttributeVec3F* wrong = publish<AttributeVec3F>("camera-size", "Camera");
    // Makes it the newest under "camera-size", so the width stays 640 only if the type is checked
    // before the times are compared.
    wrong->setCreationTime(KitTimestamp::fromNanoseconds(50));
    ASSERT_TRUE(ReadCameraCalibration(store, "Camera", calibration));
    EXPECT_TRUE(calibration.valid);
    EXPECT_EQ(calibration.width, 640);
    EXPECT_EQ(calibration.focalX, 500);
    EXPECT_EQ(calibration.principalX, 320);
    EXPECT_EQ(calibration.model, kDistortionNone);

    // The newest distortion wins, of either kind.
    AttributeVec8F* eight = publish<AttributeVec8F>("camera-distortion", "Camera");
    const float eightValues[8] = {0.1f, 0.01f, 0, 0, 0.001f, 0, 0, 0};
    eight->set(eightValues);
    eight->setCreationTime(KitTimestamp::fromNanoseconds(2));
    ASSERT_TRUE(ReadCameraCalibration(store, "Camera", calibration));
    EXPECT_EQ(calibration.model, kDistortionRadial3);
    AttributeVec4F* four = publish<AttributeVec4F>("camera-distortion", "Camera");
    const float fourValues[4] = {0.2f, 0.02f, 0.001f, 0};
    four->set(fourValues);
    four->setCreationTime(KitTimestamp::fromNanoseconds(3));
    ASSERT_TRUE(ReadCameraCalibration(store, "Camera", calibration));
    EXPECT_EQ(calibration.model, kDistortionRadial2Tangential);
    // The four-value form has nothing for this slot, and the same calibration object was filled
    // from eight values just before. Zero shows that nothing of that read is left here.
    EXPECT_EQ(calibration.distortion[4], 0.0f);

    // The cast selects the overload that takes a graph. Without a graph the read is refused.
    EXPECT_FALSE(ReadCameraCalibration(static_cast<NodeGraph*>(nullptr), "Camera", calibration));
}

TEST_F(StoreTest, LatestCameraImageTime)
{
    EXPECT_EQ(LatestCameraImageTime(store).toNanoseconds(), 0);
    publish<AttributeImage>("camera-image", "Camera", 100);
    publish<AttributeImage>("camera-image", "Camera", 300);
    publish<AttributeImage>("camera-image", "Other", 200);
    publish<AttributeImage>("camera-image-right", "Camera", 900);
    publish<AttributeVec2F>("camera-image", "Camera", 800);
    // The newest data time wins, not the last published: 300 came before 200. The 900 has another
    // name and the 800 another type, so neither counts.
    EXPECT_EQ(LatestCameraImageTime(store).toNanoseconds(), 300);
    EXPECT_EQ(LatestCameraImageTime(static_cast<NodeGraph*>(nullptr)).toNanoseconds(), 0);
}
}
}
