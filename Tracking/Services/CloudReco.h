#pragma once
#include <cstdint>

#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitVector.h"

// The cloud-recognition client as the target finder drives it. This form
// records the calls by name, in order, and answers what tests set; the
// recognition node, its protocol and its configuration documents join it in
// place. The keys it is given are not kept (only whether both were given).
namespace VRIX
{
template<class Element>
class ImageBufferOf;

// One search result of the last update.
struct CloudRecoResult
{
    KitString name;
    KitString uniqueTargetId;
    float targetSize = 0;
    KitString metaData;
    int32_t trackingRating = 0;
    // The target's image (not owned; null when the result carries none),
    // which a search result copies for the image target made from it.
    const ImageBufferOf<uint8_t>* image = nullptr;
    // Handed back with the cloud target's activation.
    int32_t number = 0;
};

// Who hears that a cloud target's data set was activated or deactivated:
// the target's unique id and its search result's number go back to the
// recognition side. Any answer is the recognition side's.
class CloudTargetActivation
{
public:
    virtual ~CloudTargetActivation() = default;
    virtual int32_t setCloudTargetActive(const KitString& uniqueTargetId, int32_t number, bool active) = 0;
};

class CloudRecoRecorder : public CloudTargetActivation
{
public:
    struct Answers
    {
        bool init = true;
        int32_t initState = 1;  // what getInitState and waitForInit answer after init
        bool startRecognition = true;
        bool stop = true;
        int32_t updateStatus = 0;
        KitVector<CloudRecoResult> results;
        int32_t setCloudTargetActive = 1;
    };
    // Each setCloudTargetActive, in order.
    struct CloudTargetCall
    {
        KitString uniqueTargetId;
        int32_t number;
        bool active;
    };

    CloudRecoRecorder() = default;
    ~CloudRecoRecorder() override = default;
    CloudRecoRecorder(const CloudRecoRecorder&) = delete;
    CloudRecoRecorder& operator=(const CloudRecoRecorder&) = delete;

    // False for a null key.
    virtual bool init(const char* accessKey, const char* secretKey);
    // 0 before init.
    virtual int32_t getInitState();
    // The third operation: waits for a started initialisation, then answers
    // its state.
    virtual int32_t waitForInit();
    virtual bool deinit();
    virtual bool startRecognition();
    virtual bool stop();
    virtual bool isRequesting() const { return m_Requesting; }
    // The status of the last request; the results become those answered.
    virtual int32_t update();
    // A cloud target's data set was activated or deactivated: the identifier
    // and number go back to the recognition side. 0 before init; the answer
    // set otherwise.
    int32_t setCloudTargetActive(const KitString& uniqueTargetId, int32_t number, bool active) override;
    int32_t resultCount() const { return static_cast<int32_t>(m_Results.size()); }
    // Null outside 0..count-1.
    const CloudRecoResult* result(int32_t index) const;
    void setConfigurationProvider(void* provider);
    void setUIScanlineColor(float r, float g, float b);
    void setUIPointColor(float r, float g, float b);

    bool hasKeys() const { return m_HasKeys; }
    void* configurationProvider() const { return m_Provider; }
    const float* scanlineColor() const { return m_ScanlineColor; }
    const float* pointColor() const { return m_PointColor; }
    const KitVector<KitString>& calls() const { return m_Calls; }
    const KitVector<CloudTargetCall>& cloudTargetCalls() const { return m_CloudTargetCalls; }

    Answers answers;

private:
    void note(const char* call) { m_Calls.pushBack(KitString(call)); }

    bool m_HasKeys = false;
    bool m_Initialised = false;
    bool m_Requesting = false;
    void* m_Provider = nullptr;
    float m_ScanlineColor[3] = {1, 1, 1};
    float m_PointColor[3] = {1, 1, 1};
    KitVector<CloudRecoResult> m_Results;
    KitVector<KitString> m_Calls;
    KitVector<CloudTargetCall> m_CloudTargetCalls;
};
}
