/*
 * Turns error numbers into short reasons for the user, and finds such a number by trial where a
 * save reported none. createFolder words its failures through fileFailureReason, while
 * probeWriteError returns the bare number, which a caller can word the same way.
 */
#include "FileFailureReason.h"

#include "StagedFile.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vurn::bounce
{
juce::String fileFailureReason (int errorNumber)
{
    switch (errorNumber)
    {
        case 0:       return "unknown error";
        case ENOSPC:
        case EDQUOT:  return "disk full";
        case EROFS:   return "read-only";
        case ENOENT:
        case ENOTDIR: return "no such folder";
        case EACCES:
        case EPERM:   return "permission denied";
        default:      break;
    }
    return juce::String (std::generic_category().message (errorNumber)).toLowerCase();
}

juce::Result createFolder (const juce::File& folder)
{
    if (folder.isDirectory() || folder.createDirectory().wasOk())
        return juce::Result::ok();
    // A file in the way of a folder on the path fails its mkdir as "exists".
    const int error = errno == EEXIST ? ENOTDIR : errno;
    return juce::Result::fail (fileFailureReason (error));
}

int probeWriteError (const juce::File& target, size_t numBytes)
{
    if (! target.getParentDirectory().isDirectory())
        return ENOENT;

    StagedFile probe (target);
    if (! probe.isOpen())
        return probe.getError();

    // At least one byte, so that a size of 0 still makes the disk take data.
    const std::vector<char> bytes (juce::jmax ((size_t) 1, numBytes), ' ');
    // StagedFile::write keeps its error in the probe, but a failed fsync made here leaves nothing
    // there, so errno is read for that case.
    if (! probe.write (bytes.data(), bytes.size()) || ::fsync (probe.getDescriptor()) != 0)
        return probe.getError() != 0 ? probe.getError() : errno;
    return 0;
}
} // namespace vurn::bounce
