#pragma once

// A host's own Win32 window for the plug-in's editor to be embedded in, and what a test sees of it.
#include "ClapHostFixture.h"
#include "Screenshot.h"
#include <windows.h>

namespace ClapHost
{
    /** A top-level window of the host's, wide enough for the editor at twice its size. */
    struct HostWindow
    {
        HostWindow()
        {
            WNDCLASSW wc {};
            wc.lpfnWndProc = DefWindowProcW;
            wc.hInstance = GetModuleHandleW (nullptr);
            wc.lpszClassName = L"OrvelClapTestHost";
            wc.hbrBackground = (HBRUSH) GetStockObject (BLACK_BRUSH);
            RegisterClassW (&wc);
            hwnd = CreateWindowExW (0, wc.lpszClassName, L"Orvel test host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                                    0, 0, 5000, 1000, nullptr, nullptr, wc.hInstance, nullptr);
            ShowWindow (hwnd, SW_SHOW);
        }

        ~HostWindow()
        {
            if (hwnd != nullptr)
                DestroyWindow (hwnd);
        }

        /** The visible child windows of ours, with their client sizes. */
        std::vector<RECT> visibleChildren() const
        {
            std::vector<RECT> result;

            for (auto child = GetWindow (hwnd, GW_CHILD); child != nullptr; child = GetWindow (child, GW_HWNDNEXT))
            {
                if (IsWindowVisible (child))
                {
                    RECT r {};
                    GetClientRect (child, &r);
                    result.push_back (r);
                }
            }

            return result;
        }

        HostAbi::GuiWindow clapWindow() const
        {
            HostAbi::GuiWindow w {};
            w.api = "win32";
            w.win32 = hwnd;
            return w;
        }

        HWND hwnd = nullptr;
    };
} // namespace ClapHost
