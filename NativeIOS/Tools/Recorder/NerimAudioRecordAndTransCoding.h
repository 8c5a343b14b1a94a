#pragma once
#include <memory>
#include <string>

#include "Platform/Media/AudioRecorder.h"
#include "Platform/Services/FoundationValue.h"

// The camera view's microphone recorder: records 44.1 kHz 16-bit mono linear
// PCM into "<name>.wav" of the documents folder while the screen is
// recorded, pauses and resumes on the "toRecordOrPause" notification (its
// object a number: non-zero resumes, zero pauses), plays and records through
// the loudspeaker, and tells its delegate when the file is complete (once
// per recording). The notification's object is a foundation::Value number.
// The caller serialises begin and end.
class NerimAudioRecordAndTransCodingDelegate
{
public:
    virtual ~NerimAudioRecordAndTransCodingDelegate() = default;
    virtual void wavComplete() = 0;
};

class NerimAudioRecordAndTransCoding
{
public:
    static const char* const kToRecordOrPauseNotification;

    ~NerimAudioRecordAndTransCoding();

    void beginRecordByFileName(const std::string& name);
    void toRecordOrPause(const orvex::foundation::Notification& notification);
    void startRecord();
    void pauseRecord();
    void endRecord();
    // Whether a recording was begun and not ended (paused counts).
    bool isRecording() const;
    static std::string getPathByFileName(const std::string& name, const std::string& type);
    static orvex::foundation::ValuePtr getAudioRecorderSettingDict();

    const std::shared_ptr<orvex::media::AudioRecorder>& recorder() const { return m_Recorder; }
    const std::string& recordFileName() const { return m_RecordFileName; }
    const std::string& recordFilePath() const { return m_RecordFilePath; }
    bool nowPause() const { return _nowPause; }
    NerimAudioRecordAndTransCodingDelegate* delegate() const { return m_Delegate; }
    void setDelegate(NerimAudioRecordAndTransCodingDelegate* delegate) { m_Delegate = delegate; }

private:
    bool _nowPause = false;
    std::shared_ptr<orvex::media::AudioRecorder> m_Recorder;
    std::string m_RecordFileName;
    std::string m_RecordFilePath;
    NerimAudioRecordAndTransCodingDelegate* m_Delegate = nullptr;  // not owned
};
