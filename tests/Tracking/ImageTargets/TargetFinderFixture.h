#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/RecognitionIdentity.h"
#include "tests/support/VisualSearchAnswers.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/Graph/NodeRequest.h"
#include "Tracking/ImageTargets/Hooks/TargetFinder.h"
#include "Tracking/Services/CloudRecoConfig.h"
#include "Tracking/Services/VisualSearchNode.h"
#include "tests/support/KitGraphFixtures.h"

// A camera that records the outputs asked of it, the cloud-recognition node
// spliced in behind it through a lease, and a configuration source the test
// fills: the finder's surroundings in the image tracker's chain.
namespace orvex::test
{
class RecordingCameraNode : public CountingNode
{
public:
    KIT_TEST_TYPE(RecordingCameraNode, CountingNode, "RecordingCameraNode")

    struct Output
    {
        float x;
        float y;
        uint32_t format;
        bool scaled;
    };

    RecordingCameraNode() : CountingNode("RecordingCamera"), m_Face(this)
    {
        registerInterface(VRIX::IImageSequence::interfaceName(), VRIX::IImageSequence::typeId(), &m_Face);
    }

    std::vector<Output> outputs;

private:
    class Face final : public VRIX::IImageSequence
    {
    public:
        explicit Face(RecordingCameraNode* node) : IImageSequence(node, node->interfaces()), m_Node(*node) {}
        bool open(const PLCameraRecord&) override { return true; }
        bool close() override { return true; }
        bool addOutputFormat(int32_t width, int32_t height, uint32_t format) override
        {
            m_Node.outputs.push_back({static_cast<float>(width), static_cast<float>(height), format, false});
            return true;
        }
        bool addOutputFormatScaled(float x, float y, uint32_t format) override
        {
            m_Node.outputs.push_back({x, y, format, true});
            return true;
        }
        void clearOutputFormats() override {}
        float getAverageFrameTime() override { return 0; }

    private:
        RecordingCameraNode& m_Node;
    };
    Face m_Face;
};

// Answers copies of the records it holds by name.
class TestRecoConfigSource : public VRIX::RecoConfigSource
{
public:
    VRIX::RecoClientParameters* createRecoConfig(const char* name) override
    {
        ++asked;
        for (const VRIX::RecoClientParameters& record : records)
            if (record.name.equals(name))
                return new VRIX::RecoClientParameters(record);
        return nullptr;
    }
    std::vector<VRIX::RecoClientParameters> records;
    int asked = 0;
};

inline VRIX::RecoClientParameters AddressedRecord()
{
    VRIX::RecoClientParameters record;
    VRIX::makeDefaultRecoConfig(record);
    record.base = VRIX::KitString("https://reco.example.invalid");
    return record;
}

// Public: table-driven cases arrange the fixture from lambdas.
class TargetFinderTest : public ::testing::Test
{
protected:
    // The identifiers of the recognition client's token, before and after
    // everything the test makes.
    orvex::test::RecognitionIdentity identity;
    orvex::test::RefusingTransport transport;  // outlives the node

public:
    void SetUp() override
    {
        // After any hooks a derived fixture installed.
        orvex::test::RecognitionIdentity::Install();
        graph = VRIX::SmartPtr<VRIX::NodeGraph>(MakeTestGraph());
        graph->registerFactory(new VRIX::TypedNodeFactory<RecordingCameraNode>("RecordingCamera"));
        graph->registerFactory(VRIX::MakeVisualSearchNodeFactory());
        chain = BuildChain(*graph, {"RecordingCamera"});
        leases = std::make_unique<VRIX::NodeHandleManager>(graph.get());
        VRIX::NodeSpec wanted;
        wanted.setRoot(camera());
        wanted.setNodeType("VisualSearch");
        VRIX::NodeHandleResult made = leases->getOrCreate(wanted, 0);
        ASSERT_NE(made.handle.get(), nullptr);
        lease = made.handle;
        client = made.client;
        node().setHttpClient(&transport);  // no request leaves the machine
        source = TestRecoConfigSource();
        source.records.push_back(AddressedRecord());
        finder = std::make_unique<VRIX::ImageTargets::TargetFinder>();
        finder->setConfigSource(&source);
    }
    void TearDown() override
    {
        finder.reset();
        lease = nullptr;
        leases.reset();
        chain = Chain();
        graph->tearDown();
    }

    VRIX::INode* camera() const { return chain.nodes[0].get(); }
    RecordingCameraNode& recordingCamera() const { return *NodeOf<RecordingCameraNode>(camera()); }
    VRIX::VisualSearch& node() const { return *static_cast<VRIX::VisualSearch*>(lease->node()->node()); }
    VRIX::IVisualSearch& search() const { return *lease->node()->node()->findInterface<VRIX::IVisualSearch>(); }
    bool Attach() { return finder->attach(camera(), lease.get(), client); }
    // Attached and initialised with the test's keys.
    void Initialise()
    {
        ASSERT_TRUE(Attach());
        ASSERT_EQ(finder->startInit("user-key-1234", "secret-key-5678"), 1);
        finder->waitUntilInitFinished();
        ASSERT_EQ(finder->getInitState(), VRIX::ImageTargets::TargetFinder::kInitSucceeded);
    }

    VRIX::SmartPtr<VRIX::NodeGraph> graph;
    Chain chain;
    std::unique_ptr<VRIX::NodeHandleManager> leases;
    VRIX::SmartPtr<VRIX::NodeHandle> lease;
    uint32_t client = 0;
    TestRecoConfigSource source;
    std::unique_ptr<VRIX::ImageTargets::TargetFinder> finder;
};
}
