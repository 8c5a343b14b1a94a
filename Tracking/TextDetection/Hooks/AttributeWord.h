#pragma once
// One word the text-recognition node read, as it publishes it ("WordResults"
// from "TextReco") one frame after the reading: the text and its kind, its
// box in the camera image, its letters, the small camera image of its frame
// (the loupe the text targets are made from), the tracked poses of that
// frame and its pose and size in a target made of the whole camera image.
// Filled by the node before it publishes; only read afterwards.
#include <cstdint>

#include "Tracking/Api/Base/ApiTypes.h"
#include "Tracking/Base/KitVector.h"
#include "Tracking/Base/KitWideString.h"
#include "Tracking/Base/SharedImage.h"
#include "Tracking/Graph/Attribute.h"

namespace VRIX::TextDetection
{
// Final: the node fills a word through these slots a dozen times per word,
// and calls on the known type are then direct and inlined.
class AttributeWord final : public BaseAttribute
{
    VRIX_TYPE(AttributeWord, BaseAttribute)

public:
    AttributeWord(AttributePool* pool = nullptr, int32_t pooled = 0) : BaseAttribute(pool, pooled) {}
    // "Word [<text as bytes>]".
    KitString toString() const override;
    // No text, letter boxes, tracked poses (the storage of the three kept),
    // mask or loupe; the box, pose, size, image size and kind stay until
    // the next word sets them.
    void reset() override;

    virtual void setWord(const KitWideString& word) { m_Word = word; }
    virtual void setKind(int32_t kind) { m_Kind = kind; }
    virtual void setLetterMask(SharedImage* mask) { m_LetterMask = mask; }
    virtual void setLoupe(SharedImage* loupe) { m_Loupe = loupe; }
    // x0, x1, y0, y1 in camera pixels.
    virtual void setBox(const int32_t box[4])
    {
        for (int i = 0; i < 4; ++i)
            m_Box[i] = box[i];
    }
    virtual void setLetterBoxes(const KitVector<Vec4F>& boxes) { m_LetterBoxes = boxes; }
    virtual void addTrackedPose(BaseAttribute* pose)
    {
        if (pose != nullptr)
            m_TrackedPoses.pushBack(SmartPtr<BaseAttribute>(pose));
    }
    virtual void setUserValue(uint64_t value) { m_UserValue = value; }
    virtual void setPose(const Matrix34F& pose) { m_Pose = pose; }
    virtual const Matrix34F& getPose() const { return m_Pose; }
    virtual void setSize(const Vec2F& size) { m_Size = size; }
    virtual Vec2F getSize() const { return m_Size; }
    virtual void setImageSize(int32_t width, int32_t height)
    {
        m_ImageSize[0] = width;
        m_ImageSize[1] = height;
    }
    virtual void getImageSize(int32_t size[2]) const;
    virtual const KitWideString& getWord() const { return m_Word; }
    virtual int32_t getKind() const { return m_Kind; }
    virtual SharedImage* getLetterMask() const { return m_LetterMask.get(); }
    // A new reference.
    virtual SmartPtr<SharedImage> getLoupe() const { return m_Loupe; }
    virtual void getBox(int32_t box[4]) const;
    virtual const KitVector<Vec4F>& getLetterBoxes() const { return m_LetterBoxes; }
    virtual const KitVector<SmartPtr<BaseAttribute>>& getTrackedPoses() const { return m_TrackedPoses; }
    virtual uint64_t getUserValue() const { return m_UserValue; }

private:
    KitWideString m_Word;
    int32_t m_Kind = 0;
    int32_t m_Box[4] = {};
    KitVector<Vec4F> m_LetterBoxes;
    SmartPtr<SharedImage> m_LetterMask;
    SmartPtr<SharedImage> m_Loupe;
    int32_t m_ImageSize[2] = {};
    KitVector<SmartPtr<BaseAttribute>> m_TrackedPoses;
    uint64_t m_UserValue = 0;
    Matrix34F m_Pose{};
    Vec2F m_Size{};
};

// Registered by the text node with its graph's pool; a second
// registration is refused and the first stays.
using AttributeWordFactory = TypedAttributeFactory<AttributeWord>;

// The word's units as bytes where they are below 256 ('?' otherwise).
KitString NarrowWordText(const KitWideString& word);
}
