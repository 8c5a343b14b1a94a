/*
 * Puts the public word list and text tracker calls onto the TextDetection implementation, checking
 * and converting arguments on the way. Words given as UTF-16 units become wide strings, are
 * lower-cased and then reach the implementation's list; file calls first turn path and storage
 * type into a StoragePath, and loadWordList also demands a valid signature. The tracker reaches
 * its implementation through the bridge, and both classes answer with a failure or neutral value
 * when there is none. Word list changes belong before start, because the list refuses calls while
 * the tracker runs.
 */
#include <cstdint>

#include "Tracking/Api/Base/DataSetFiles.h"
#include "Tracking/Api/Trackers.h"
#include "Tracking/Base/KitMemory.h"
#include "Tracking/Base/KitStorage.h"
#include "Tracking/Base/KitZipStorage.h"
#include "Tracking/Platform/PlatformKeys.h"
#include "Tracking/Services/Diagnostics.h"

namespace VRIX
{
// ---- the word list ------------------------------------------------------------------

namespace
{
constexpr uint64_t kWordListSignatureLength = 256;

// The path in the storage of the public type; false for another type.
bool WordListPath(const char* path, int32_t storageType, StoragePath& out)
{
    int32_t kind = 0;
    // On a refusal the output path is left untouched; it is written only once both the path and
    // the storage type are accepted.
    if (path == nullptr || !storageKindOf(storageType, kind))
        return false;
    out.setChars(path, kind);
    return true;
}

bool WordListKey(KitVector<uint8_t>& key)
{
    // The key is fetched in two calls, the first with a null buffer to learn the size, the second
    // to fill a buffer of that size. The function answers 0 on success, and a size of 0 counts as
    // no key.
    uint32_t size = 0;
    if (PLGetPublicKey(kPLDataSetKeyIndex, nullptr, &size) != 0 || size == 0 || !key.resize(size))
        return false;
    return PLGetPublicKey(kPLDataSetKeyIndex, key.data(), &size) == 0 && key.reserve(size);
}

// The last 256 bytes of the file as a signature over it as a signed
// archive. The sizes are the file's own, checked before anything is read.
bool WordListSigned(const StoragePath& path)
{
    KitInputFile* file = StorageManager::instance().openFile(path, 0);
    if (file == nullptr)
        return false;
    uint8_t signature[kWordListSignatureLength];
    const uint64_t size = file->size();
    uint64_t arrived = 0;
    // The size test comes first because the unsigned subtraction would wrap for a file under 256
    // bytes. A file of 300 bytes is read from offset 44.
    if (size >= kWordListSignatureLength && file->seek(size - kWordListSignatureLength))
    {
        // A read may deliver less than asked, say 100 bytes and then 156, so the loop goes on
        // until the signature is full. A read of 0 ends it, as does a count above the space left,
        // which would push arrived past the buffer's length.
        while (arrived < kWordListSignatureLength)
        {
            const uint64_t got = file->read(signature + arrived, kWordListSignatureLength - arrived);
            if (got == 0 || got > kWordListSignatureLength - arrived)
                break;
            arrived += got;
        }
    }
    const bool read = arrived == kWordListSignatureLength;
    // The file is released here, ahead of the checks below, so that no return path leaves it open.
    KitInputFile::destroy(file);
    KitVector<uint8_t> key;
    if (!read || !WordListKey(key))
        return false;
    ZipStorage zip;
    return zip.verifyArchiveSignature(path, signature, kWordListSignatureLength, key.data(), key.size());
}

// The word lower-cased; false when a unit above 127 stayed as it was.
bool Lowered(const KitWideString& word, KitWideString& out)
{
    // The output is filled even when the answer is false, and callers that ignore the answer rely
    // on this.
    out = word;
    return out.toLowerAscii();
}

KitWideString FromUnits(const char16_t* units)
{
    return KitWideString::fromUnits(units);
}
}

TextDetection::WordListImpl* WordList::list() const
{
    // Null when the word list was made without a text tracker implementation; the methods below
    // test for it on each call.
    return m_Impl != nullptr ? &m_Impl->wordList() : nullptr;
}

bool WordList::loadWordList(const char* path, int32_t storageType)
{
    TextDetection::WordListImpl* words = list();
    StoragePath file;
    // Evaluated left to right, so no file is opened without a list and a usable path, and the list
    // sees the file only after its signature has been verified.
    if (words == nullptr || !WordListPath(path, storageType, file) || !WordListSigned(file))
        return false;
    return words->loadWordList(file);
}

int32_t WordList::addWordsFromFile(const char* path, int32_t storageType)
{
    TextDetection::WordListImpl* words = list();
    StoragePath file;
    // -1 marks a call refused before the list was asked.
    if (words == nullptr || !WordListPath(path, storageType, file))
        return -1;
    return words->addWordsFromFile(file);
}

bool WordList::addWordU(const char16_t* word)
{
    // The null test has to precede FromUnits, which is given the bare pointer.
    return list() != nullptr && word != nullptr && addWord(FromUnits(word));
}

bool WordList::removeWordU(const char16_t* word)
{
    return list() != nullptr && word != nullptr && removeWord(FromUnits(word));
}

bool WordList::containsWordU(const char16_t* word)
{
    return list() != nullptr && word != nullptr && containsWord(FromUnits(word));
}

bool WordList::addWordToFilterListU(const char16_t* word)
{
    return list() != nullptr && word != nullptr && addWordToFilterList(FromUnits(word));
}

bool WordList::removeWordFromFilterListU(const char16_t* word)
{
    return list() != nullptr && word != nullptr && removeWordFromFilterList(FromUnits(word));
}

bool WordList::addWord(const KitWideString& word)
{
    TextDetection::WordListImpl* words = list();
    KitWideString lowered;
    // Adding is strict: a word that Lowered answers false for is refused and never reaches the
    // list.
    return words != nullptr && Lowered(word, lowered) && words->addWord(lowered);
}

bool WordList::removeWord(const KitWideString& word)
{
    TextDetection::WordListImpl* words = list();
    KitWideString lowered;
    // Unlike in addWord, the answer is ignored here and in the lookup and filter calls below.
    // "CAFÉ" is therefore searched for as "cafÉ", while addWord would turn it down.
    Lowered(word, lowered);
    return words != nullptr && words->removeWord(lowered);
}

bool WordList::containsWord(const KitWideString& word)
{
    TextDetection::WordListImpl* words = list();
    KitWideString lowered;
    Lowered(word, lowered);
    return words != nullptr && words->containsWord(lowered);
}

bool WordList::addWordToFilterList(const KitWideString& word)
{
    TextDetection::WordListImpl* words = list();
    KitWideString lowered;
    Lowered(word, lowered);
    return words != nullptr && words->addWordToFilterList(lowered);
}

bool WordList::removeWordFromFilterList(const KitWideString& word)
{
    TextDetection::WordListImpl* words = list();
    KitWideString lowered;
    Lowered(word, lowered);
    return words != nullptr && words->removeWordFromFilterList(lowered);
}

bool WordList::unloadAllLists()
{
    TextDetection::WordListImpl* words = list();
    return words != nullptr && words->unloadAllLists();
}

bool WordList::setFilterMode(int32_t mode)
{
    TextDetection::WordListImpl* words = list();
    // Modes outside 0 to 2 are replaced by 0 and not refused: passing 5 sets mode 0 and can still
    // answer true.
    return words != nullptr && words->setFilterMode(mode >= 0 && mode <= 2 ? mode : 0);
}

int32_t WordList::getFilterMode()
{
    TextDetection::WordListImpl* words = list();
    if (words == nullptr)
        return 0;
    const int32_t mode = words->getFilterMode();
    // The same range is enforced on reading, so callers see 0, 1 or 2, with 0 also standing for a
    // missing list.
    return mode >= 0 && mode <= 2 ? mode : 0;
}

bool WordList::clearFilterList()
{
    TextDetection::WordListImpl* words = list();
    return words != nullptr && words->clearFilterList();
}

bool WordList::loadFilterList(const char* path, int32_t storageType)
{
    TextDetection::WordListImpl* words = list();
    StoragePath file;
    return words != nullptr && WordListPath(path, storageType, file) && words->loadFilterList(file);
}

int32_t WordList::getFilterListWordCount()
{
    TextDetection::WordListImpl* words = list();
    // -1 means there is no list to ask, which keeps it apart from an empty filter list.
    return words != nullptr ? words->getFilterListWordCount() : -1;
}

const char16_t* WordList::getFilterListWordU(int32_t index)
{
    TextDetection::WordListImpl* words = list();
    const KitWideString* word = words != nullptr ? words->getFilterListWord(index) : nullptr;
    // The units are those of the list's own word, not a copy, so the caller must not free them or
    // keep them past a change to the filter list.
    return word != nullptr ? word->units() : nullptr;
}

// ---- the tracker --------------------------------------------------------------------

namespace
{
// The public corners in the implementation's order: left x, right x, top y,
// bottom y.
TextDetection::TextRegion ToRegion(const RectangleInt& r)
{
    // Corners (10, 20) and (110, 70) become {10, 110, 20, 70}.
    return TextDetection::TextRegion{{r.getLeftTopX(), r.getRightBottomX(), r.getLeftTopY(), r.getRightBottomY()}};
}

RectangleInt FromRegion(const TextDetection::TextRegion& r)
{
    // The middle two values swap back into corner order: {10, 110, 20, 70} gives 10, 20, 110, 70,
    // undoing ToRegion.
    return RectangleInt(r.values[0], r.values[2], r.values[1], r.values[3]);
}

uint32_t Count16(int32_t count)
{
    // Negative counts, such as the -1 of a failed query, become 0. Larger ones keep their low 16
    // bits and so wrap: 65535 stays, 65536 gives 0 and 70000 gives 4464.
    return count > 0 ? static_cast<uint32_t>(count) & 0xFFFFu : 0;
}
}

// The base is constructed before m_WordList, so the bridge is already stored when impl() reads it.
TextTracker::TextTracker(TextDetection::TextTracker* bridge) : TrackerOver(bridge), m_WordList(impl()) {}

TextDetection::TextTrackerImpl* TextTracker::impl() const
{
    // The cast gives null for a bridge of another type, which callers treat the same as having no
    // tracker.
    const auto* bridge = TypeCast<TextDetection::TextTrackerBridge>(m_Bridge);
    return bridge != nullptr ? bridge->tracker() : nullptr;
}

bool TextTracker::start()
{
    TextDetection::TextTrackerImpl* tracker = impl();
    if (tracker == nullptr)
        return false;
    // The counts are read while the list still answers: a running
    // tracker's list refuses every call.
    TextDetection::WordListImpl& words = tracker->wordList();
    const int32_t mode = words.getFilterMode();
    const int32_t filtered = words.getFilterListWordCount();
    const int32_t count = words.getWordCount();
    if (!m_Bridge->start())
        return false;
    // The filter count goes into the slot of the active mode, and the other slot gets 0. With 3000
    // words, 12 filter words and mode 1 the event carries 3000, 0, 12; in mode 0 both filter slots
    // are 0. A refused start sends no event.
    DiagEvents::onTextTrackerStart(Count16(count), mode == 2 ? Count16(filtered) : 0, mode == 1 ? Count16(filtered) : 0);
    return true;
}

void TextTracker::stop()
{
    if (impl() == nullptr)
        return;
    m_Bridge->stop();
    DiagEvents::onTextTrackerStop();
}

bool TextTracker::setRegionOfInterest(const RectangleInt& detectionROI, const RectangleInt& trackingROI,
                                      int32_t upDirection)
{
    TextDetection::TextTrackerImpl* tracker = impl();
    return tracker != nullptr &&
           tracker->setRegionOfInterest(ToRegion(detectionROI), ToRegion(trackingROI), upDirection);
}

void TextTracker::getRegionOfInterest(RectangleInt& detectionROI, RectangleInt& trackingROI, int32_t& upDirection) const
{
    const TextDetection::TextTrackerImpl* tracker = impl();
    // Without a tracker the three outputs keep whatever the caller had in them.
    if (tracker == nullptr)
        return;
    TextDetection::TextRegion detection{}, tracking{};
    // The up direction is written straight to the caller's variable; the two regions pass through
    // locals because their value order differs from the public rectangle's.
    tracker->getRegionOfInterest(detection, tracking, upDirection);
    detectionROI = FromRegion(detection);
    trackingROI = FromRegion(tracking);
}

bool TextTracker::setRecognitionMode(int32_t mode)
{
    TextDetection::TextTrackerImpl* tracker = impl();
    if (tracker == nullptr || (mode != 0 && mode != 1))
        return false;
    // The implementation counts its modes from 1, so public 0 and 1 are passed as 1 and 2.
    return tracker->setRecognitionMode(mode + 1);
}

bool TextTracker::getRecognitionMode() const
{
    const TextDetection::TextTrackerImpl* tracker = impl();
    // The reverse of the shift in setRecognitionMode: inner mode 2 is public 1, answered as true.
    // False means either public mode 0 or no tracker.
    return tracker != nullptr && tracker->getRecognitionMode() == 2;
}
}
