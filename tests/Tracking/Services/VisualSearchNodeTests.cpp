// The cloud-recognition node's interface over its recognition client: its
// initialisation with a configuration and credentials, requests, results
// and target activations reach the client; the camera's name and the query
// format are kept.
#include <gtest/gtest.h>

#include "Tracking/Services/CloudRecoConfig.h"
#include "Tracking/Services/VisualSearchNode.h"

using namespace VRIX;

TEST(VisualSearchNode, TheInterfaceDrivesTheRecognitionClient)
{
    SmartPtr<BaseNode> node(new VisualSearch());
    auto* search = node->findInterface<IVisualSearch>();
    auto* vision = node->findInterface<IVisionTracker>();
    ASSERT_TRUE(search != nullptr && vision != nullptr);
    CloudRecoClient& client = *search->client();
    SmartPtr<CloudRecoConfig> config(new CloudRecoConfig());

    // No configuration, then no credentials, then a refusing client.
    EXPECT_EQ(search->init(nullptr), -2);
    EXPECT_EQ(search->init(config.get()), -1);
    search->setCredentials(KitString("user"), KitString("secret"));
    client.answers.init = false;
    EXPECT_EQ(search->init(config.get()), -1);
    client.answers.init = true;
    ASSERT_EQ(search->init(config.get()), 2);
    EXPECT_TRUE(client.hasKeys());
    EXPECT_TRUE(static_cast<VisualSearch*>(node.get())->userKey().equals("user"));

    ASSERT_TRUE(search->startRequests());
    EXPECT_TRUE(search->isRequesting());
    CloudRecoResult found;
    found.name = "poster";
    client.answers.updateStatus = 2;
    client.answers.results.pushBack(found);
    EXPECT_EQ(search->update(), 2);
    ASSERT_EQ(search->resultCount(), 1);
    EXPECT_TRUE(search->result(0)->name.equals("poster"));
    EXPECT_EQ(search->result(1), nullptr);
    EXPECT_EQ(search->setTargetActive(KitString("u1"), 7, true), 1);
    ASSERT_EQ(client.cloudTargetCalls().size(), 1u);
    EXPECT_EQ(client.cloudTargetCalls()[0].number, 7);
    EXPECT_TRUE(search->stopRequests());
    EXPECT_FALSE(search->isRequesting());
    VisualSearchPoint points[4];
    EXPECT_EQ(search->featurePoints(points, 4, 2), 0);
    EXPECT_TRUE(search->deinit());

    auto& typed = *static_cast<VisualSearch*>(node.get());
    EXPECT_EQ(typed.queryFormat(), 0x10001101u);
    search->setQueryFormat(0x10001102);
    EXPECT_EQ(typed.queryFormat(), 0x10001102u);
    vision->setCameraName(KitString("back"));
    EXPECT_TRUE(vision->getCameraName().equals("back"));
    EXPECT_TRUE(vision->setCalibration(nullptr));
}
