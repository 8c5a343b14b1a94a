#pragma once
// A map command that holds the back end's thread inside its execution until
// opened: what is queued behind it waits, so a test can act while a command
// is queued.
#include <atomic>
#include <cstdint>
#include <thread>

#include "Tracking/SLAMMapper/Backend/MapCommand.h"

namespace orvex::test
{
class GateCommand final : public VRIX::MapCommand
{
public:
    GateCommand(std::atomic<bool>& open, std::atomic<bool>& entered) : m_Open(open), m_Entered(entered) {}
    uint32_t flags() const override { return 0; }
    int32_t execute(VRIX::SLAMMapperBackend&) override
    {
        m_Entered.store(true);
        while (!m_Open.load())
            std::this_thread::yield();
        return 1;
    }

private:
    std::atomic<bool>& m_Open;
    std::atomic<bool>& m_Entered;
};
}
