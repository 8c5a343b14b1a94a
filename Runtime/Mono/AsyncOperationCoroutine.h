#pragma once
class AsyncOperation;
class Object;

// How a coroutine that yields an asynchronous operation waits for it. The
// coroutines of the scripting bridge call these; the coroutine is opaque here.

enum AsyncOperationYieldResult
{
    // The coroutine goes on in the next frame.
    kAsyncOperationContinueNextFrame = 0,
    // The coroutine remembers the operation (which it now holds a reference
    // to) and is resumed when the operation completes.
    kAsyncOperationWaitForCompletion = 1,
};

// A done operation lets the coroutine go on next frame. Otherwise, when the
// operation has no continuation yet, it is retained and resume(behaviour,
// coroutine) becomes its continuation, with release(coroutine) as the
// clean-up. An operation already waited for logs "This asynchronous operation
// is already being yielded from another coroutine. An asynchronous operation
// can only be yielded once." and the coroutine goes on next frame.
AsyncOperationYieldResult AsyncOperationCoroutineSupport(AsyncOperation& operation, Object* behaviour,
                                                         void* coroutine, void (*resume)(Object*, void*),
                                                         void (*release)(void*));
// The coroutine that remembers the operation is released: the continuation
// is cleared (without its clean-up) and the coroutine's reference released.
void AsyncOperationCoroutineReleased(AsyncOperation& operation);
