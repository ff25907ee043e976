#include "ClapEditor.h"
#include <cmath>
#include <cstring>

namespace OrvelClap
{
ClapEditor::ClapEditor (juce::AudioProcessor& p, const ClapAbi::Host* h, const ClapAbi::HostGui* g)
    : processor (p), host (h), hostGui (g) {}

ClapEditor::~ClapEditor()
{
    destroy();
}

const char* ClapEditor::nativeApi() noexcept
{
   #if JUCE_WINDOWS
    return ClapAbi::ids::guiWin32;
   #else
    return ClapAbi::ids::guiX11;
   #endif
}

bool ClapEditor::isApiSupported (const char* api, bool isFloating) const noexcept
{
    return api != nullptr && ! isFloating && std::strcmp (api, nativeApi()) == 0;
}

bool ClapEditor::create (const char* api, bool isFloating)
{
    if (editor != nullptr || ! isApiSupported (api, isFloating))
        return false;

    // Marks the editor as created, as a host's own window does.
    editor.reset (processor.createEditorIfNeeded());

    if (editor == nullptr)
        return false;

    editor->addComponentListener (this);
    return true;
}

void ClapEditor::destroy()
{
    if (editor == nullptr)
        return;

    editor->removeComponentListener (this);
    editor->setVisible (false);
    editor->removeFromDesktop();
    processor.editorBeingDeleted (editor.get());
    editor.reset();
    parented = false;
}

bool ClapEditor::getSize (uint32_t* width, uint32_t* height) const
{
    if (editor == nullptr || width == nullptr || height == nullptr)
        return false;

    *width = (uint32_t) juce::jmax (1, editor->getWidth());
    *height = (uint32_t) juce::jmax (1, editor->getHeight());
    return true;
}

bool ClapEditor::canResize() const
{
    return editor != nullptr && editor->isResizable();
}

bool ClapEditor::getResizeHints (ClapAbi::GuiResizeHints* hints) const
{
    if (editor == nullptr || hints == nullptr)
        return false;

    const auto resizable = editor->isResizable();
    hints->canResizeHorizontally = resizable;
    hints->canResizeVertically = resizable;
    hints->preserveAspectRatio = false;
    hints->aspectRatioWidth = 0;
    hints->aspectRatioHeight = 0;

    if (auto* c = editor->getConstrainer(); c != nullptr && resizable && c->getFixedAspectRatio() > 0.0)
    {
        constexpr double scale = 10000.0;
        hints->preserveAspectRatio = true;
        hints->aspectRatioWidth = (uint32_t) std::lround (c->getFixedAspectRatio() * scale);
        hints->aspectRatioHeight = (uint32_t) scale;
    }

    return true;
}

juce::Rectangle<int> ClapEditor::constrained (juce::Rectangle<int> bounds) const
{
    if (auto* c = editor->getConstrainer())
    {
        const juce::Rectangle<int> limits (0, 0, 1 << 15, 1 << 15);
        c->checkBounds (bounds, editor->getBounds(), limits, false, false, true, true);
    }

    return bounds;
}

bool ClapEditor::adjustSize (uint32_t* width, uint32_t* height) const
{
    if (editor == nullptr || width == nullptr || height == nullptr || ! editor->isResizable())
        return false;

    const auto w = (int) juce::jmin<uint32_t> (*width, 1u << 15);
    const auto h = (int) juce::jmin<uint32_t> (*height, 1u << 15);
    const auto bounds = constrained ({ 0, 0, juce::jmax (1, w), juce::jmax (1, h) });
    *width = (uint32_t) bounds.getWidth();
    *height = (uint32_t) bounds.getHeight();
    return true;
}

bool ClapEditor::setSize (uint32_t width, uint32_t height)
{
    if (editor == nullptr)
        return false;

    if (! editor->isResizable())
        return (int) width == editor->getWidth() && (int) height == editor->getHeight();

    auto w = width, h = height;

    if (! adjustSize (&w, &h))
        return false;

    const juce::ScopedValueSetter<bool> scope (resizingForHost, true);
    editor->setSize ((int) w, (int) h);
    return true;
}

bool ClapEditor::setParent (const ClapAbi::GuiWindow* window)
{
    if (editor == nullptr || window == nullptr || window->api == nullptr
        || std::strcmp (window->api, nativeApi()) != 0)
        return false;

   #if JUCE_WINDOWS
    auto* native = window->win32;
   #else
    auto* native = reinterpret_cast<void*> (window->x11);
   #endif

    if (native == nullptr)
        return false;

    editor->setOpaque (true);
    editor->addToDesktop (0, native);
    parented = true;
    return true;
}

bool ClapEditor::show()
{
    if (editor == nullptr || ! parented)
        return false;

    editor->setVisible (true);
    return true;
}

bool ClapEditor::hide()
{
    if (editor == nullptr)
        return false;

    editor->setVisible (false);
    return true;
}

void ClapEditor::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // An editor that changes its own size asks the host to follow.
    if (wasResized && parented && ! resizingForHost && hostGui != nullptr && hostGui->requestResize != nullptr)
        hostGui->requestResize (host, (uint32_t) editor->getWidth(), (uint32_t) editor->getHeight());
}
} // namespace OrvelClap
