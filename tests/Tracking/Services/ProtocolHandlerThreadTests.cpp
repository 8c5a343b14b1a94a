// An initialisation request answered on another thread, as the HTTP
// connection answers it, while the client waits on the kit's own clock.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Tracking/Base/HttpClient.h"
#include "Tracking/ImageTargets/CloudSupport/ProtocolHandler.h"
#include "tests/support/InitialisingProtocolHandler.h"

using namespace VRIX;
using namespace VRIX::ImageTargets;

namespace
{
struct PendingRequest
{
    PLHttpCallback callback;
    void* userData;
};

// Answers every request 200 from a thread of its own after a short delay;
// cancel waits for that thread, as the platform's does for a completion
// in progress.
class AnsweringHttpClient : public HttpConnectionProvider
{
public:
    ~AnsweringHttpClient() override { join(); }
    ARHttpRequest_t* create(const char*, uint32_t, uint32_t, uint32_t, PLHttpCallback callback,
                            void* userData) override
    {
        m_Request = PendingRequest{callback, userData};
        return reinterpret_cast<ARHttpRequest_t*>(&m_Request);
    }
    int destroy(ARHttpRequest_t*) override
    {
        join();
        return 0;
    }
    int send(ARHttpRequest_t*) override
    {
        m_Answer = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            m_Request.callback(200, nullptr, 0, nullptr, nullptr, 0, m_Request.userData);
        });
        return 0;
    }
    int cancel(ARHttpRequest_t*) override
    {
        join();
        return 0;
    }

private:
    void join()
    {
        if (m_Answer.joinable())
            m_Answer.join();
    }
    PendingRequest m_Request{};
    std::thread m_Answer;
};
}

TEST(ProtocolHandlerThreads, AnAnswerFromTheConnectionsThreadEndsTheWaitAtTheNextCheck)
{
    AnsweringHttpClient client;
    orvex::test::InitialisingHandler handler(&client);
    handler.setServiceAddress("https://reco.example.invalid");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(RunInitRequest(handler));
    // Well before the 10-second limit (the answer comes after 30 ms).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
