/*
 * Runs an offline render of the sequencer on a background job, with at most one job at a time.
 * Starting a bounce suspends live processing and hands the sequencer to the job; the job's end is
 * posted to the message thread, which joins the thread, takes the result and resumes processing.
 * Cancelling can end the job earlier by the same teardown. bounceMutex guards the job and both
 * callbacks, and user callbacks are run only after it is released.
 */
#include "RI909Processor.h"

bool RI909Processor::startBounce (vurn::bounce::Request request, BounceProgressCallback onProgress,
                                  BounceCompletionCallback onComplete, juce::String* errorOut)
{
    auto fail = [errorOut] (const char* message)
    {
        if (errorOut != nullptr)
            *errorOut = message;
        return false;
    };

    const std::lock_guard lock (bounceMutex);
    // The job pointer stays set after rendering ends, until the finish notice collects it, so a
    // new start is refused in that interval too.
    if (bounceJob != nullptr || bounceRunning.load())
        return fail ("A bounce is already running");
    if (! sequencer->isPrepared())
        return fail ("The audio engine is not ready yet");

    // In plugin mode the transport is left as it is.
    if (! pluginMode)
    {
        sequencer->stop();
        startedByHost = false;
    }

    // The framework's wrapper stops calling processBlock; the flag covers
    // hosts that call it anyway, so the engine has one user only.
    suspendProcessing (true);
    bounceRunning.store (true);
    bounceProgressCallback = std::move (onProgress);
    bounceCompletionCallback = std::move (onComplete);

    // Tells a late notice from a current one: if job 1 posts its notice, is cancelled, and job 2
    // starts, notice 1 finds a job but 1 != 2 and is ignored.
    const int generation = ++bounceGeneration;
    auto finished = [this, alive = aliveFlag, generation]
    {
        // Posted, not called directly, because the handler waits for the job's thread to exit,
        // which that thread could not do for itself. The alive flag is checked before this is
        // touched.
        juce::MessageManager::callAsync ([this, alive, generation]
        {
            if (alive->load())
                onBounceJobFinished (generation);
        });
    };
    bounceJob = std::make_unique<vurn::bounce::BounceJob> (*sequencer, std::move (request), std::move (finished));

    // A failed start undoes the setup and reports only through the return value; onComplete is not
    // called.
    if (! bounceJob->startThread())
    {
        bounceJob.reset();
        bounceRunning.store (false);
        suspendProcessing (false);
        bounceProgressCallback = nullptr;
        bounceCompletionCallback = nullptr;
        return fail ("Could not start the render thread");
    }

    if (bounceProgressCallback)
        bounceProgressTimer.startTimer (50);
    return true;
}

void RI909Processor::requestBounceCancel()
{
    const std::lock_guard lock (bounceMutex);
    if (bounceJob != nullptr)
        bounceJob->requestCancel();
}

float RI909Processor::getBounceProgress()
{
    const std::lock_guard lock (bounceMutex);
    // Zero also follows a finished bounce, so it does not mean that nothing was rendered.
    return bounceJob != nullptr ? bounceJob->getProgress() : 0.0f;
}

void RI909Processor::pollBounceProgress()
{
    BounceProgressCallback callback;
    float progress = 0.0f;
    {
        const std::lock_guard lock (bounceMutex);
        if (bounceJob == nullptr)
        {
            // Ended on another thread, which cannot stop a message-thread timer.
            bounceProgressTimer.stopTimer();
            return;
        }
        if (! bounceProgressCallback)
            return;
        // A copy, since a finish on another thread may clear the member once the lock is released.
        callback = bounceProgressCallback;
        progress = bounceJob->getProgress();
    }

    try
    {
        // Outside the lock: the callback may use the bounce operations.
        callback (progress);
    }
    catch (...)
    {
        juce::Logger::writeToLog ("Bounce progress callback failed");
    }
}

void RI909Processor::onBounceJobFinished (int generation)
{
    vurn::bounce::Result result;
    BounceCompletionCallback completion;
    {
        const std::lock_guard lock (bounceMutex);
        // A notice of a job that was cancelled and waited for, or replaced.
        if (bounceJob == nullptr || generation != bounceGeneration)
            return;
        // A negative timeout waits without limit, so the thread has ended before its result is
        // read.
        bounceJob->stopThread (-1);
        finishBounceLocked (true, result, completion);
    }
    bounceProgressTimer.stopTimer();

    try
    {
        if (completion)
            completion (result);
    }
    catch (...)
    {
        juce::Logger::writeToLog ("Bounce completion callback failed");
    }
}

// The caller holds bounceMutex, with bounceJob set and its thread stopped. Result and completion
// go out by reference so the caller can run the callback after unlocking.
void RI909Processor::finishBounceLocked (bool resumeProcessing, vurn::bounce::Result& result,
                                         BounceCompletionCallback& completion)
{
    auto job = std::move (bounceJob);
    result = job->getResult();
    job.reset();

    bounceRunning.store (false);
    if (resumeProcessing)
        suspendProcessing (false);

    completion = std::move (bounceCompletionCallback);
    bounceCompletionCallback = nullptr;
    bounceProgressCallback = nullptr;
}

// With notify false, the completion callback is dropped and processing stays suspended.
void RI909Processor::cancelBounceAndWait (bool notify)
{
    vurn::bounce::Result result;
    BounceCompletionCallback completion;
    {
        const std::lock_guard lock (bounceMutex);
        if (bounceJob == nullptr)
            return;
        // The render polls the flag once per block, so the wait lasts one block.
        bounceJob->requestCancel();
        bounceJob->stopThread (-1);
        finishBounceLocked (notify, result, completion);
    }

    // The timer lives on the message thread; elsewhere it stops itself on
    // its next tick, finding no job.
    if (juce::MessageManager::existsAndIsCurrentThread())
        bounceProgressTimer.stopTimer();

    if (! notify || ! completion)
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        try
        {
            completion (result);
        }
        catch (...)
        {
            juce::Logger::writeToLog ("Bounce completion callback failed");
        }
        return;
    }

    // The lambda owns the callback and result, as this function returns before it runs.
    juce::MessageManager::callAsync ([completion = std::move (completion), result = std::move (result), alive = aliveFlag]
    {
        try
        {
            if (alive->load())
                completion (result);
        }
        catch (...)
        {
            juce::Logger::writeToLog ("Bounce completion callback failed");
        }
    });
}
