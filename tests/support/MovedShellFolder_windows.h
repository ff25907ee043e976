/*
 * Points one value under the current user's User Shell Folders registry key at a test folder while
 * a MovedShellFolder lives, then puts back what was there. The constructor opens the key, saves
 * the old value, its type and whether it existed, creates the folder and writes its path; the
 * destructor restores or deletes the value and closes the key.
 */
#pragma once

#include <juce_core/juce_core.h>
#include <string>
#include <windows.h>

namespace TestSupport
{
    inline const wchar_t* const userShellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

    /** Points one of the user's shell folders elsewhere for the test's life (the runner's prefix is a
        throwaway copy, yet the old value is put back). */
    class MovedShellFolder
    {
    public:
        MovedShellFolder (const wchar_t* valueName, const juce::File& folder) : name (valueName)
        {
            ::RegOpenKeyExW (HKEY_CURRENT_USER, userShellFolders, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
            wchar_t old[MAX_PATH] {};
            DWORD size = sizeof (old), type = 0;
            // hadValue tells the destructor whether to write the saved value back or delete the
            // value written here.
            hadValue = ::RegQueryValueExW (key, name, nullptr, &type, reinterpret_cast<BYTE*> (old), &size) == ERROR_SUCCESS;
            oldValue = old;
            oldType = type;

            folder.createDirectory();
            set (folder.getFullPathName().toWideCharPointer(), REG_EXPAND_SZ);
        }

        ~MovedShellFolder()
        {
            if (hadValue)
                set (oldValue.c_str(), oldType);
            else
                ::RegDeleteValueW (key, name);

            ::RegCloseKey (key);
        }

        bool isReady() const    { return key != nullptr; }

    private:
        // The byte count includes the terminating null, so a 4-character path is written as (4 +
        // 1) * 2 = 10 bytes.
        void set (const wchar_t* value, DWORD type)
        {
            ::RegSetValueExW (key, name, 0, type, reinterpret_cast<const BYTE*> (value),
                              (DWORD) ((std::wcslen (value) + 1) * sizeof (wchar_t)));
        }

        const wchar_t* name;
        HKEY key = nullptr;
        bool hadValue = false;
        std::wstring oldValue;
        DWORD oldType = REG_EXPAND_SZ;
    };
} // namespace TestSupport
