// A mesh's channel table as its users touch it: the slots, making a
// channel, the idioms (get or create, write, exchange, share, clear all,
// copy out) and the revisions each raises; the pieces of a mesh holder's
// list, their shared tables and their clear; the holder's clear and publish.
#include <gtest/gtest.h>

#include <vector>

#include "Tracking/Graph/AttributeKinds.h"
#include "Tracking/SLAMReconstruction/ReconstructionMesh.h"

namespace VRIX
{
namespace
{
using Ch = MeshChannels;
}

// The slots the system fills and those it does not; making a channel when
// its slot is empty (revision 2, elements emptied), refusing when it is
// made already (the channel untouched) or when the slot holds none.
TEST(MeshChannels, SlotsAndMakingAChannel)
{
    const struct
    {
        int32_t attribute, type;
        Ch::Channel channel;
    } slots[] = {{0, 1, Ch::kPositions},          {1, 1, Ch::kNormals},     {2, 2, Ch::kTextureCoordinates},
                 {3, 4, Ch::kColours},            {4, 6, Ch::kIndices},     {4, 5, Ch::kShortIndices},
                 {5, 1, Ch::kFaceNormals},        {0, 0, Ch::kChannelCount}, {0, 3, Ch::kChannelCount},
                 {4, 7, Ch::kChannelCount},       {6, 1, Ch::kChannelCount}, {-1, 1, Ch::kChannelCount},
                 {1, 2, Ch::kChannelCount}, {0, 9, Ch::kChannelCount}};
    for (const auto& slot : slots)
        EXPECT_EQ(Ch::channelAt(slot.attribute, slot.type), slot.channel) << slot.attribute << ", " << slot.type;

    SmartPtr<MeshChannels> table(new MeshChannels());
    table->positions = {1, 2, 3};  // left by a writer that raised nothing
    ASSERT_TRUE(table->createChannel(0, 1));
    EXPECT_TRUE(table->positions.empty());
    EXPECT_EQ(table->revisions[Ch::kPositions], 2u);
    table->positions = {4, 5, 6};
    table->raise(Ch::kPositions);
    EXPECT_FALSE(table->createChannel(0, 1)) << "made already";
    EXPECT_EQ(table->positions, (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(table->revisions[Ch::kPositions], 3u);
    // An element type past 6 (or any slot no channel fills) makes none.
    EXPECT_FALSE(table->createChannel(1, 7));
    EXPECT_FALSE(table->createChannel(0, 0));
    for (Ch::Channel c : {Ch::kNormals, Ch::kIndices, Ch::kFaceNormals})
        EXPECT_FALSE(table->hasChannel(c));
    EXPECT_FALSE(table->hasChannel(Ch::kChannelCount));
}

// Get or create keeps a made channel's elements; exchange hands an array
// over without a copy and takes the old one back; every writer raises its
// channel once; clear all empties every channel and raises each made one by
// 2, a channel never made staying unmade.
TEST(MeshChannels, IdiomsRaiseTheRevisionsTheyChange)
{
    MeshChannels table;
    std::vector<uint32_t>& indices = table.channel<Ch::kIndices>();
    EXPECT_EQ(table.revisions[Ch::kIndices], 2u);
    indices.assign({0, 1, 2});
    table.raise(Ch::kIndices);
    EXPECT_EQ(table.channel<Ch::kIndices>().size(), 3u) << "get keeps what is there";
    EXPECT_EQ(table.revisions[Ch::kIndices], 3u);

    std::vector<float> built(3 * 1000, 0.5f);
    const float* storage = built.data();
    table.exchange<Ch::kPositions>(built);
    EXPECT_EQ(table.positions.data(), storage);
    EXPECT_TRUE(built.empty()) << "the table's old elements";
    EXPECT_EQ(table.revisions[Ch::kPositions], 1u);

    table.channel<Ch::kFaceNormals>().assign({0, 0, 1});
    const uint64_t before[3] = {table.revisions[Ch::kIndices], table.revisions[Ch::kPositions],
                                table.revisions[Ch::kFaceNormals]};
    const size_t capacity = table.positions.capacity();
    table.clearAll();
    EXPECT_TRUE(table.indices.empty() && table.positions.empty() && table.faceNormals.empty());
    EXPECT_EQ(table.positions.capacity(), capacity);
    EXPECT_EQ(table.revisions[Ch::kIndices], before[0] + 2);
    EXPECT_EQ(table.revisions[Ch::kPositions], before[1] + 2);
    EXPECT_EQ(table.revisions[Ch::kFaceNormals], before[2] + 2);
    EXPECT_EQ(table.revisions[Ch::kColours], 0u);
}

// A table that shares another's vertices sees changes made through either,
// and keeps them when the other table's owner lets it go.
TEST(MeshChannels, SharedVerticesOutliveTheirOwnersReference)
{
    SmartPtr<MeshChannels> owner(new MeshChannels());
    SmartPtr<MeshChannels> sharer(new MeshChannels());
    owner->channel<Ch::kPositions>().assign({1, 2, 3, 4, 5, 6});
    sharer->shareVertices(owner.get());
    EXPECT_EQ(sharer->vertexCount(), 2u);
    owner->positions[0] = 9;
    EXPECT_EQ(sharer->vertexPositions()[0], 9.0f);
    MeshChannels* raw = owner.get();
    owner.reset();
    EXPECT_EQ(sharer->vertexPositions()[5], 6.0f);
    EXPECT_EQ(sharer->sharedVertices.get(), raw);
    sharer->shareVertices(nullptr);
    EXPECT_EQ(sharer->vertexCount(), 0u);
}

// Copy out: a mesh's vertices (those it shares), normals and triangles,
// the second table's indices, its 16-bit indices where it has no 32-bit
// ones; the lists it held before replaced.
TEST(MeshChannels, CopyOutFillsTheMeshRecord)
{
    SmartPtr<MeshChannels> vertices(new MeshChannels());
    vertices->channel<Ch::kPositions>().assign({0, 0, 0, 1, 0, 0, 0, 1, 0});
    vertices->channel<Ch::kNormals>().assign({0, 0, 1, 0, 0, 1, 0, 0, 1});
    MeshChannels surface, outline;
    surface.shareVertices(vertices.get());
    surface.channel<Ch::kIndices>().assign({0, 1, 2});
    outline.channel<Ch::kShortIndices>().assign({0, 1, 2, 0});
    SmartPtr<KitMesh> mesh(new KitMesh());
    mesh->secondIndices.pushBack(42);
    CopyOutMesh(surface, &outline, *mesh);
    ASSERT_EQ(mesh->vertices.size(), 3u);
    EXPECT_EQ(mesh->vertices[1].x, 1.0f);
    ASSERT_EQ(mesh->normals.size(), 3u);
    EXPECT_EQ(mesh->normals[2].z, 1.0f);
    EXPECT_EQ(std::vector<int32_t>(mesh->indices.begin(), mesh->indices.end()), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(std::vector<int32_t>(mesh->secondIndices.begin(), mesh->secondIndices.end()),
              (std::vector<int32_t>{0, 1, 2, 0}));
    CopyOutMesh(surface, nullptr, *mesh);
    EXPECT_TRUE(mesh->secondIndices.empty());
}

// A piece makes the main table's five channels and its index table's own
// indices over the main table's vertices; copies share both tables (and
// the object), and one copy gone leaves the other whole; clear empties
// every channel (raising each) and resets the rest.
TEST(MeshPiece, TablesSharedByCopiesAndCleared)
{
    MeshPiece piece;
    for (Ch::Channel c : {Ch::kPositions, Ch::kNormals, Ch::kTextureCoordinates, Ch::kColours, Ch::kIndices})
        EXPECT_EQ(piece.mainChannels->revisions[c], 2u) << c;
    EXPECT_FALSE(piece.mainChannels->hasChannel(Ch::kShortIndices));
    EXPECT_EQ(piece.indexChannels->revisions[Ch::kIndices], 2u);
    EXPECT_EQ(piece.indexChannels->sharedVertices.get(), piece.mainChannels.get());
    EXPECT_EQ(piece.scale, 1.0f);
    EXPECT_EQ(piece.id, -1);

    piece.mainChannels->channel<Ch::kPositions>().assign({1, 2, 3});
    piece.indexChannels->channel<Ch::kIndices>().assign({0, 0, 0});
    piece.object = new KitMesh();
    piece.id = 7;
    {
        MeshPiece copy(piece);
        EXPECT_EQ(copy.mainChannels.get(), piece.mainChannels.get());
        EXPECT_EQ(copy.indexChannels.get(), piece.indexChannels.get());
        EXPECT_EQ(copy.object.get(), piece.object.get());
        EXPECT_EQ(copy.id, 7);
        MeshPiece assigned;
        assigned = copy;
        EXPECT_EQ(assigned.indexChannels->vertexCount(), 1u);
    }
    EXPECT_EQ(piece.indexChannels->vertexPositions()[2], 3.0f);
    EXPECT_EQ(piece.mainChannels->getRefCount(), 2) << "its own and the index table's";

    piece.clear();
    EXPECT_TRUE(piece.mainChannels->positions.empty());
    EXPECT_TRUE(piece.indexChannels->indices.empty());
    EXPECT_EQ(piece.mainChannels->revisions[Ch::kPositions], 3u);
    EXPECT_EQ(piece.indexChannels->revisions[Ch::kIndices], 3u);
    EXPECT_FALSE(piece.object);
    EXPECT_EQ(piece.id, -1);
}

// The holder's publish raises the five channels it writes; its clear
// empties both tables and raises each made channel by 2.
TEST(MeshChannels, TheHoldersPublishAndClearRaiseWhatTheyTouch)
{
    SmartPtr<MeshBuffer> buffer(new MeshBuffer(2));
    MeshChannels data;
    data.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    data.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
    data.indices = {0, 1, 2};
    buffer->publish(data);
    buffer->lock();
    const MeshChannels& triangles = buffer->triangleTable();
    for (Ch::Channel c : {Ch::kPositions, Ch::kNormals, Ch::kColours, Ch::kTextureCoordinates, Ch::kIndices})
        EXPECT_EQ(triangles.revisions[c], 1u) << c;
    EXPECT_EQ(triangles.revisions[Ch::kShortIndices], 0u);
    buffer->lineTable().channel<Ch::kIndices>().assign({0, 1});
    buffer->unlock();
    buffer->clear();
    buffer->lock();
    EXPECT_EQ(buffer->triangleTable().vertexCount(), 0u);
    EXPECT_EQ(buffer->triangleTable().revisions[Ch::kPositions], 3u);
    EXPECT_EQ(buffer->triangleTable().revisions[Ch::kFaceNormals], 0u);
    EXPECT_TRUE(buffer->lineTable().indices.empty());
    EXPECT_EQ(buffer->lineTable().revisions[Ch::kIndices], 4u);
    buffer->unlock();
}
}
