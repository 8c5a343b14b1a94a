#pragma once
// Threads that reseed and draw from the kit's random generator until the
// object goes, as the back end's and the other nodes' workers do beside a
// tracker: a run that must repeat is made beside them.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "Tracking/Platform/Core/PlatformCore.h"

namespace orvex::test
{
class RandomDrawers
{
public:
    explicit RandomDrawers(uint32_t threads)
    {
        for (uint32_t t = 0; t < threads; ++t)
            m_Threads.emplace_back([this, t] {
                for (uint32_t n = 0; !m_Stop.load(); ++n)
                {
                    if (n % 64 == 0)
                        PLSeedRandom(t * 1000 + n);
                    PLRandomNext();
                    if (n % 256 == 0)
                        std::this_thread::yield();
                }
            });
    }
    ~RandomDrawers()
    {
        m_Stop.store(true);
        for (std::thread& t : m_Threads)
            t.join();
    }
    RandomDrawers(const RandomDrawers&) = delete;
    RandomDrawers& operator=(const RandomDrawers&) = delete;

private:
    std::atomic<bool> m_Stop{false};
    std::vector<std::thread> m_Threads;
};
}
