/*
 * Drives the preset bar: Save, Delete, two step buttons and a drop-down. The list is refilled from
 * the preset service on construction, each time it opens, and after every load, save or delete.
 * Names containing slashes become nested sub-menus, and item ids are list indices plus one, so the
 * menu, presetNames and the selected id must come from the same refill. Questions and warnings
 * open as modal alert boxes tracked in openBoxes, and their answers check a SafePointer before
 * touching the bar.
 */
#include "PresetPanel.h"
#include "service/PresetName.h"
#include <unordered_map>
#include <vector>

namespace Gui
{
// One folder level of the list: its sub-folders in the order of their first preset, then its own presets.
struct PresetPanel::FolderLevel
{
    juce::String name;
    std::vector<std::unique_ptr<FolderLevel>> folders;
    std::vector<int> presets;                               // indices into presetNames
    std::unordered_map<juce::String, FolderLevel*> byName;  // folders compared exactly

    // Returns the sub-folder of that name and makes it on first sight. byName finds it in one
    // lookup, folders keeps the order of first appearance, and the unique_ptrs keep stored
    // pointers valid as the vector grows.
    FolderLevel& child (const juce::String& folderName)
    {
        if (auto found = byName.find (folderName); found != byName.end())
            return *found->second;

        folders.push_back (std::make_unique<FolderLevel>());
        folders.back()->name = folderName;
        return *(byName[folderName] = folders.back().get());
    }
};

void PresetPanel::RefreshingComboBox::showPopup()
{
    // Lets the owner refill the items just before the list opens.
    if (beforePopup)
        beforePopup();

    juce::ComboBox::showPopup();
}

//==============================================================================
PresetPanel::PresetPanel (Service::PresetManager& manager)
    : presetManager (manager)
{
    for (auto [button, text] : { std::pair<juce::TextButton*, const char*> { &saveButton, "Save" },
                                 { &deleteButton, "Delete" },
                                 { &previousPresetButton, "<" },
                                 { &nextPresetButton, ">" } })
    {
        button->setButtonText (text);
        button->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (*button);
        button->addListener (this);
    }

    presetList.setTextWhenNothingSelected ("No Preset Selected");
    presetList.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    // Each opening refills the list, so presets added or removed on disk since the last fill show
    // up.
    presetList.beforePopup = [this] { loadPresetList(); };
    addAndMakeVisible (presetList);
    presetList.addListener (this);

    loadPresetList();

    // The name can change under a bar that already shows it: a new unit clears it, and the editor builds
    // its new bar before the preset service has heard of the new address.
    presetManager.currentPreset.addListener (this);
}

PresetPanel::~PresetPanel()
{
    presetManager.currentPreset.removeListener (this);

    openBoxes.closeAll();     // their completions then find this bar gone and do nothing

    for (auto* button : { &saveButton, &deleteButton, &previousPresetButton, &nextPresetButton })
        button->removeListener (this);

    presetList.removeListener (this);
    fileChooser.reset();
}

//==============================================================================
void PresetPanel::resized()
{
    // Worked split: a bar 508 wide gives width 500, so Save 100, "<" 50, the list 200, ">" 50 and
    // Delete the remaining 100. Each control is inset 4 on both sides and sits 8 from the top.
    const int width = juce::jmax (0, getWidth() - 8);
    const int height = juce::jmax (0, getHeight() - 16);
    int left = 4, remaining = width;

    const auto place = [&] (juce::Component& control, int slice)
    {
        // Clamped to what is left, so rounding can never push a control past the right edge.
        slice = juce::jmin (slice, remaining);
        control.setBounds (left + 4, 8, juce::jmax (0, slice - 8), height);
        left += slice;
        remaining -= slice;
    };

    const auto share = [width] (float fraction) { return (int) ((float) width * fraction); };

    place (saveButton, share (0.2f));
    place (previousPresetButton, share (0.1f));
    place (presetList, share (0.4f));
    place (nextPresetButton, share (0.1f));
    place (deleteButton, remaining);
}

//==============================================================================
void PresetPanel::loadPresetList()
{
    // Cleared without notification so that emptying the list does not count as a pick.
    presetList.clear (juce::dontSendNotification);
    presetNames = presetManager.getAllPresets();

    // One pass over the names builds the folder tree, so a large folder costs no more per level.
    FolderLevel top;

    for (int i = 0; i < presetNames.size(); ++i)
    {
        auto* level = &top;
        const auto& name = presetNames[i];

        // Each slash closes one folder level. For example, "Drums/Kick/Hard" goes into folder
        // "Drums", then sub-folder "Kick", and shows as "Hard".
        for (int start = 0, slash = name.indexOfChar ('/'); slash >= 0; start = slash + 1, slash = name.indexOfChar (start, '/'))
            level = &level->child (name.substring (start, slash));

        level->presets.push_back (i);
    }

    auto* root = presetList.getRootMenu();
    addPresetMenuItems (*root, top);

    // Always there, even above no presets (PopupMenu::addSeparator skips a leading one).
    juce::PopupMenu::Item separator;
    separator.isSeparator = true;
    root->addItem (separator);
    root->addItem (openFolderItemId, "Open Presets Folder...");

    selectCurrentPreset();
}

void PresetPanel::addPresetMenuItems (juce::PopupMenu& menu, const FolderLevel& level) const
{
    for (const auto& folder : level.folders)
    {
        juce::PopupMenu subMenu;
        addPresetMenuItems (subMenu, *folder);
        // Folders come before the presets of the same level, and each sub-menu is filled depth
        // first.
        menu.addSubMenu (folder->name, std::move (subMenu), true);
    }

    for (const auto index : level.presets)
        menu.addItem (index + 1, presetNames[index].fromLastOccurrenceOf ("/", false, false));
}

void PresetPanel::selectCurrentPreset()
{
    // A current name not in the list gives -1, hence id 0, which shows "No Preset Selected".
    const auto index = presetNames.indexOf (presetManager.currentPreset.toString());
    presetList.setSelectedId (index + 1, juce::dontSendNotification);
}

void PresetPanel::valueChanged (juce::Value&)
{
    selectCurrentPreset();
}

//==============================================================================
void PresetPanel::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &presetList)
        return;

    const auto id = presetList.getSelectedId();

    if (id == openFolderItemId)
    {
        // The folder item must not stay selected, so the current preset is shown again before the
        // folder opens.
        selectCurrentPreset();
        presetManager.presetDirectory.revealToUser();
    }
    else if (id >= 1 && id <= presetNames.size())
    {
        loadNamed (presetNames[id - 1]);
    }
}

void PresetPanel::loadNamed (juce::String name)
{
    const auto result = presetManager.loadPreset (name);

    // The current name stays after a failure: the steps go on from the name tried, or "<" and ">" would
    // try the same file again and again.
    failedLoad = result.failed() ? FailedLoad { name, presetManager.currentPreset.toString() } : FailedLoad {};

    // Refilled whatever happened: the folder may have changed since the list was filled, and a refused
    // pick must show the current preset again.
    loadPresetList();

    if (result.failed())
        warn ("Preset not loaded", "The preset \"" + name + "\" was not loaded. " + result.getErrorMessage());
}

void PresetPanel::stepPreset (int direction)
{
    // Reads the names afresh instead of using presetNames, so stepping follows the files on disk
    // even if the list has not been refilled.
    const auto names = presetManager.getAllPresets();

    if (names.isEmpty())
    {
        presetList.setSelectedId (0, juce::dontSendNotification);
        return;
    }

    const auto current = presetManager.currentPreset.toString();
    const auto failed = names.indexOf (failedLoad.name);
    // The failed name is the starting point only while the current preset is still the one
    // recorded with it. Example: names A, B, C, current B, and C failed to load; ">" starts from
    // C, gets 3 and wraps to A instead of trying C again.
    auto target = (failed >= 0 && failedLoad.current == current ? failed : names.indexOf (current)) + direction;

    // Wraps at both ends. If the current name is missing, indexOf gives -1, so ">" reaches the
    // first preset and "<" wraps to the last.
    if (direction < 0 && target < 0)
        target = names.size() - 1;
    else if (direction > 0 && target >= names.size())
        target = 0;

    loadNamed (names[target]);
}

//==============================================================================
void PresetPanel::buttonClicked (juce::Button* button)
{
    if (button == &saveButton)
    {
        // Kept as a member because launchAsync returns at once and the chooser must live until it
        // answers; the destructor resets it.
        fileChooser = std::make_unique<juce::FileChooser> ("Please enter the name of the preset to save",
                                                           presetManager.presetDirectory,
                                                           "*." + presetManager.extension, true);
        fileChooser->launchAsync (juce::FileBrowserComponent::saveMode,
                                  [safe = juce::Component::SafePointer<PresetPanel> (this)] (const juce::FileChooser& chooser)
                                  {
                                      if (safe != nullptr)
                                          safe->saveToChosenFile (chooser.getResult());
                                  });
    }
    else if (button == &previousPresetButton)
    {
        stepPreset (-1);
    }
    else if (button == &nextPresetButton)
    {
        stepPreset (1);
    }
    else if (button == &deleteButton)
    {
        askToDelete();
    }
}

juce::String PresetPanel::presetNameFromFile (const juce::File& file) const
{
    return Service::PresetName::fromFile (file, presetManager.presetDirectory, presetManager.extension);
}

void PresetPanel::saveToChosenFile (const juce::File& file)
{
    // A default File is what the chooser gives when it is cancelled, so nothing is saved.
    if (file == juce::File())
        return;

    const auto name = presetNameFromFile (file);
    const auto target = presetManager.getPresetFile (name);

    // Asked about the file that will really be written, which need not be the one picked in the dialog.
    if (target.existsAsFile())
        ask ("Replace Preset", "A preset named \"" + name + "\" already exists. Replace it?", "Replace",
             [name] (PresetPanel& panel) { panel.save (name); });
    else
        save (name);
}

void PresetPanel::save (const juce::String& name)
{
    const auto result = presetManager.savePreset (name);
    loadPresetList();

    if (result.failed())
        warn ("Preset not saved", "The preset \"" + name + "\" was not saved. " + result.getErrorMessage());
}

void PresetPanel::askToDelete()
{
    const auto name = presetManager.currentPreset.toString();

    // There is nothing to delete when no preset is current or its file is gone; the list is
    // refilled so that it matches the folder.
    if (name.isEmpty() || ! presetManager.getPresetFile (name).existsAsFile())
    {
        loadPresetList();
        return;
    }

    ask ("Delete Preset", "Delete the preset \"" + name + "\"? Its file is removed for good.", "Delete",
         [name] (PresetPanel& panel)
         {
             // Runs only if Delete was pressed and the bar still exists. It goes through the panel
             // passed in rather than this.
             const auto result = panel.presetManager.deletePreset (name);
             panel.loadPresetList();

             if (result.failed())
                 panel.warn ("Preset not deleted", "The preset \"" + name + "\" was not deleted. " + result.getErrorMessage());
         });
}

//==============================================================================
void PresetPanel::ask (const juce::String& title, const juce::String& message, const juce::String& confirmText, Answer onConfirm)
{
    // Confirm answers 1 and Cancel answers 0, with Return and Escape as their keys; only 1 runs
    // onConfirm.
    auto box = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::QuestionIcon, this);
    box->addButton (confirmText, 1, juce::KeyPress (juce::KeyPress::returnKey));
    box->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    openBox (std::move (box), std::move (onConfirm));
}

void PresetPanel::warn (const juce::String& title, const juce::String& message)
{
    auto box = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::WarningIcon, this);
    box->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey));
    openBox (std::move (box), {});
}

void PresetPanel::openBox (std::unique_ptr<juce::AlertWindow> box, Answer onConfirm)
{
    // Tracked before release so that closeAll in the destructor can shut it. The modal state is
    // entered with deletion on dismiss, so the window then owns itself.
    openBoxes.track (box.get());

    auto* window = box.release();
    window->enterModalState (true, juce::ModalCallbackFunction::create (
        [safe = juce::Component::SafePointer<PresetPanel> (this), onConfirm = std::move (onConfirm)] (int result)
        {
            if (safe != nullptr && result == 1 && onConfirm)
                onConfirm (*safe);
        }), true);
}
} // namespace Gui
