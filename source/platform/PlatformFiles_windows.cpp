#include "PlatformFiles.h"

#include <cwchar>
#include <windows.h>

namespace Platform
{
namespace
{
    // Writers take turns through a lock on one byte far past any data: Windows' byte-range locks also
    // block readers of the range they cover, so the entries themselves stay unlocked.
    constexpr DWORD turnByteLow = 0xfffffffe, turnByteHigh = 0x7fffffff;

    bool writeAll (HANDLE handle, const char* bytes, size_t size)
    {
        while (size > 0)
        {
            // Both offsets all ones: this write goes to the end of the file, wherever that is now.
            OVERLAPPED atEnd {};
            atEnd.Offset = atEnd.OffsetHigh = 0xffffffff;
            DWORD written = 0;

            if (! ::WriteFile (handle, bytes, (DWORD) juce::jmin<size_t> (size, 1u << 30), &written, &atEnd) || written == 0)
                return false;

            bytes += written;
            size -= written;
        }

        return true;
    }
}

bool appendWhole (const juce::File& file, const void* data, size_t size)
{
    // Sharing allowed: other writers, among them the other deliverables in the same host, have it open too.
    const auto handle = ::CreateFileW (file.getFullPathName().toWideCharPointer(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

    if (handle == INVALID_HANDLE_VALUE)
        return false;

    // An append-only handle alone is not enough: not every Windows file system (nor Wine) makes
    // concurrent appends atomic, and two entries would overwrite each other.
    OVERLAPPED turn {};
    turn.Offset = turnByteLow;
    turn.OffsetHigh = turnByteHigh;
    const bool locked = ::LockFileEx (handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != FALSE;
    const auto ok = locked && writeAll (handle, static_cast<const char*> (data), size);

    if (locked)
        ::UnlockFileEx (handle, 0, 1, 0, &turn);

    ::CloseHandle (handle);
    return ok;
}

bool pathFits (const juce::File& file)
{
    return std::wcslen (file.getFullPathName().toWideCharPointer()) < MAX_PATH;
}

// Windows keeps pipes and devices out of the folders (device names are refused before a path is made),
// so a file in a folder is a file that can be read without waiting.
bool isRegularFile (const juce::File& file)
{
    return file.existsAsFile();
}

RegularFileRead readRegularFile (const juce::File& file, size_t maxBytes)
{
    using Outcome = RegularFileRead::Outcome;

    const auto only = [] (Outcome outcome)
    {
        RegularFileRead result;
        result.outcome = outcome;
        return result;
    };

    if (file.isDirectory())
        return only (Outcome::folder);

    if (! file.existsAsFile())
        return only (Outcome::missing);

    if (file.getSize() > (juce::int64) maxBytes)
        return only (Outcome::tooLarge);

    juce::FileInputStream in (file);
    RegularFileRead result;

    if (in.failedToOpen())
    {
        result.error = in.getStatus().getErrorMessage();
        return result;
    }

    // One byte more than allowed tells a file that grew since it was looked at.
    in.readIntoMemoryBlock (result.data, (juce::pointer_sized_int) maxBytes + 1);

    if (result.data.getSize() > maxBytes)
        return only (Outcome::tooLarge);

    result.outcome = Outcome::read;
    return result;
}
} // namespace Platform
