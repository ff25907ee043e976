#include "PlatformFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <climits>
#include <unistd.h>

namespace Platform
{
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
} // namespace Platform
