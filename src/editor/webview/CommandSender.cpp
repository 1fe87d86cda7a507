/*
 * Keeps one byte queue for a pipe: send appends an encoded frame, flush writes from the front, and
 * written marks how much of pending has already gone out. A failed write sets broken for good, and
 * from then on both return false. Nothing here retries by itself, so the owner has to call flush
 * again while bytes are pending.
 */
#include "CommandSender.h"

#include "CommandReceiver.h"

namespace vurn
{
CommandSender::CommandSender (int descriptor)
    : fd (descriptor)
{
    CommandReceiver::setBlocking (fd, false);
}

bool CommandSender::send (const juce::String& command, const juce::var& params, std::span<const std::byte> payload)
{
    if (broken)
        return false;

    // The stall clock restarts when the queue was empty, so idle time does not count as a stall.
    // Adding to a waiting queue leaves it running.
    if (getPendingBytes() == 0)
    {
        pending.clear();
        written = 0;
        lastProgress = juce::Time::getMillisecondCounterHiRes();
    }

    const auto frame = encodeFrame (command, params, payload);
    pending.insert (pending.end(), frame.begin(), frame.end());
    return flush();
}

bool CommandSender::flush()
{
    if (broken)
        return false;

    if (getPendingBytes() == 0)
        return true;

    const auto result = writeAvailable (fd, std::span (pending).subspan (written));

    if (result < 0)
    {
        broken = true;
        pending.clear();
        written = 0;
        return false;
    }

    if (result > 0)
    {
        written += (size_t) result;
        lastProgress = juce::Time::getMillisecondCounterHiRes();
    }

    // The bytes already taken are dropped once a quarter of the queue, so
    // the queue's memory follows what still waits.
    if (getPendingBytes() == 0)
    {
        pending.clear();
        written = 0;
    }
    else if (written > pending.size() / 4)
    {
        // With 1000 bytes in pending, 250 written stay in place and 251 are erased, which avoids
        // moving the remainder after every small write.
        pending.erase (pending.begin(), pending.begin() + (std::ptrdiff_t) written);
        written = 0;
    }

    return true;
}

double CommandSender::getStalledMilliseconds() const noexcept
{
    return getPendingBytes() == 0 ? 0.0 : juce::Time::getMillisecondCounterHiRes() - lastProgress;
}
} // namespace vurn
