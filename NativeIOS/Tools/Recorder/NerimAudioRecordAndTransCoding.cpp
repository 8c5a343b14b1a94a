/*
 * Records the microphone into a WAV file in the documents folder and tells its delegate when the
 * sound is complete. beginRecordByFileName makes the recorder, sets up the shared audio session
 * and starts; a posted notification can then pause or resume it, until endRecord stops it and
 * reports.
 */
#include "NativeIOS/Tools/Recorder/NerimAudioRecordAndTransCoding.h"

#include "Platform/Folders.h"
#include "Platform/Media/MoviePlayer.h"

using orvex::foundation::NotificationCenter;
using orvex::foundation::Value;
using orvex::media::AudioRecorder;
using orvex::media::AudioSession;

const char* const NerimAudioRecordAndTransCoding::kToRecordOrPauseNotification = "toRecordOrPause";

namespace
{
// A path as a file URL: UTF-8 bytes outside the unreserved set and "/" escaped.
std::string FileURL(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '/')
            url.push_back(char(c));
        else
        {
            // High half first: byte C3 becomes "%C3". The loop's unsigned char keeps bytes from 80
            // up from giving a negative index.
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 15]);
        }
    }
    return url;
}
}

NerimAudioRecordAndTransCoding::~NerimAudioRecordAndTransCoding()
{
    // The observer's callback captures this object, so it must not outlast it.
    NotificationCenter::Default().RemoveObserver(this);
}

std::string NerimAudioRecordAndTransCoding::getPathByFileName(const std::string& name, const std::string& type)
{
    return std::string(GetDocumentsPath()) + "/" + name + "." + type;
}

orvex::foundation::ValuePtr NerimAudioRecordAndTransCoding::getAudioRecorderSettingDict()
{
    // One channel of 16-bit samples at 44100 a second makes 88200 bytes of sound a second.
    return Value::Dictionary({
        {orvex::media::kAudioSampleRateKey, Value::Double(44100.0)},
        {orvex::media::kAudioFormatIDKey, Value::Integer(orvex::media::kAudioFormatLinearPCM)},
        {orvex::media::kAudioLinearPCMBitDepthKey, Value::Integer(16)},
        {orvex::media::kAudioNumberOfChannelsKey, Value::Integer(1)},
    });
}

void NerimAudioRecordAndTransCoding::beginRecordByFileName(const std::string& name)
{
    // Removed before it is added, so a second start does not leave two callbacks answering one
    // notification.
    NotificationCenter::Default().RemoveObserver(this);
    NotificationCenter::Default().AddObserver(this, kToRecordOrPauseNotification,
                                              [this](const orvex::foundation::Notification& n) { toRecordOrPause(n); });
    m_RecordFileName = name;
    m_RecordFilePath = getPathByFileName(name, "wav");
    // The earlier recorder, released here, stops.
    m_Recorder = AudioRecorder::Create(FileURL(m_RecordFilePath), getAudioRecorderSettingDict(), nullptr);
    if (m_Recorder != nullptr)
    {
        m_Recorder->SetMeteringEnabled(false);
        m_Recorder->PrepareToRecord();
    }
    AudioSession& session = AudioSession::Shared();
    session.SetCategory(AudioSession::kCategoryPlayAndRecord);
    session.SetActive(true);
    // Sound keeps playing through the loudspeaker while the microphone records.
    session.SetRouteOverride(AudioSession::kRouteOverrideSpeaker);
    if (m_Recorder != nullptr)
        m_Recorder->Record();
}

void NerimAudioRecordAndTransCoding::toRecordOrPause(const orvex::foundation::Notification& notification)
{
    // The notification's object is a number value (its posters' contract;
    // the centre carries objects untyped).
    const auto* number = static_cast<const Value*>(notification.object);
    // A null object pauses, just as a zero does.
    if (number != nullptr && number->IntegerValue() != 0)
        startRecord();
    else
        pauseRecord();
}

void NerimAudioRecordAndTransCoding::startRecord()
{
    if (m_Recorder != nullptr)
        m_Recorder->Record();
    _nowPause = false;
}

void NerimAudioRecordAndTransCoding::pauseRecord()
{
    if (m_Recorder == nullptr || !m_Recorder->IsRecording())
        return;
    m_Recorder->Pause();
    _nowPause = true;
}

bool NerimAudioRecordAndTransCoding::isRecording() const
{
    // A paused recorder counts as recording, so endRecord can still finish it; recordingFinished
    // also asks this to learn whether the microphone ever started.
    return m_Recorder != nullptr && (m_Recorder->IsRecording() || _nowPause);
}

void NerimAudioRecordAndTransCoding::endRecord()
{
    if (isRecording())
    {
        m_Recorder->Stop();
        // Cleared before the delegate is told, so an endRecord made from inside wavComplete finds
        // nothing to stop. The report is a direct call: recordingFaild switches merging off only
        // while endRecord runs, and a delayed report would miss that.
        m_Recorder = nullptr;
        if (m_Delegate != nullptr)
            m_Delegate->wavComplete();
    }
    NotificationCenter::Default().RemoveObserver(this);
}
