/*
 * Embeds the processor's JUCE editor in a window the host supplies, and answers the host's GUI
 * questions in the host's physical pixels. create makes the editor and listens to it, setParent
 * puts it in the host's window and starts following the scale, show and hide switch visibility,
 * and destroy undoes all of it. Sizes cross between host pixels and editor pixels through
 * toPhysical and toLogical. Size changes go both ways: a host setSize resizes the editor under
 * resizingForHost, while the editor's own resizes and scale changes call requestHostResize, which
 * reaches the host only once parented and through the gate.
 */
#include "ClapEditor.h"
#include <cmath>
#include <cstring>

namespace OrvelClap
{
ClapEditor::ClapEditor (juce::AudioProcessor& p, const ClapAbi::Host* h, const ClapAbi::HostGui* g, ClapHostGate& gate)
    : processor (p), host (h), hostGui (g), hostGate (gate) {}

ClapEditor::~ClapEditor()
{
    destroy();
}

// The one window API accepted, fixed at compile time; create and setParent compare the host's
// string against it byte for byte.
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
    // A null api and any floating window are refused: only embedding in a native host window is
    // served.
    return api != nullptr && ! isFloating && std::strcmp (api, nativeApi()) == 0;
}

bool ClapEditor::create (const char* api, bool isFloating)
{
    // A second create while an editor exists fails, so the host must destroy before creating
    // again.
    if (editor != nullptr || ! isApiSupported (api, isFloating))
        return false;

    // Marks the editor as created, as a host's own window does.
    editor.reset (processor.createEditorIfNeeded());

    if (editor == nullptr)
        return false;

    editor->addComponentListener (this);

    // Off Windows editorScale is always 1, so this runs only where a scale other than 1 was
    // already taken before create.
    if (! juce::approximatelyEqual (scale.editorScale(), 1.0f))
        applyScale();

    return true;
}

void ClapEditor::destroy()
{
    if (editor == nullptr)
        return;

    // The scale timer stops first so its callback cannot reach applyScale mid-teardown, and the
    // listener goes before hiding so no resize is echoed to the host. The processor hears of the
    // deletion before the pointer deletes the editor, and parented is cleared so a new editor
    // needs setParent before show.
    scale.stopFollowing();
    editor->removeComponentListener (this);
    editor->setVisible (false);
    editor->removeFromDesktop();
    processor.editorBeingDeleted (editor.get());
    editor.reset();
    parented = false;
}

bool ClapEditor::setScale (double hostScale)
{
    return scale.setHostScale (hostScale);
}

void ClapEditor::applyScale()
{
    if (editor == nullptr)
        return;

    // The editor keeps its own size; its window, in physical pixels, follows the scale.
    editor->setScaleFactor (scale.editorScale());

    // A peer exists only after setParent; it then resizes its native window to the new factor.
    if (auto* peer = editor->getPeer())
        peer->updateBounds();

    requestHostResize();
}

void ClapEditor::requestHostResize()
{
    // Until setParent there is no host window to resize, and without the host's GUI support there
    // is no one to ask.
    if (! parented || hostGui == nullptr)
        return;

    // The host's structure is its memory: read only while the gate lets calls through.
    if (const ClapHostGate::Pass pass { hostGate }; pass && hostGui->requestResize != nullptr)
        hostGui->requestResize (host, toPhysical (editor->getWidth()), toPhysical (editor->getHeight()));
}

uint32_t ClapEditor::toPhysical (int logical) const
{
    // A 400-pixel editor at physical scale 1.5 reports 600; jmax keeps a zero-sized editor from
    // reporting 0.
    return (uint32_t) juce::jmax (1, juce::roundToInt (logical * physicalScale()));
}

int ClapEditor::toLogical (uint32_t physical) const
{
    // The host's value is capped at 2^20 before dividing and the result kept within 1..32768: 900
    // at scale 1.5 gives 600, and 0 gives 1.
    return juce::jlimit (1, 1 << 15, juce::roundToInt ((double) juce::jmin<uint32_t> (physical, 1u << 20) / physicalScale()));
}

bool ClapEditor::getSize (uint32_t* width, uint32_t* height) const
{
    if (editor == nullptr || width == nullptr || height == nullptr)
        return false;

    *width = toPhysical (editor->getWidth());
    *height = toPhysical (editor->getHeight());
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

    // Both axes follow the editor's single resizable flag.
    const auto resizable = editor->isResizable();
    hints->canResizeHorizontally = resizable;
    hints->canResizeVertically = resizable;
    hints->preserveAspectRatio = false;
    hints->aspectRatioWidth = 0;
    hints->aspectRatioHeight = 0;

    // The ratio goes out as a fraction over 10000: a fixed ratio of 1.7778 becomes 17778 / 10000.
    if (auto* c = editor->getConstrainer(); c != nullptr && resizable && c->getFixedAspectRatio() > 0.0)
    {
        constexpr double precision = 10000.0;
        hints->preserveAspectRatio = true;
        hints->aspectRatioWidth = (uint32_t) std::lround (c->getFixedAspectRatio() * precision);
        hints->aspectRatioHeight = (uint32_t) precision;
    }

    return true;
}

juce::Rectangle<int> ClapEditor::constrained (juce::Rectangle<int> bounds) const
{
    // Callers have checked editor. The constrainer stretches the bottom and right edges from the
    // origin within a 32768 square; with no constrainer the bounds come back as asked.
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

    // The proposal makes a round trip through editor units and the constrainer, so the answer is a
    // size setSize takes unchanged: 1000 by 700 at scale 2 gives 500 by 350 before any limits.
    const auto bounds = constrained ({ 0, 0, toLogical (*width), toLogical (*height) });
    *width = toPhysical (bounds.getWidth());
    *height = toPhysical (bounds.getHeight());
    return true;
}

bool ClapEditor::setSize (uint32_t width, uint32_t height)
{
    if (editor == nullptr)
        return false;

    // A fixed-size editor accepts only the size it already has.
    if (! editor->isResizable())
        return width == toPhysical (editor->getWidth()) && height == toPhysical (editor->getHeight());

    const auto bounds = constrained ({ 0, 0, toLogical (width), toLogical (height) });
    // While the editor resizes for the host, componentMovedOrResized must not send the change back
    // as a resize request.
    const juce::ScopedValueSetter<bool> scope (resizingForHost, true);
    editor->setSize (bounds.getWidth(), bounds.getHeight());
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
    // On X11 the window's id is cast to the pointer JUCE takes as a native parent.
    auto* native = reinterpret_cast<void*> (window->x11);
   #endif

    if (native == nullptr)
        return false;

    // The window's scale is read before the window is made, so that it opens at its size.
    const auto before = scale.editorScale();
    // follow may change the scale at once, and applyScale then skips the host because parented is
    // still false.
    scale.follow (native);
    editor->setOpaque (true);
    editor->addToDesktop (0, native);
    parented = true;

    // Hence this check: the resize request that applyScale skipped is made here, once parented.
    if (! juce::approximatelyEqual (scale.editorScale(), before))
        requestHostResize();

    return true;
}

bool ClapEditor::show()
{
    // Before setParent there is no host window to show the editor in.
    if (editor == nullptr || ! parented)
        return false;

    editor->setVisible (true);
    return true;
}

bool ClapEditor::hide()
{
    if (editor == nullptr)
        return false;

    // Hiding keeps the editor and its parent, so show can follow without another setParent.
    editor->setVisible (false);
    return true;
}

void ClapEditor::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // An editor that changes its own size asks the host to follow.
    if (wasResized && ! resizingForHost)
        requestHostResize();
}
} // namespace OrvelClap
