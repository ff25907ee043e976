#include "PlatformFiles.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform
{
namespace
{
    using Outcome = RegularFileRead::Outcome;

    Outcome classify (const struct stat& info, size_t maxBytes)
    {
        if (S_ISDIR (info.st_mode))
            return Outcome::folder;

        if (! S_ISREG (info.st_mode))
            return Outcome::notRegular;

        return (unsigned long long) info.st_size > (unsigned long long) maxBytes ? Outcome::tooLarge : Outcome::read;
    }

    RegularFileRead failure (Outcome outcome, int error)
    {
        RegularFileRead result;
        result.outcome = outcome;
        result.error = error != 0 ? juce::String (std::strerror (error)) : juce::String();
        return result;
    }
}

bool appendWhole (const juce::File& file, const void* data, size_t size)
{
    // O_APPEND moves to the end and writes in one step; a seek and a write could be split by another writer.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);

    if (fd < 0)
        return false;

    auto* bytes = static_cast<const char*> (data);
    bool ok = true;

    while (size > 0)
    {
        const auto written = ::write (fd, bytes, size);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
        {
            ok = false;
            break;
        }

        bytes += written;
        size -= (size_t) written;
    }

    ::close (fd);
    return ok;
}

bool pathFits (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (path.getNumBytesAsUTF8() >= PATH_MAX)
        return false;

    for (const auto& part : juce::StringArray::fromTokens (path, "/", {}))
        if (part.getNumBytesAsUTF8() > NAME_MAX)
            return false;

    return true;
}

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}

RegularFileRead readRegularFile (const juce::File& file, size_t maxBytes)
{
    const auto path = file.getFullPathName();
    struct stat info {};

    // Looked at before it is opened: opening a pipe waits for a writer, and opening a device can act on it.
    if (::stat (path.toRawUTF8(), &info) != 0)
        return failure (errno == ENOENT || errno == ENOTDIR ? Outcome::missing : Outcome::failed, errno);

    if (const auto outcome = classify (info, maxBytes); outcome != Outcome::read)
        return failure (outcome, 0);

    // Something else may have taken its place since: opened without waiting, then checked again.
    const auto fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

    if (fd < 0)
        return failure (errno == ENOENT ? Outcome::missing : Outcome::failed, errno);

    RegularFileRead result;

    if (::fstat (fd, &info) != 0)
        result = failure (Outcome::failed, errno);
    else
        result.outcome = classify (info, maxBytes);

    if (result.outcome == Outcome::read)
    {
        // One byte more than allowed tells a file that grew since it was looked at.
        result.data.setSize (maxBytes + 1);
        auto* bytes = static_cast<char*> (result.data.getData());
        size_t total = 0;

        while (total < maxBytes + 1)
        {
            const auto got = ::read (fd, bytes + total, maxBytes + 1 - total);

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
            {
                result = failure (Outcome::failed, errno);
                break;
            }

            if (got == 0)
                break;

            total += (size_t) got;
        }

        if (result.outcome == Outcome::read)
        {
            result.data.setSize (total);

            if (total > maxBytes)
                result = failure (Outcome::tooLarge, 0);
        }
    }

    ::close (fd);
    return result;
}
} // namespace Platform
