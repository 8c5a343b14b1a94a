/*
 * Ties a waiting coroutine to an operation through the operation's one continuation; the reference
 * taken when the wait begins is given back by the release function, so the two calls pair up.
 */
#include "Runtime/Mono/AsyncOperationCoroutine.h"

#include "Runtime/Logging/LogAssert.h"
#include "Runtime/Preload/AsyncOperation.h"

AsyncOperationYieldResult AsyncOperationCoroutineSupport(AsyncOperation& operation, Object* behaviour,
                                                         void* coroutine, void (*resume)(Object*, void*),
                                                         void (*release)(void*))
{
    if (operation.IsDone())
        return kAsyncOperationContinueNextFrame;
    if (operation.HasContinuation())
    {
        LogMessage("This asynchronous operation is already being yielded from another coroutine. An asynchronous "
                   "operation can only be yielded once.",
                   0, "", 381, kLogModeError);
        return kAsyncOperationContinueNextFrame;
    }
    operation.Retain();
    operation.SetContinuation(resume, behaviour, coroutine, release);
    return kAsyncOperationWaitForCompletion;
}

void AsyncOperationCoroutineReleased(AsyncOperation& operation)
{
    // Cleared before the release, which may drop the last reference to the operation. Afterwards
    // the operation no longer points to the coroutine.
    operation.SetContinuation(nullptr, nullptr, nullptr, nullptr);
    operation.Release();
}
