// The handles of a loaded tracker data set's targets: image targets renamed,
// resized and switched; virtual buttons made and destroyed on their own
// target only; multi-target parts added by name and posed with an
// orthonormal rotation; and every change refused while the data set is in
// use or another change runs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "Tracking/ImageTargets/DetectionKeypointExtractor.h"
#include "Tracking/NaturalFeatureTracker/TrackerDataSet.h"
#include "tests/support/DatasetWriter.h"
#include "tests/support/SignedFiles.h"

using namespace VRIX;

namespace
{
class TargetHandleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(orvex::test::InstallDataSetKey());
        extractor.buildTables();
        writer = std::make_unique<orvex::test::DatasetWriter>(extractor);
        writer->add(orvex::test::ButtonedImageTargetOf("a", 'a'));
        writer->add(orvex::test::ImageTargetOf("b", 'b'));
        writer->add(orvex::test::ImageTargetOf("c", 'c'));
        writer->add(orvex::test::MultiTargetOf("box", {"a", "b"}));
        set = new DuridazAZO5_DataSet();
        ASSERT_TRUE(set->findInterface<IDataSet>()->load(
            StoragePath(writer->write(folder.path(""), "set").c_str(), kStorageFull)));
        images = set->findInterface<IImageTargetDataSet>();
        buttons = set->findInterface<IVirtualButtonDataSet>();
        box = set->findInterface<IMultiTargetDataSet>()->getMultiTarget(0);
        ASSERT_NE(box, nullptr);
    }
    void TearDown() override { orvex::test::RemoveDataSetKey(); }

    // A target of the set that the description could not give: no size, or
    // no texture (the set owns it).
    ImageTargetButtonsHandle* AddBareTarget(const char* name, float width, float height, bool textured)
    {
        auto* target = new TrackerImageTarget(set.get(), KitString(name), width, height);
        if (textured)
        {
            const std::vector<uint8_t>& texture = writer->texture("a");
            target->setTexture(ImageBuffer(const_cast<uint8_t*>(texture.data()), KitSize{320, 240}, 320));
        }
        set->targetSet()->imageTargets.pushBack(target);
        return buttons->getVirtualButtonList(images->getImageTargetCount() - 1);
    }

    DetectionKeypointExtractor extractor;
    std::unique_ptr<orvex::test::DatasetWriter> writer;
    orvex::test::SignedDataSetFolder folder;
    SmartPtr<DuridazAZO5_DataSet> set;
    IImageTargetDataSet* images = nullptr;
    IVirtualButtonDataSet* buttons = nullptr;
    MultiTargetHandle* box = nullptr;
};

void ExpectOrthonormalRows(const float pose[12])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            float dot = 0;
            for (int k = 0; k < 3; ++k)
                dot += pose[4 * i + k] * pose[4 * j + k];
            EXPECT_NEAR(dot, i == j ? 1.0f : 0.0f, 1e-6f) << "rows " << i << ", " << j;
        }
}

TEST_F(TargetHandleTest, ImageTargetsAreRenamedResizedAndSwitched)
{
    ImageTargetHandle* a = images->getImageTarget(0);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(a->setName(KitString("poster")));
    EXPECT_TRUE(a->getName().equals("poster"));

    EXPECT_TRUE(a->setSize(2.0f, 1.5f));
    float size[2];
    a->getSize(size);
    EXPECT_EQ(size[0], 2.0f);
    EXPECT_EQ(size[1], 1.5f);
    const struct
    {
        float width, height;
    } refused[] = {{0, 1}, {1, -1}, {NAN, 1}, {INFINITY, 1}};
    for (const auto& r : refused)
    {
        EXPECT_FALSE(a->setSize(r.width, r.height)) << r.width << " x " << r.height;
        a->getSize(size);
        EXPECT_EQ(size[0], 2.0f);
    }

    EXPECT_TRUE(a->getEnabled());
    EXPECT_TRUE(a->setEnabled(false));
    EXPECT_FALSE(a->getEnabled());
    EXPECT_TRUE(a->isMultiTargetPart());
    EXPECT_FALSE(images->getImageTarget(2)->isMultiTargetPart());
}

TEST_F(TargetHandleTest, ButtonsAreMadeAndDestroyedOnTheirOwnTargetOnly)
{
    ImageTargetButtonsHandle* onA = buttons->getVirtualButtonList(0);
    ImageTargetButtonsHandle* onB = buttons->getVirtualButtonList(1);
    ASSERT_EQ(onA->getVirtualButtonCount(), 2);
    EXPECT_EQ(onA->getVirtualButton(-1), nullptr);
    EXPECT_EQ(onA->getVirtualButton(2), nullptr);

    const float rectangle[4] = {-0.3f, 0.2f, -0.1f, -0.1f};
    VirtualButtonHandle* made = onA->createVirtualButton(KitString("new"), rectangle);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(onA->getVirtualButtonCount(), 3);
    EXPECT_EQ(onA->getVirtualButton(2), made);
    auto* record = static_cast<TrackerButtonRecord*>(made);
    auto* target = static_cast<TrackerImageTarget*>(images->getImageTarget(0));
    ASSERT_EQ(target->virtualButtons().size(), 3u);
    EXPECT_EQ(target->virtualButtons()[2], &record->tracker());
    EXPECT_EQ(record->tracker().handle, made);
    EXPECT_FALSE(record->tracker().samples.empty());
    float back[4];
    EXPECT_TRUE(made->getRectangle(back));
    EXPECT_EQ(back[0], -0.3f);
    EXPECT_EQ(back[3], -0.1f);
    EXPECT_TRUE(made->setName(KitString("renamed")));
    EXPECT_TRUE(made->getName().equals("renamed"));
    EXPECT_TRUE(record->tracker().name.equals("renamed"));

    // A rectangle the tracker cannot hold makes no button.
    const float reversed[4] = {0.1f, 0.2f, -0.1f, -0.1f};
    const float outside[4] = {-1e9f, 0.2f, 0.1f, -0.1f};
    EXPECT_EQ(onA->createVirtualButton(KitString("reversed"), reversed), nullptr);
    EXPECT_EQ(onA->createVirtualButton(KitString("outside"), outside), nullptr);
    EXPECT_EQ(onA->getVirtualButtonCount(), 3);
    EXPECT_EQ(target->virtualButtons().size(), 3u);

    // Another target's handle is not this target's to destroy.
    EXPECT_FALSE(onB->destroyVirtualButton(made));
    EXPECT_EQ(onA->getVirtualButtonCount(), 3);
    VirtualButtonHandle* first = onA->getVirtualButton(0);
    EXPECT_TRUE(onA->destroyVirtualButton(first));
    EXPECT_EQ(onA->getVirtualButtonCount(), 2);
    EXPECT_EQ(onA->getVirtualButton(1), made);  // later entries move down
    EXPECT_EQ(target->virtualButtons().size(), 2u);
    EXPECT_FALSE(onA->destroyVirtualButton(nullptr));
}

TEST_F(TargetHandleTest, AButtonNeedsATargetWithASizeAndATexture)
{
    const struct
    {
        const char* name;
        float width, height;
        bool textured;
    } bare[] = {{"unsized", 0, 0, true}, {"flat", 1, 0, true}, {"untextured", 1, 0.75f, false}};
    const float rectangle[4] = {-0.1f, 0.1f, 0.1f, -0.1f};
    for (const auto& b : bare)
    {
        SCOPED_TRACE(b.name);
        ImageTargetButtonsHandle* list = AddBareTarget(b.name, b.width, b.height, b.textured);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->createVirtualButton(KitString("b"), rectangle), nullptr);
        EXPECT_EQ(list->getVirtualButtonCount(), 0);
    }
    // The refusals released the guard.
    EXPECT_NE(buttons->getVirtualButtonList(0)->createVirtualButton(KitString("b"), rectangle), nullptr);
}

TEST_F(TargetHandleTest, MultiTargetPartsByNameWithOrthonormalOffsets)
{
    ASSERT_EQ(box->getPartCount(), 2);
    EXPECT_STREQ(box->getPartName(1), "b");
    EXPECT_EQ(box->getPartName(box->getPartCount()), nullptr);
    EXPECT_EQ(box->getPartName(-1), nullptr);
    for (const char* refused : {"a", "b", "none", static_cast<const char*>(nullptr)})
        EXPECT_EQ(box->addPart(refused), -1) << (refused != nullptr ? refused : "null");
    EXPECT_EQ(box->getPartCount(), 2);
    TrackerMultiTarget loose(set.get(), KitString("loose"));  // in no target set
    EXPECT_EQ(loose.addPart("c"), -1);

    ASSERT_EQ(box->addPart("c"), 2);
    EXPECT_STREQ(box->getPartName(2), "c");
    EXPECT_TRUE(images->getImageTarget(2)->isMultiTargetPart());

    // Slightly skewed rows, each with its translation value.
    const float skewed[12] = {1.0f, 0.02f, 0.0f, 0.5f, 0.01f, 0.98f, 0.03f, -2.0f, 0.0f, 0.0f, 1.05f, 7.25f};
    ASSERT_TRUE(box->setPartOffset(2, skewed));
    float offset[12];
    ASSERT_TRUE(box->getPartOffset(2, offset));
    ExpectOrthonormalRows(offset);
    EXPECT_EQ(offset[3], 0.5f);
    EXPECT_EQ(offset[7], -2.0f);
    EXPECT_EQ(offset[11], 7.25f);
    // Row 0 keeps its direction; row 1 loses only its part along row 0.
    const float n0 = std::sqrt(1.0f + 0.02f * 0.02f);
    EXPECT_NEAR(offset[0], 1.0f / n0, 1e-6f);
    EXPECT_NEAR(offset[1], 0.02f / n0, 1e-6f);
    EXPECT_NEAR(offset[2], 0.0f, 1e-6f);
    EXPECT_GT(offset[5], 0.99f);
    // The tracker's part holds the rotation rows, then the translation.
    const auto* multi = static_cast<TrackerMultiTarget*>(box);
    EXPECT_EQ(multi->part(2).pose[9], 0.5f);
    EXPECT_EQ(multi->part(2).pose[11], 7.25f);
    EXPECT_EQ(multi->part(2).pose[1], offset[1]);

    // Rows that are not independent pose nothing.
    const float parallel[12] = {1, 0, 0, 1, 2, 0, 0, 1, 0, 0, 1, 1};
    EXPECT_FALSE(box->setPartOffset(2, parallel));
    float kept[12];
    ASSERT_TRUE(box->getPartOffset(2, kept));
    EXPECT_EQ(kept[3], 0.5f);
    for (int32_t index : {-1, 3})
    {
        EXPECT_FALSE(box->setPartOffset(index, skewed)) << index;
        EXPECT_FALSE(box->getPartOffset(index, offset)) << index;
        EXPECT_FALSE(box->removePart(index)) << index;
    }

    EXPECT_TRUE(box->removePart(2));
    EXPECT_EQ(box->getPartCount(), 2);
    EXPECT_FALSE(images->getImageTarget(2)->isMultiTargetPart());
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(box->setEnabled(false));
    EXPECT_FALSE(box->isEnabled());
}

TEST_F(TargetHandleTest, EveryChangeIsRefusedWhileInUseOrWhileAnotherChangeRuns)
{
    ImageTargetHandle* a = images->getImageTarget(0);
    ImageTargetButtonsHandle* onA = buttons->getVirtualButtonList(0);
    VirtualButtonHandle* up = onA->getVirtualButton(0);
    const float rectangle[4] = {-0.3f, 0.2f, -0.1f, -0.1f};
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const struct
    {
        const char* label;
        std::function<bool()> refused;
    } changes[] = {
        {"image setName", [&] { return !a->setName(KitString("x")); }},
        {"image setSize", [&] { return !a->setSize(4, 3); }},
        {"image setEnabled", [&] { return !a->setEnabled(false); }},
        {"createVirtualButton", [&] { return onA->createVirtualButton(KitString("x"), rectangle) == nullptr; }},
        {"destroyVirtualButton", [&] { return !onA->destroyVirtualButton(up); }},
        {"multi setName", [&] { return !box->setName(KitString("x")); }},
        {"addPart", [&] { return box->addPart("c") == -1; }},
        {"removePart", [&] { return !box->removePart(0); }},
        {"setPartOffset", [&] { return !box->setPartOffset(1, identity); }},
        {"multi setEnabled", [&] { return !box->setEnabled(false); }},
    };
    const auto unchanged = [&] {
        float size[2];
        a->getSize(size);
        float offset[12];
        EXPECT_TRUE(box->getPartOffset(1, offset));
        EXPECT_TRUE(a->getName().equals("a"));
        EXPECT_EQ(size[0], 1.0f);
        EXPECT_TRUE(a->getEnabled());
        EXPECT_EQ(onA->getVirtualButtonCount(), 2);
        EXPECT_EQ(onA->getVirtualButton(0), up);
        EXPECT_TRUE(box->getName().equals("box"));
        EXPECT_EQ(box->getPartCount(), 2);
        EXPECT_EQ(offset[3], 1.0f);  // the description's part 1 at x = 1
        EXPECT_TRUE(box->isEnabled());
    };
    const struct
    {
        const char* label;
        std::function<bool()> take;
        std::function<void()> give;
    } holds[] = {
        {"in use", [&] { return set->beginUse(); }, [&] { set->endUse(); }},
        {"another change", [&] { return set->beginChange(); }, [&] { set->endChange(); }},
    };
    for (const auto& hold : holds)
    {
        SCOPED_TRACE(hold.label);
        ASSERT_TRUE(hold.take());
        for (const auto& change : changes)
            EXPECT_TRUE(change.refused()) << change.label;
        // A button's own switches are the kit's to edit in its bracket.
        EXPECT_TRUE(up->setEnabled(true));
        hold.give();
        unchanged();
    }
    // Given back, every change goes through again.
    for (const auto& change : changes)
        EXPECT_FALSE(change.refused()) << change.label;
}
}
