// The mapper node's step with mapping on: the back end's meshes published
// into the graph by the revision rule, and the mesh buffer they come in.
#include <gtest/gtest.h>

#include <vector>

#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"
#include "Tracking/SLAMMap/SLAMMap.h"
#include "Tracking/SLAMMapper/Backend/SLAMMapperBackend.h"
#include "Tracking/SLAMMapper/SLAMMapperNodes.h"
#include "Tracking/SLAMReconstruction/MapMeshes/MeshSource.h"

using namespace VRIX;

namespace
{
// A producer's meshes as the mapper finds them: one of kind 1 with its
// vertices, one of kind 7 made of parts.
class TwoMeshes final : public MeshSource
{
public:
    TwoMeshes()
    {
        addMesh(new MeshBuffer(1, 0));
        addMesh(new MeshBuffer(7, 0));
    }
    bool reset() override { return true; }
    bool update(SLAMMap&) override { return true; }
};

// One triangle at x, written into the table (its channels raised).
void FillTriangle(MeshChannels& table, float x)
{
    table.positions = {x, 0, 0, x + 1, 0, 0, x, 1, 0};
    table.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    table.indices = {0, 1, 2};
    for (MeshChannels::Channel c : {MeshChannels::kPositions, MeshChannels::kNormals, MeshChannels::kIndices})
        table.raise(c);
}

void PublishTriangle(MeshBuffer& buffer, float x)
{
    MeshChannels table;
    FillTriangle(table, x);
    buffer.publish(table);
}

struct StepRig
{
    SmartPtr<NodeGraph> graph{NodeGraph::create()};
    SmartPtr<INode> node;
    SLAMMapper* mapper = nullptr;
    SmartPtr<TwoMeshes> source{new TwoMeshes()};

    StepRig()
    {
        graph->registerFactory(MakeSLAMMapperNodeFactory(0));
        struct Synchronous final : SLAMConfigurationEditor
        {
            void edit(SLAMConfiguration& configuration) override { configuration.backend.synchronous = 1; }
        } editor;
        configureDefaultSLAMGroup(graph.get(), &editor, true);
        node = graph->createNode("SLAMMapper", nullptr);
        mapper = TypeCast<SLAMMapper>(node->node());
        PublishTriangle(*source->mesh(0), 0);
        // Kind 7's parts: one with its id and box, one unnumbered whose
        // triangle reaches past vertex 65,535.
        SmartPtr<MeshBuffer> parts = source->mesh(1);
        parts->lock();
        parts->entries().resize(2);
        MeshBufferEntry& first = parts->entries()[0];
        FillTriangle(*first.triangles, 5);
        first.id = 4;
        for (int i = 0; i < 7; ++i)
            first.box[i] = float(i + 1);
        MeshChannels& big = *parts->entries()[1].triangles;
        big.positions.assign(3 * 70000, 0.5f);
        big.normals.assign(3 * 70000, 0.0f);
        big.indices = {0, 65536, 69999};
        big.raise(MeshChannels::kPositions);
        parts->unlock();
        mapper->core()->backend()->addMeshSource(source.get());
    }
    ~StepRig()
    {
        node = nullptr;
        graph->tearDown();
    }
    std::vector<SmartPtr<AttributeMesh>> meshes()
    {
        std::vector<SmartPtr<AttributeMesh>> out;
        SmartPtr<AttributeList> list = graph->store().queryByType(AttributeMesh::typeId());
        for (uint64_t i = 0; i < list->size(); ++i)
            out.emplace_back(TypeCast<AttributeMesh>(list->at(i)));
        return out;
    }
};

TEST(SLAMMapperSteps, MeshesArePublishedWholeOrByPartWhenTheFirstMeshChanges)
{
    StepRig rig;
    // Off after construction: the step publishes nothing.
    rig.mapper->process();
    EXPECT_TRUE(rig.meshes().empty());
    EXPECT_EQ(rig.mapper->lastMeshRevision(), -1);

    rig.mapper->setMappingEnabled(true);
    rig.mapper->process();
    std::vector<SmartPtr<AttributeMesh>> published = rig.meshes();
    ASSERT_EQ(published.size(), 3u);
    // The whole mesh: index 0, its revision, kind 1.
    EXPECT_EQ(published[0]->valueA(), 0);
    EXPECT_EQ(published[0]->valueB(), 1);
    EXPECT_EQ(published[0]->valueC(), 1);
    EXPECT_TRUE(published[0]->source().equals("SLAMMapper"));
    ASSERT_EQ(published[0]->vertices()->size(), 3u);
    EXPECT_FLOAT_EQ((*published[0]->vertices())[1].x, 1.0f);
    // The parts: id + 1 (the unnumbered one by its place), kind 0 for a kind
    // outside 1 to 4, the box with 0, 0 before its seventh float, and indices
    // past 65,535 whole.
    EXPECT_EQ(published[1]->valueA(), 5);
    EXPECT_EQ(published[1]->valueC(), 0);
    const float box[9] = {1, 2, 3, 4, 5, 6, 0, 0, 7};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(published[1]->block()[i], box[i]) << i;
    EXPECT_EQ(published[2]->valueA(), 2);
    ASSERT_EQ(published[2]->indices()->size(), 3u);
    EXPECT_EQ((*published[2]->indices())[1], 65536);
    EXPECT_EQ((*published[2]->indices())[2], 69999);
    EXPECT_EQ(rig.mapper->lastMeshRevision(), 1);

    // Unchanged first mesh: nothing; a second mesh's change alone: nothing.
    rig.source->mesh(1)->advanceRevision();
    rig.mapper->process();
    EXPECT_EQ(rig.meshes().size(), 3u);
    PublishTriangle(*rig.source->mesh(0), 2);
    rig.mapper->process();
    EXPECT_EQ(rig.meshes().size(), 6u);
}

// The pieces a prop stage writes (boxes) take the entries' road: after the
// entries, each by its id + 1 with its box, 24 vertices and 12 triangles.
TEST(SLAMMapperSteps, PropBoxPiecesGoOutAfterTheEntries)
{
    StepRig rig;
    SmartPtr<MeshBuffer> parts = rig.source->mesh(1);
    parts->lock();
    parts->pieces().resize(1);
    const float box[7] = {1, 2, 0.5f, 0.2f, 0.1f, 0.5f, 0.3f};
    parts->pieces()[0].setBox(box);
    parts->pieces()[0].id = 7;
    parts->unlock();
    rig.mapper->setMappingEnabled(true);
    rig.mapper->process();
    std::vector<SmartPtr<AttributeMesh>> published = rig.meshes();
    ASSERT_EQ(published.size(), 4u);
    const AttributeMesh& piece = *published[3];
    EXPECT_EQ(piece.valueA(), 8);
    EXPECT_EQ(piece.vertices()->size(), 24u);
    EXPECT_EQ(piece.indices()->size(), 36u);
    const float block[9] = {1, 2, 0.5f, 0.2f, 0.1f, 0.5f, 0, 0, 0.3f};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(piece.block()[i], block[i]) << i;
}

// A pool that has no mesh attribute to give: nothing goes out and the
// revision is not taken as published, so the meshes go once it has again.
TEST(SLAMMapperSteps, MeshesAPoolCouldNotCarryGoOutAtTheNextStep)
{
    StepRig rig;
    rig.mapper->setMappingEnabled(true);
    rig.graph->attributePool().clear();
    rig.mapper->process();
    EXPECT_TRUE(rig.meshes().empty());
    EXPECT_EQ(rig.mapper->lastMeshRevision(), -1);
    rig.graph->attributePool().registerFactory(new TypedAttributeFactory<AttributeMesh>());
    rig.mapper->process();
    EXPECT_EQ(rig.meshes().size(), 3u);
    EXPECT_EQ(rig.mapper->lastMeshRevision(), 1);
}

// The core's mesh forwarders and its reconstruction: one per holder, its
// two meshes listed after the others.
TEST(SLAMMapperSteps, TheCoreListsMeshesAndMakesOneReconstructionPerRecord)
{
    StepRig rig;
    SLAMMapperCore* core = rig.mapper->core();
    EXPECT_EQ(core->meshCount(), 2u);
    EXPECT_EQ(core->meshIdAt(1), 7);
    EXPECT_EQ(core->findMesh(7).get(), rig.source->mesh(1).get());
    auto* face = rig.node->node()->findInterface<ISLAMMapper>();
    EXPECT_TRUE(face->setMeshSourcesActive(false));
    EXPECT_FALSE(face->meshSourcesActive());
    EXPECT_TRUE(face->setMeshSourcesActive(true));
    EXPECT_TRUE(face->meshSourcesActive());

    ReconstructionRecord record;
    ASSERT_TRUE(core->createReconstruction(record));
    ASSERT_TRUE(record.source);
    EXPECT_EQ(core->meshCount(), 4u);
    EXPECT_EQ(core->meshIdAt(2), 2);
    EXPECT_EQ(core->meshIdAt(3), 3);
    ReconstructionRecord owned;
    owned.owner = new MeshBuffer();
    EXPECT_FALSE(core->createReconstruction(owned));
    EXPECT_FALSE(owned.source);
    EXPECT_TRUE(core->removeReconstruction(record));
    EXPECT_FALSE(core->removeReconstruction(record));
    EXPECT_EQ(core->meshCount(), 2u);

    // A map's generation through the core; a reset run at once (the back
    // end is synchronous) leaves no reset queued.
    SLAMMap* map = core->backend()->mapStore().createMap();
    const uint16_t id = map->id(), before = map->generation();
    uint16_t generation = 0;
    bool consistent = false;
    ASSERT_TRUE(core->mapGeneration(id, generation, consistent));
    EXPECT_EQ(generation, before);
    ASSERT_TRUE(core->queueMapReset(map->handle()));
    EXPECT_STREQ(core->backend()->lastCommandReport().name, "MapCommandResetMap");
    EXPECT_FALSE(core->resetQueued());
    EXPECT_FALSE(core->mapGeneration(uint16_t(id + 100), generation, consistent));
}

// A reset is a producer's fresh start: counters and revision 0, present
// channels emptied and raised by two, weight 1; a fresh buffer is as a
// reset leaves it. Two owners keep it alive.
TEST(MeshBuffers, AResetEmptiesThePresentChannelsAndRestoresTheStart)
{
    SmartPtr<MeshBuffer> buffer(new MeshBuffer(3, 1));
    EXPECT_EQ(buffer->id(), 3);
    EXPECT_EQ(buffer->flag(), 1);
    EXPECT_TRUE(buffer->isValid());
    EXPECT_EQ(buffer->revision(), 0u);
    EXPECT_EQ(buffer->weight(), 1.0f);
    EXPECT_EQ(buffer->scale(), 1.0f);
    for (uint64_t revision : buffer->triangleTable().revisions)
        EXPECT_EQ(revision, 0u);

    PublishTriangle(*buffer, 0);
    buffer->weight() = 3.0f;
    buffer->indices().pushBack(9);
    buffer->name() = KitString("surface");
    buffer->counter(0) = 1;
    buffer->counter(2) = 5;
    const uint64_t positions = buffer->triangleTable().revisions[MeshChannels::kPositions];
    buffer->reset();
    EXPECT_EQ(buffer->revision(), 0u);
    EXPECT_EQ(buffer->counter(0) + buffer->counter(1) + buffer->counter(2), 0);
    EXPECT_EQ(buffer->weight(), 1.0f);
    EXPECT_TRUE(buffer->indices().empty());
    EXPECT_TRUE(buffer->triangleTable().positions.empty());
    EXPECT_EQ(buffer->triangleTable().revisions[MeshChannels::kPositions], positions + 2);
    EXPECT_EQ(buffer->triangleTable().revisions[MeshChannels::kFaceNormals], 0u);
    EXPECT_TRUE(buffer->name().equals("surface"));

    SmartPtr<MeshBuffer> second = buffer;
    MeshBuffer* raw = buffer.get();
    buffer = nullptr;
    EXPECT_EQ(raw->id(), 3);
}
}
