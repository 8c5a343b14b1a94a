#pragma once
#include <functional>

#include "Classes/Orvex/OrvexWWWConnectionDelegate.h"
#include "Platform/Net/URLConnection.h"
#include "Runtime/AssetBundles/WebStreamDecompressor.h"
#include "tests/support/LoopbackHttpServer.h"

namespace orvex::test
{
// The engine's web requests in a test, as the player makes them: the shell's
// URL connections over a loopback server, and the main loop driven with the
// web streams' update of each frame. A fixture's base beside its own.
class WebRequestLoop
{
protected:
    // Before the test: the shell's web requests, the server listening.
    bool StartWebRequests()
    {
        OrvexRegisterWebRequestFunctions();
        return server.Start();
    }
    // After it: the connections closed, the server stopped.
    void StopWebRequests()
    {
        orvex::net::ShutdownNetworking();
        server.Stop();
    }
    // Frames until done answers true; false when the time ran out.
    static bool RunUntil(const std::function<bool()>& done, double seconds = 30)
    {
        return orvex::net::RunMainLoopUntil(
            [&] {
                UpdateAllWebStreams();
                return done();
            },
            seconds);
    }

    LoopbackHttpServer server;
};
}
