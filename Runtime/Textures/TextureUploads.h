#pragma once

class Texture2D;

// Textures read on the loading thread wait in a process-wide list for their
// device upload, which the main thread runs when it integrates background
// loads and when a load operation completes. Entries of textures deleted
// meanwhile are null.
//
// Lock order: the persistent manager's locks (held by the loading thread
// while a texture is read and queued), then the pending-list lock, then the
// graphics device's own locks (uploads may run under the pending-list lock).
// Nothing taken under the pending-list lock reaches the persistent manager.
void AddPendingTextureUpload(Texture2D* texture);
// Replaces every entry of the texture by null.
void RemovePendingTextureUpload(Texture2D* texture);
// Takes the list as one batch and uploads every texture of it that still has
// pixels. The lock is held through the uploads only when the batch's pixels
// exceed 512 KB, which makes the loading thread wait at its next append.
void UploadPendingTextures();
