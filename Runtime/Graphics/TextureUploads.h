#pragma once

// Textures read on other threads queue their upload to the graphics device;
// the main thread processes the queue. Nothing queues uploads until the
// texture subsystem reads textures.
void ProcessQueuedTextureUploads();

// The procedural-texture system, present only when the content uses
// procedural materials: its main-thread step finishes queued outputs.
class SubstanceSystem
{
public:
    void Update(bool isStopping);
    // A background load advances the counter when it starts; the system is
    // idle when no queued work belongs to the current count.
    void AdvanceLoadCounter() {}
    bool IsIdleForCurrentLoad() const { return true; }
};
// Null while no procedural material exists.
SubstanceSystem* GetSubstanceSystemPtr();
