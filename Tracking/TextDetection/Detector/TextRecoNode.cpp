#include "Tracking/TextDetection/Detector/TextRecoNode.h"

#include <cstring>

#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/PixelFormats.h"
#include "Tracking/Graph/AttributeStore.h"
#include "Tracking/Graph/CameraNode.h"
#include "Tracking/Graph/NodeGraph.h"
#include "Tracking/TextDetection/Detector/TextEngine.h"

namespace VRIX
{
VRIX_DEFINE_TYPE(TextRecoNode, "TextReco")

using TextDetection::AttributeWord;
using RoiRect = TextDetection::TextRegion;

namespace
{
constexpr uint32_t kPoseTracked = 4;
constexpr uint32_t kPoseExtended = 8;

bool IsGrey8(const SharedImage* image)
{
    return image != nullptr && image->format() == kPixelFormatGrayscale;
}
}

// ---- the interfaces ---------------------------------------------------------------

// The handle's startTracking, stopTracking and activate.
class TextRecoNode::TrackerFace final : public ITracker
{
public:
    explicit TrackerFace(TextRecoNode* node) : ITracker(node, node->interfaces()), m_Node(*node) {}
    bool start() override { return m_Node.initTracker(); }
    bool stop() override { return m_Node.deinitTracker(); }
    void activate(void*) override { m_Node.onTrackerStart(); }

private:
    TextRecoNode& m_Node;
};

class TextRecoNode::VisionFace final : public TextDetection::TextVisionTracker
{
public:
    explicit VisionFace(TextRecoNode* node) : TextVisionTracker(node, node->interfaces()), m_Node(*node) {}
    void setCameraName(const KitString& name) override { m_Node.setCameraName(name); }
    KitString getCameraName() override { return m_Node.cameraName(); }
    bool setCalibration(const CameraCalibration* calibration) override
    {
        if (calibration == nullptr)
            return m_Node.initCamera(false);
        {
            KitLockGuard<KitMutex> frame(m_Node.m_FrameLock);
            m_Node.m_Calibration = *calibration;
        }
        return m_Node.initCamera(true);
    }
    bool setImageSize(int32_t width, int32_t height) override { return m_Node.setProcessingSize(width, height); }
    bool getImageFormats(KitVector<ImageFormatRecord>& out) override { return m_Node.getRequiredFormats(out); }
    bool setRegionOfInterest(const RoiRect& region, int32_t upDirection) override
    {
        return m_Node.setRegionOfInterest(region, upDirection);
    }
    bool getRegionOfInterest(RoiRect& region, int32_t& upDirection) override
    {
        return m_Node.getRegionOfInterest(region, upDirection);
    }

private:
    TextRecoNode& m_Node;
};

class TextRecoNode::WordListFace final : public TextDetection::WordListInterface
{
public:
    explicit WordListFace(TextRecoNode* node) : WordListInterface(node, node->interfaces()), m_Node(*node) {}
    bool loadPackage(const StoragePath& path) override { return VRIX::loadPackage(path); }
    int32_t addWordsFromFile(const StoragePath& path) override { return EngineWordLists::addWordsFromFile(path); }
    int32_t getWordCount() override { return EngineWordLists::wordCount(); }
    bool addWord(const KitWideString& word) override { return EngineWordLists::addWord(word); }
    bool removeWord(const KitWideString& word) override { return EngineWordLists::removeWord(word); }
    bool containsWord(const KitWideString& word) override { return EngineWordLists::containsWord(word); }
    bool unloadAll() override { return EngineWordLists::unloadAll(m_Node.m_Filter); }

private:
    TextRecoNode& m_Node;
};

class TextRecoNode::WordFilterFace final : public TextDetection::WordFilterInterface
{
public:
    explicit WordFilterFace(TextRecoNode* node) : WordFilterInterface(node, node->interfaces()), m_Filter(node->m_Filter)
    {
    }
    int32_t getMode() override { return m_Filter.mode(); }
    int32_t setMode(int32_t mode) override { return m_Filter.setMode(mode); }
    int32_t count() override { return m_Filter.count(); }
    const KitWideString* wordAt(int32_t index) override { return m_Filter.wordAt(index); }
    bool add(const KitWideString& word) override { return m_Filter.add(word); }
    bool remove(const KitWideString& word) override { return m_Filter.remove(word); }
    bool contains(const KitWideString& word) override { return m_Filter.contains(word); }
    int32_t clear() override { return m_Filter.clear(); }
    int32_t loadFile(const StoragePath& path) override { return m_Filter.loadFile(path); }

private:
    WordFilterList& m_Filter;
};

class TextRecoNode::RecoControlFace final : public TextDetection::RecoControlInterface
{
public:
    explicit RecoControlFace(TextRecoNode* node) : RecoControlInterface(node, node->interfaces()), m_Node(*node) {}
    int32_t setMode(int32_t mode) override { return m_Node.setMode(mode); }
    int32_t getMode() override { return m_Node.getMode(); }

private:
    TextRecoNode& m_Node;
};

// The graph camera of the input name, looked up on every call (cameras come
// and go with the graph's sources).
class TextRecoNode::CameraLink final : public TextRecoCamera
{
public:
    CameraLink(NodeGraph* graph, const KitString& name)
    {
        if (graph == nullptr)
            return;
        KitVector<SmartPtr<INode>> cameras;
        graph->findNodesWithInterface(ICamera::typeId(), cameras);
        for (const SmartPtr<INode>& node : cameras)
            if (node->getInstanceName().equals(name.c_str()))
            {
                m_Node = node;
                m_Camera = node->node()->findInterface<ICamera>();
                break;
            }
    }
    bool found() const { return m_Camera != nullptr; }
    bool isFocusModeSupported(int32_t mode) override { return m_Camera->isFocusModeSupported(mode); }
    bool setFocusMode(int32_t mode) override { return m_Camera->setFocusMode(mode); }
    bool isFocusing() override
    {
        bool adjusting = false;
        return m_Camera->isLensAdjusting(&adjusting) && adjusting;
    }
    bool videoSize(int32_t* width, int32_t* height) override
    {
        const int32_t selected = m_Camera->getSelectedVideoMode();
        if (selected < 0)
            return false;
        const VideoModeInfo mode = m_Camera->getVideoMode(selected);
        *width = mode.width;
        *height = mode.height;
        return true;
    }
    bool setFocusArea(float left, float top, float right, float bottom) override
    {
        const ARCameraFocusRegion_ region{1.0f, left, top, right, bottom};
        return m_Camera->setFocusRegion(region);
    }

private:
    SmartPtr<INode> m_Node;
    ICamera* m_Camera = nullptr;
};

// ---- the node ---------------------------------------------------------------------

TextRecoNode::TextRecoNode()
    : BaseNode(1, 1, "TextReco"),
      m_TrackerFace(new TrackerFace(this)),
      m_VisionFace(new VisionFace(this)),
      m_WordFilterFace(new WordFilterFace(this)),
      m_WordListFace(new WordListFace(this)),
      m_RecoControlFace(new RecoControlFace(this)),
      m_Focus(KitTimestamp::now()),
      m_InputName("camera-back"),
      m_Monitor(40)
{
    registerInterface(ITracker::interfaceName(), ITracker::typeId(), m_TrackerFace);
    registerInterface(IVisionTracker::interfaceName(), IVisionTracker::typeId(), m_VisionFace);
    registerInterface(TextDetection::WordFilterInterface::interfaceName(), TextDetection::WordFilterInterface::typeId(),
                      m_WordFilterFace);
    registerInterface(TextDetection::WordListInterface::interfaceName(), TextDetection::WordListInterface::typeId(),
                      m_WordListFace);
    registerInterface(TextDetection::RecoControlInterface::interfaceName(),
                      TextDetection::RecoControlInterface::typeId(), m_RecoControlFace);
    m_Monitor.frameSource = &m_MonitorSource;
    m_Monitor.setFractions(0.25f, 0.5f, 0.5f);
    m_Monitor.nextDetectionTime = KitTimestamp::fromNanoseconds(0);
    m_Monitor.detectionInterval = 0.2f;
    m_Monitor.minFramesBetweenDetections = 7;
    // The first frame re-detects.
    m_Monitor.framesSinceDetection = 8;
}

TextRecoNode::~TextRecoNode()
{
    // A worker still running would read into what goes here.
    stopThread();
    if (m_Config.engineCreated)
        TextEngine::destroy();
    delete m_TrackerFace;
    delete m_VisionFace;
    delete m_WordFilterFace;
    delete m_WordListFace;
    delete m_RecoControlFace;
}

bool TextRecoNode::configure(const XmlElement* element)
{
    RecoRegion requested;
    {
        KitLockGuard<KitMutex> region(m_RegionLock);
        requested = m_RequestedRegion;
    }
    KitString wordList;
    const bool read = ReadTextRecoConfig(element, requested, wordList);
    {
        // The values read before a refusal stay.
        KitLockGuard<KitMutex> region(m_RegionLock);
        m_RequestedRegion = requested;
        if (read)
            m_RegionSet = m_RegionChanged = true;
    }
    if (!read)
        return false;
    initTracker();
    VRIX::loadPackage(StoragePath(wordList.c_str(), kStorageFull));
    return true;
}

bool TextRecoNode::initTracker()
{
    // The engine is the process's: one the tracker's word list made before
    // the camera came (with its list loaded) is used, not refused.
    if (!TextEngine::exists())
        m_Config.engineCreated = TextEngine::create();
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return false;
    graph->attributePool().registerFactory(new TextDetection::AttributeWordFactory());
    KitLockGuard<KitMutex> frame(m_FrameLock);
    m_MonitorSource.setSource(graph);
    m_Monitor.reset();
    m_Focus.lastRefocusTime = KitTimestamp::now();
    return true;
}

bool TextRecoNode::deinitTracker()
{
    abortProcessing();
    waitIdle();
    stopThread();
    if (m_Config.engineCreated)
    {
        TextEngine::destroy();
        m_Config.engineCreated = false;
    }
    return true;
}

void TextRecoNode::onTrackerStart()
{
    if (m_Config.applyModeAtStart && TextEngine::setMode(m_Config.modeAtStart) != 0)
        m_Config.recognitionMode = m_Config.modeAtStart;
}

int32_t TextRecoNode::setMode(int32_t mode)
{
    const int32_t taken = TextEngine::setMode(mode);
    if (taken != 0)
        m_Config.recognitionMode = mode;
    return taken;
}

void TextRecoNode::setCameraName(const KitString& name)
{
    KitLockGuard<KitMutex> frame(m_FrameLock);
    {
        KitLockGuard<KitMutex> region(m_RegionLock);
        m_InputName = name;
    }
    configureMonitor();
}

KitString TextRecoNode::cameraName() const
{
    KitLockGuard<KitMutex> region(m_RegionLock);
    return m_InputName;
}

void TextRecoNode::configureMonitor()
{
    const KitString name = cameraName();
    if (name.empty() || m_ProcessingSize[0] <= 0 || m_ProcessingSize[1] <= 0)
        return;
    const KitSize size{m_ProcessingSize[0], m_ProcessingSize[1]};
    m_MonitorSource.configureLevels(name, size);
    m_Monitor.setMaskSize(size.width, size);
}

bool TextRecoNode::initCamera(bool skipCalibration)
{
    KitLockGuard<KitMutex> frame(m_FrameLock);
    if (!skipCalibration)
    {
        CameraCalibration read;
        if (!ReadCameraCalibration(getGraph(), cameraName().c_str(), read))
            return false;
        m_Calibration = read;
    }
    const int32_t width = static_cast<int32_t>(m_Calibration.width);
    const int32_t height = static_cast<int32_t>(m_Calibration.height);
    if (m_ProcessingSize[0] < 0 || m_ProcessingSize[1] < 0)
    {
        m_ProcessingSize[0] = width;
        m_ProcessingSize[1] = height;
    }
    {
        KitLockGuard<KitMutex> region(m_RegionLock);
        if (!m_RegionSet)
        {
            m_RequestedRegion.x = m_RequestedRegion.y = 0;
            m_RequestedRegion.width = width;
            m_RequestedRegion.height = height;
            m_RegionSet = m_RegionChanged = true;
        }
    }
    configureMonitor();
    m_Monitor.reset();
    return true;
}

bool TextRecoNode::setProcessingSize(int32_t width, int32_t height)
{
    KitLockGuard<KitMutex> frame(m_FrameLock);
    m_ProcessingSize[0] = width;
    m_ProcessingSize[1] = height;
    configureMonitor();
    return true;
}

bool TextRecoNode::getRequiredFormats(KitVector<ImageFormatRecord>& out)
{
    out.clear();
    KitLockGuard<KitMutex> frame(m_FrameLock);
    const int32_t width = static_cast<int32_t>(m_Calibration.width);
    const int32_t height = static_cast<int32_t>(m_Calibration.height);
    if (static_cast<int64_t>(width) * height == 0)
        return false;
    out.pushBack(ImageFormatRecord{width, height, kPixelFormatGrayscale, 1});
    out.pushBack(ImageFormatRecord{m_ProcessingSize[0], m_ProcessingSize[1], kPixelFormatGrayscale, 1});
    return true;
}

bool TextRecoNode::setRegionOfInterest(const RoiRect& region, int32_t upDirection)
{
    if (upDirection < 1 || upDirection > 4)
        return false;
    // The application's values: a size beyond 32 bits is refused, not wrapped.
    const int64_t width = static_cast<int64_t>(region.values[1]) - region.values[0];
    const int64_t height = static_cast<int64_t>(region.values[3]) - region.values[2];
    if (width < INT32_MIN || width > INT32_MAX || height < INT32_MIN || height > INT32_MAX)
        return false;
    KitLockGuard<KitMutex> guard(m_RegionLock);
    m_RequestedRegion = RecoRegion{region.values[0], region.values[2], static_cast<int32_t>(width),
                                   static_cast<int32_t>(height), upDirection};
    m_RegionSet = m_RegionChanged = true;
    return true;
}

bool TextRecoNode::getRegionOfInterest(RoiRect& region, int32_t& upDirection)
{
    KitLockGuard<KitMutex> guard(m_RegionLock);
    if (!m_RegionSet)
        return false;
    const RecoRegion& r = m_RequestedRegion;
    region = RoiRect{{r.x, static_cast<int32_t>(static_cast<int64_t>(r.x) + r.width), r.y,
                         static_cast<int32_t>(static_cast<int64_t>(r.y) + r.height)}};
    upDirection = r.up;
    return true;
}

RecoRegion TextRecoNode::requestedRegion()
{
    KitLockGuard<KitMutex> guard(m_RegionLock);
    return m_RequestedRegion;
}

RecoRegion TextRecoNode::trackingRegion()
{
    KitLockGuard<KitMutex> guard(m_RegionLock);
    return m_TrackingRegion;
}

RecoRegion TextRecoNode::window()
{
    KitLockGuard<KitMutex> frame(m_FrameLock);
    return m_Window;
}

// ---- the input side ---------------------------------------------------------------

void TextRecoNode::onInput(SourceLink* link, InputPort*)
{
    input();
    enqueue(link);
}

void TextRecoNode::input()
{
    if (getPaused() != kNodeRunning)
    {
        m_RecognizeNow.store(false, std::memory_order_release);
        return;
    }
    NodeGraph* graph = getGraph();
    if (graph == nullptr)
        return;
    // The newest camera image since the last look.
    KitTimestamp newest = m_ImageTime;
    const SmartPtr<AttributeList> images = graph->store().queryByType(AttributeImage::typeId());
    for (uint64_t i = 0; i < images->size(); ++i)
    {
        const BaseAttribute* image = images->at(i);
        if (m_PreviousImageTime < image->dataTime() && image->name().equals("camera-image") &&
            newest < image->dataTime())
            newest = image->dataTime();
    }
    m_PreviousImageTime = m_ImageTime;
    m_ImageTime = newest;

    CameraLink camera(graph, cameraName());
    TextRecoCamera* focusCamera = camera.found() ? &camera : nullptr;
    // The focus fields these two steps write are the input side's alone.
    m_Focus.checkFocusMode(focusCamera, KitTimestamp::now());
    RecoRegion tracking;
    bool changed = false;
    {
        KitLockGuard<KitMutex> region(m_RegionLock);
        tracking = m_TrackingRegion;
        changed = m_RegionChanged;
    }
    if (changed)
    {
        m_Focus.updateFocusArea(focusCamera, tracking, changed);
        if (!changed)
        {
            KitLockGuard<KitMutex> region(m_RegionLock);
            m_RegionChanged = false;
        }
    }

    if (!m_FrameLock.tryLock())
    {
        // The worker reads: this frame passes without a reading.
        m_RecognizeNow.store(false, std::memory_order_release);
        return;
    }
    m_FrameImageTime = m_ImageTime;
    if (m_Config.useFrameMonitor)
    {
        m_Monitor.processFrame();
        m_MonitorState.store(m_Monitor.state(), std::memory_order_release);
    }
    decide();
    m_FrameLock.unlock();
}

void TextRecoNode::decide()
{
    NodeGraph* graph = getGraph();
    // The words of the last reading appear now, one frame after it.
    KitVector<SmartPtr<AttributeWord>> words;
    {
        KitLockGuard<KitMutex> result(m_ResultLock);
        words.swap(m_PendingWords);
    }
    for (const SmartPtr<AttributeWord>& word : words)
        graph->store().publish(word.get());

    bool triggered = false;
    const SmartPtr<AttributeList> named = graph->store().queryByName("start-text-reco");
    for (uint64_t i = 0; i < named->size() && !triggered; ++i)
        triggered = TypeCast<AttributeBoolean>(named->at(i)) != nullptr;

    TextRecoFocus::Frame frame;
    frame.recognitionEnabled = m_Config.recognitionEnabled;
    frame.triggered = triggered;
    frame.useFrameMonitor = m_Config.useFrameMonitor;
    const int32_t override = m_MonitorOverride.load(std::memory_order_acquire);
    frame.monitorState = override != 0 ? override : m_Monitor.state();
    CameraLink camera(graph, cameraName());
    const bool recognize = m_Focus.decide(frame, camera.found() ? &camera : nullptr, KitTimestamp::now());
    if (recognize)
        prepareFrame();
    m_RecognizeNow.store(recognize, std::memory_order_release);
}

void TextRecoNode::prepareFrame()
{
    m_FullImage.reset();
    m_SmallImage.reset();
    m_TrackedPoses.clear();
    NodeGraph* graph = getGraph();
    const SmartPtr<AttributeList> images = graph->store().queryByType(AttributeImage::typeId());
    KitVector<RecoFrameImage> records;
    KitVector<AttributeImage*> attributes;
    for (uint64_t i = 0; i < images->size(); ++i)
    {
        auto* attribute = TypeCast<AttributeImage>(images->at(i));
        if (attribute == nullptr)
            continue;
        const SharedImage* image = attribute->getImage();
        RecoFrameImage record;
        record.width = image != nullptr ? image->width() : 0;
        record.grey8 = IsGrey8(image);
        record.dataTime = attribute->dataTime().toNanoseconds();
        records.pushBack(record);
        attributes.pushBack(attribute);
    }
    const RecoFrameChoice choice = ChooseRecoFrameImages(records.data(), static_cast<int32_t>(records.size()));
    if (choice.full < 0 || choice.small < 0)
        return;
    m_FullImage = attributes[static_cast<uint64_t>(choice.full)];
    m_SmallImage = attributes[static_cast<uint64_t>(choice.small)];
    m_FrameTime = KitTimestamp::fromNanoseconds(choice.dataTime);
    const SmartPtr<AttributeList> poses = graph->store().queryByType(AttributePose::typeId());
    for (uint64_t i = 0; i < poses->size(); ++i)
    {
        auto* pose = TypeCast<AttributePose>(poses->at(i));
        if (pose != nullptr && pose->dataTime() == m_FrameTime && pose->source().equals("DuridazAZO5") &&
            pose->hasFlags(kPoseTracked | kPoseExtended))
            m_TrackedPoses.pushBack(SmartPtr<BaseAttribute>(pose));
    }
}

// ---- the worker -------------------------------------------------------------------

bool TextRecoNode::aborted()
{
    return m_AbortRequested.exchange(false, std::memory_order_acq_rel);
}

void TextRecoNode::process()
{
    KitLockGuard<KitMutex> frame(m_FrameLock);
    // Taken once: a frame that arrives during this pass cannot cancel the
    // reading half-way, and a later pass does not read the frame again.
    const bool recognizeNow = m_RecognizeNow.exchange(false, std::memory_order_acq_rel);
    if (aborted())
        return;
    {
        KitLockGuard<KitMutex> region(m_RegionLock);
        m_TrackingRegion = m_RequestedRegion;
        m_Window = RecoWindow(m_TrackingRegion, static_cast<int32_t>(m_Calibration.width),
                              static_cast<int32_t>(m_Calibration.height));
    }
    m_UprightWindow = UprightWindow(m_Window, m_Config.useRegion);
    if (aborted() || !recognizeNow)
        return;
    if (!prepareWindow() || aborted())
        return;
    KitVector<RecognizedWord>* words = TextEngine::recognize(m_UprightImage->pixels(), m_UprightImage->width(),
                                                             m_UprightImage->height(), m_UprightImage->stride());
    m_Recognitions.fetch_add(1, std::memory_order_acq_rel);
    if (!aborted() && words != nullptr)
        keepWords(*words);
    else if (words == nullptr)
        m_Focus.recordRecognition(false);
    TextEngine::releaseWords(words);
}

bool TextRecoNode::prepareWindow()
{
    if (!m_FullImage || m_FullImage->getImage() == nullptr)
        return false;
    const SharedImage& full = *m_FullImage->getImage();
    if (!IsGrey8(&full))
        return false;
    if (RecoWindowIsWholeImage(m_Window, m_Config.useRegion))
    {
        m_Window = RecoRegion{0, 0, full.width(), full.height(), 1};
        m_UprightWindow = m_Window;
        KitLockGuard<KitMutex> region(m_RegionLock);
        m_TrackingRegion = m_Window;
    }
    const KitSize upright{m_UprightWindow.width, m_UprightWindow.height};
    if (!m_UprightImage || !(m_UprightImage->size() == upright))
    {
        m_UprightImage = SmartPtr<SharedImage>(SharedImage::create(upright, kPixelFormatGrayscale, 128));
        if (!m_UprightImage)
            return false;
    }
    const uint64_t room = static_cast<uint64_t>(m_UprightImage->stride()) * static_cast<uint64_t>(upright.height);
    return CopyUprightWindow(full.pixels(), full.width(), full.height(), full.stride(), m_Window,
                             m_UprightImage->pixels(), room);
}

void TextRecoNode::keepWords(const KitVector<RecognizedWord>& words)
{
    m_Focus.recordRecognition(!words.empty());
    NodeGraph* graph = getGraph();
    if (words.empty() || graph == nullptr)
        return;
    KitVector<SmartPtr<AttributeWord>> kept;
    // One reading's words are made together and share its creation time:
    // one clock read per reading, not one per word.
    const KitTimestamp created = KitTimestamp::now();
    for (const RecognizedWord& word : words)
    {
        KitWideString text;
        for (const RecognizedWord::Letter& letter : word.letters)
        {
            const char16_t unit = static_cast<char16_t>(letter.code);
            text.appendUnits(&unit, 1);
        }
        if (!m_Filter.passes(text))
            continue;
        SmartPtr<AttributeWord> attribute = fillWord(*graph, word, text, created);
        if (attribute)
            kept.pushBack(attribute);
    }
    KitLockGuard<KitMutex> result(m_ResultLock);
    for (const SmartPtr<AttributeWord>& word : kept)
        m_PendingWords.pushBack(word);
}

SmartPtr<AttributeWord> TextRecoNode::fillWord(NodeGraph& graph, const RecognizedWord& word, const KitWideString& text,
                                               KitTimestamp created)
{
    const SharedImage& full = *m_FullImage->getImage();
    RecoRegion tracking;
    {
        KitLockGuard<KitMutex> region(m_RegionLock);
        tracking = m_TrackingRegion;
    }
    const RecoWordPlacement placed = PlaceRecognizedWord(word, m_Window, tracking, full.width(), full.height());
    if (!placed.insideRegion)
        return SmartPtr<AttributeWord>();
    SmartPtr<AttributeWord> attribute(graph.attributePool().acquire<AttributeWord>());
    if (!attribute)
        return attribute;
    attribute->setSource("TextReco");
    attribute->setName("WordResults");
    attribute->setWord(text);
    attribute->setKind(word.tag);
    attribute->setDataTime(m_FrameImageTime);
    attribute->setCreationTime(created);
    attribute->setBox(placed.box);
    attribute->setPose(placed.pose);
    attribute->setSize(placed.size);
    attribute->setLoupe(m_SmallImage ? m_SmallImage->getImage() : nullptr);
    attribute->setImageSize(full.width(), full.height());
    for (const SmartPtr<BaseAttribute>& pose : m_TrackedPoses)
        attribute->addTrackedPose(pose.get());
    const int32_t maskWidth = word.labelImage.width(), maskHeight = word.labelImage.height();
    if (maskWidth > 0 && maskHeight > 0)
    {
        SmartPtr<SharedImage> mask(SharedImage::create(KitSize{maskWidth, maskHeight}, kPixelFormatGrayscale, 128));
        if (mask)
        {
            for (int32_t y = 0; y < maskHeight; ++y)
                LetterMaskOfLabels(word.labelImage.row(y), static_cast<uint64_t>(maskWidth),
                                   mask->pixels() + static_cast<int64_t>(mask->stride()) * y);
            attribute->setLetterMask(mask.get());
        }
    }
    attribute->setLetterBoxes(LetterBoxesOf(word));
    return attribute;
}

NodeFactory* MakeTextRecoNodeFactory()
{
    return new TypedNodeFactory<TextRecoNode>("TextReco");
}
}
