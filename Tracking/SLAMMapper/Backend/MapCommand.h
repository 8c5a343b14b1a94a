#pragma once
// A change to a SLAM map as the mapper's back end runs it: the command names
// its map (a handle the back end may resolve), an optional listener hears it
// start, finish and go, and the flag word tells the back end how to treat it.
// Commands are built on any thread and executed one at a time, in queue
// order, on the back end's thread with its map access lock held.
#include <cstddef>
#include <cstdint>

#include "Tracking/Base/KitRefCounted.h"
#include "Tracking/Base/KitString.h"
#include "Tracking/Base/KitTime.h"
#include "Tracking/SLAMMap/Hooks/MapHandles.h"
#include "Tracking/SLAMMapper/Backend/CommandBlocks.h"

namespace VRIX
{
class MapCommand;
class MapCommandObserver;
class SLAMMapperBackend;

class MapCommandListener : public KitRefCounted
{
public:
    virtual void commandStarted(MapCommand* /*command*/) {}
    virtual void commandFinished(MapCommand* /*command*/, int32_t /*result*/) {}
    virtual void commandDestroyed(MapCommand* /*command*/) {}
};

class MapCommand
{
public:
    // The back end may point a command queued with an incomplete handle at
    // the map the store resolves.
    static constexpr uint32_t kFlagRetargetable = 1;
    // Its sub-workers hear that keyframes changed.
    static constexpr uint32_t kFlagKeyframesChanged = 2;
    // Loads and resets; read by nothing.
    static constexpr uint32_t kFlagReplacesContent = 4;
    // No modification stamp after success.
    static constexpr uint32_t kFlagNoStamp = 8;
    static constexpr int kDescriptionLimit = 255;

    MapCommand() : created(KitTimestamp::now()) {}
    // Commands come from, and go back to, the command blocks (a deleted
    // command passes its own size).
    static void* operator new(std::size_t size) { return CommandBlocks::allocate(size); }
    static void operator delete(void* block, std::size_t size) noexcept { CommandBlocks::release(block, size); }
    // The listener hears of it (it may still read the handle), then is let go.
    virtual ~MapCommand();
    MapCommand(const MapCommand&) = delete;
    MapCommand& operator=(const MapCommand&) = delete;

    virtual const char* typeName() const { return "MapCommand"; }
    virtual const char* commandName() const { return typeName(); }
    virtual bool matchesType(const char* type) const;
    // The command's text for a result code; "No Description" unless the
    // class has its own texts.
    virtual KitString resultText(int32_t code) const;
    virtual void reportStatistics(MapCommandObserver* /*observer*/) {}
    virtual KitString description() const { return KitString("No Description"); }
    virtual uint32_t flags() const = 0;
    virtual int32_t execute(SLAMMapperBackend& backend) = 0;

    // Retains the new listener before letting the old one go.
    void setListener(MapCommandListener* listener) { m_Listener = listener; }
    MapCommandListener* listener() const { return m_Listener.get(); }

    MapHandle map = 0;
    KitTimestamp created;

protected:
    // A code's text from the class's table, "Undefined value" for others.
    struct ResultText
    {
        int32_t code;
        const char* text;
    };
    template<size_t N>
    static KitString TextOf(const ResultText (&texts)[N], int32_t code)
    {
        for (const ResultText& entry : texts)
            if (entry.code == code)
                return KitString(entry.text);
        return KitString("Undefined value");
    }
    // The description printf-formatted, at most 255 characters.
    static KitString Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

private:
    SmartPtr<MapCommandListener> m_Listener;
};

// The back end's own command: it runs the steps after an execution once
// more for its map (marked modified, published). Its type is the base's, so
// it is admitted without a map; retargetable, so an incomplete handle
// becomes the current map of its id.
class EmptyMapCommand : public MapCommand
{
public:
    explicit EmptyMapCommand(MapHandle handle = 0) { map = handle; }
    const char* commandName() const override { return "Empty command"; }
    uint32_t flags() const override { return kFlagRetargetable; }
    int32_t execute(SLAMMapperBackend&) override { return 1; }
};

// Both halves of the handle are set.
inline bool CompleteHandle(MapHandle handle)
{
    return (handle & 0xFFFFu) != 0 && (handle >> 16) != 0;
}
}
