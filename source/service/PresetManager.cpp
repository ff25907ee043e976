/*
 * Saves and loads the processor's state tree as XML preset files below the Presets folder under
 * Documents/company/product. Every name passes resolve, a name check then a folder-containment
 * check, before any file is touched. Saving copies the state, strips connection properties,
 * volatile children, override flags and non-automatable parameters, and writes through a temporary
 * sibling that is renamed over the target. Loading reads the file under size and depth bounds,
 * refuses a wrong root or a bad address, then puts back the live connection properties,
 * non-automatable parameters and found-unit list before replaceState. As a listener, a DEVICE_IP
 * change on the root clears the preset name.
 */
#include "PresetManager.h"
#include "PresetName.h"
#include "link/BoundedXml.h"
#include "link/StateIds.h"
#include "platform/Ipv4Address.h"
#include "platform/PlatformFiles.h"
#include "platform/PlatformFolders.h"
#include <cmath>
#include <optional>

namespace Service
{
namespace
{
    // Type of the child elements that each hold one parameter as "id" and "value" properties.
    const juce::Identifier paramType { "PARAM" };

    /** The text as a number only when all of it is one and it is finite ("nan", "inf", "12abc" are not). */
    std::optional<double> wholeFiniteNumber (const juce::var& value)
    {
        const auto text = value.toString().trim();

        // The character filter refuses "nan" and "inf" before strtod, which would accept them;
        // "1e400" passes it but overflows to infinity and fails isfinite below.
        if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE"))
            return {};

        const auto utf8 = text.toStdString();
        char* end = nullptr;
        const auto number = std::strtod (utf8.c_str(), &end);

        // The parse must consume every byte: "1.2.3" passes the filter, but strtod stops at the
        // second dot, so it is refused here.
        if (end != utf8.c_str() + utf8.size() || ! std::isfinite (number))
            return {};

        return number;
    }

    /** Every DEVICE_IP in the file, on any element, is empty or a strict IPv4 address. */
    bool holdsOnlyValidAddresses (const juce::XmlElement& xml)
    {
        const auto attribute = KVR::DEVICE_IP.toString();

        if (xml.hasAttribute (attribute))
        {
            const auto address = xml.getStringAttribute (attribute);

            // An empty address is allowed; only a non-empty one must be a valid IPv4 address, and
            // the first bad one anywhere in the tree fails the whole file.
            if (address.isNotEmpty() && ! KVR::Ipv4Address::isValid (address))
                return false;
        }

        for (auto* child : xml.getChildIterator())
            if (! holdsOnlyValidAddresses (*child))
                return false;

        return true;
    }
}

PresetManager::PresetManager (juce::AudioProcessorValueTreeState& state, const juce::String& company, const juce::String& product)
    : apvts (state)
{
    presetDirectory = Platform::documentsFolder().getChildFile (company).getChildFile (product).getChildFile ("Presets");
    extension = "fxb";
    presetNameProperty = "presetName";

    // A failed createDirectory is not reported here; a save still tries to create the folder and
    // reports failure then.
    if (! presetDirectory.isDirectory())
        presetDirectory.createDirectory();

    apvts.state.addListener (this);
    // currentPreset refers to the state's presetName property, so writing it writes the state, and
    // the state change reaches the listener added above.
    currentPreset.referTo (apvts.state.getPropertyAsValue (presetNameProperty, nullptr));
}

PresetManager::~PresetManager()
{
    apvts.state.removeListener (this);
}

//==============================================================================
juce::Result PresetManager::resolve (const juce::String& name, juce::File& file) const
{
    const auto check = PresetName::check (name);

    if (check.failed())
        return juce::Result::fail ("Its name is not allowed. " + check.getErrorMessage());

    file = presetDirectory.getChildFile (name + "." + extension);

    // A name that passed PresetName::check but still resolves to a path outside the folder is
    // refused.
    if (! file.isAChildOf (presetDirectory))
        return juce::Result::fail ("Its name leads outside the preset folder.");

    return juce::Result::ok();
}

juce::File PresetManager::getPresetFile (const juce::String& name) const
{
    juce::File file;
    // Any failed resolve yields an invalid File rather than a partial path.
    return resolve (name, file).wasOk() ? file : juce::File();
}

//==============================================================================
juce::Result PresetManager::savePreset (const juce::String& name)
{
    juce::File file;

    if (const auto check = resolve (name, file); check.failed())
        return check;

    // The live state is copied, so stripping connection data for the file never touches it.
    auto copy = apvts.copyState();
    cleanStateForStore (copy);
    // The stored name is the name saved under, whatever the state's presetName held.
    copy.setProperty (presetNameProperty, name, nullptr);

    const auto xml = copy.createXml();

    if (xml == nullptr)
        return juce::Result::fail ("The settings could not be turned into a preset.");

    // The temporary file beside the preset has the longest path of the save: a name that passed its own
    // check can still be too long in a deep folder, and nothing is written then.
    const auto temporary = temporaryFileFor (file);

    if (! Platform::pathFits (temporary))
        return juce::Result::fail ("Its name is too long for the preset folder \"" + presetDirectory.getFullPathName()
                                   + "\": the file's whole path would be longer than this system allows. "
                                     "Choose a shorter name or fewer sub-folders.");

    const auto folder = file.getParentDirectory();

    // Names with folder levels, such as "Drums/Snare", need their sub-folder created first.
    if (! folder.isDirectory())
        if (const auto created = folder.createDirectory(); created.failed())
            return juce::Result::fail ("The folder \"" + folder.getFullPathName() + "\" could not be created: "
                                       + created.getErrorMessage());

    if (const auto written = writePreset (*xml, file, temporary); written.failed())
        return written;

    // The current name changes only after the file was replaced; being bound to the state, this
    // also sets presetName.
    currentPreset = name;
    return juce::Result::ok();
}

// Written beside the target under a name the listing never matches, then renamed over it: a crash or a
// full disk leaves the old preset whole.
juce::File PresetManager::temporaryFileFor (const juce::File& file)
{
    // "Snare.fxb" becomes ".Snare.fxb.<16 hex digits>.saving": the leading dot and the ".saving"
    // ending keep it out of the "*.fxb" listing.
    return file.getSiblingFile ("." + file.getFileName() + "."
                                + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()).paddedLeft ('0', 16)
                                + ".saving");
}

juce::Result PresetManager::writePreset (const juce::XmlElement& xml, const juce::File& file, const juce::File& temporary) const
{
    // juce::TemporaryFile deletes its temporary file when it goes out of scope, so an early
    // failure return leaves no partial file behind.
    const juce::TemporaryFile temp (file, temporary);

    {
        // The stream lives in its own scope so it is closed before the temporary file is renamed
        // over the target.
        juce::FileOutputStream out (temp.getFile());

        if (out.failedToOpen())
            return juce::Result::fail ("The file could not be written: " + out.getStatus().getErrorMessage());

        xml.writeTo (out, {});
        // Flushing before the status check makes a write error such as a full disk show up before
        // the target is replaced.
        out.flush();

        if (out.getStatus().failed())
            return juce::Result::fail ("The file could not be written: " + out.getStatus().getErrorMessage());
    }

    if (! temp.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("The file \"" + file.getFullPathName() + "\" could not be replaced.");

    return juce::Result::ok();
}

//==============================================================================
juce::Result PresetManager::loadPreset (const juce::String& name)
{
    juce::File file;

    if (const auto check = resolve (name, file); check.failed())
        return check;

    juce::ValueTree copy;

    if (const auto read = readPreset (file, copy); read.failed())
        return read;

    // current is a handle to the live state, not a copy, so removing the found-unit child below
    // removes it from the live tree.
    auto current = apvts.state;

    // Each volatile property takes the live value, or is removed when the live state lacks it, so
    // a preset file never sets the connection or the chosen unit.
    for (const auto& property : getVolatileProperties())
    {
        if (current.hasProperty (property))
            copy.setProperty (property, current[property], nullptr);
        else
            copy.removeProperty (property, nullptr);
    }

    removeVolatileChildren (copy);
    removeOverrideChildren (copy);
    // Non-automatable parameters keep their live values: the loaded entry with that id is replaced
    // by a copy of the current one.
    keepNonAutomatableParams (copy, current);
    // Runs after the copies above, so the kept current parameters are held to their ranges as
    // well.
    sanitiseParamValues (copy);

    // The broadcast sweep keeps writing into the list object it made: move that object, not a copy, or the
    // found units freeze at the moment of the load.
    auto foundUnits = current.getChildWithName (KVR::DEVICE_IP_LIST);

    if (foundUnits.isValid())
    {
        current.removeChild (foundUnits, nullptr);
        copy.appendChild (foundUnits, nullptr);
    }

    // replaceState reassigns apvts.state, which reaches valueTreeRedirected and rebinds
    // currentPreset to the new tree before the name is written.
    apvts.replaceState (copy);
    currentPreset = name;
    return juce::Result::ok();
}

juce::Result PresetManager::readPreset (const juce::File& file, juce::ValueTree& loaded) const
{
    using Outcome = Platform::RegularFileRead::Outcome;
    // The size cap is passed to the read itself, and each outcome other than read ends in its own
    // message.
    const auto read = Platform::readRegularFile (file, (size_t) maxFileBytes);

    switch (read.outcome)
    {
        case Outcome::read:
            break;
        case Outcome::missing:
            return juce::Result::fail ("Its file does not exist.");
        case Outcome::folder:
            return juce::Result::fail ("A folder stands where its file should be.");
        case Outcome::notRegular:
            return juce::Result::fail ("Its file is not a regular file: a pipe, a socket or a device stands in its place.");
        case Outcome::tooLarge:
            return juce::Result::fail ("Its file is larger than 64 KiB.");
        case Outcome::failed:
            return juce::Result::fail ("Its file could not be read: " + read.error);
    }

    const auto& data = read.data;
    const auto* text = static_cast<const char*> (data.getData());

    // Parsing is bounded by bytes and element depth; only when it refuses is the separate check
    // run, to name a reason.
    auto xml = KVR::BoundedXml::parse (text, data.getSize(), { (size_t) maxFileBytes, maxElementDepth });

    // Refused: the gate's verdict says why.
    if (xml == nullptr)
    {
        switch (KVR::BoundedXml::check (text, data.getSize(), maxElementDepth))
        {
            case KVR::BoundedXml::Verdict::tooDeep:
                return juce::Result::fail ("Its file nests its elements more than " + juce::String (maxElementDepth) + " deep.");
            case KVR::BoundedXml::Verdict::foreignMarkup:
                return juce::Result::fail ("Its file holds markup that no preset holds (a document type, an entity or a "
                                           "processing instruction).");
            case KVR::BoundedXml::Verdict::malformed:
                return juce::Result::fail ("Its file is damaged or not XML.");
            case KVR::BoundedXml::Verdict::accepted:
                break;
        }

        // Reached when the check accepts a text that the parser still refused.
        return juce::Result::fail ("Its file is not XML.");
    }

    // The root tag must equal the state's type, so XML written by anything else is refused.
    if (xml->getTagName() != apvts.state.getType().toString())
        return juce::Result::fail ("Its file is not a preset of " + apvts.state.getType().toString() + ".");

    if (! holdsOnlyValidAddresses (*xml))
        return juce::Result::fail ("Its file holds a unit address that is not a valid IPv4 address.");

    // Text nodes are removed at every level so that only elements and their attributes reach
    // ValueTree::fromXml.
    stripTextElements (*xml);
    loaded = juce::ValueTree::fromXml (*xml);

    if (! loaded.isValid())
        return juce::Result::fail ("Its file is not a preset of " + apvts.state.getType().toString() + ".");

    return juce::Result::ok();
}

//==============================================================================
juce::Result PresetManager::deletePreset (const juce::String& name)
{
    juce::File file;

    if (const auto check = resolve (name, file); check.failed())
        return check;

    // A missing file is reported rather than counted as a successful delete.
    if (! file.existsAsFile())
        return juce::Result::fail ("Its file does not exist.");

    if (! file.deleteFile())
        return juce::Result::fail ("Its file \"" + file.getFullPathName() + "\" could not be removed.");

    // The current name is cleared only when it named the deleted preset.
    if (currentPreset.toString() == name)
        currentPreset = juce::String();

    return juce::Result::ok();
}

juce::StringArray PresetManager::getAllPresets() const
{
    juce::StringArray names;

    // Hidden files count; a folder link back up the tree is followed once only. A pipe, socket or device
    // is no preset: loading one could never work.
    for (const auto& file : presetDirectory.findChildFiles (juce::File::findFiles, true, "*." + extension,
                                                            juce::File::FollowSymlinks::noCycles))
    {
        // Matches that are not regular files are skipped before any name is derived.
        if (! Platform::isRegularFile (file))
            continue;

        // "Drums/Snare.fxb" relative to the folder gives "Drums/Snare"; a name that fails isValid
        // is left out, so the list offers only names that resolve can accept.
        const auto name = PresetName::fromRelativePath (file.getRelativePathFrom (presetDirectory), extension);

        if (PresetName::isValid (name))
            names.add (name);
    }

    names.sortNatural();
    return names;
}

//==============================================================================
void PresetManager::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Only a DEVICE_IP change on the root tree clears the name; other properties and changes in
    // child trees are ignored.
    if (property != KVR::DEVICE_IP || tree != apvts.state)
        return;

    tree.setProperty (presetNameProperty, juce::String(), nullptr);
    currentPreset = juce::String();
}

void PresetManager::valueTreeRedirected (juce::ValueTree&)
{
    // After a redirect the Value would still follow the old tree's property, so it is bound again
    // to the new one.
    currentPreset.referTo (apvts.state.getPropertyAsValue (presetNameProperty, nullptr));
}

//==============================================================================
const juce::Array<juce::Identifier>& PresetManager::getVolatileProperties()
{
    using namespace KVR;
    // These are never written to a preset and never taken from one: loadPreset replaces them with
    // the live values.
    static const juce::Array<juce::Identifier> properties {
        SERIAL, SERIAL_ALERT_WRONG_SERIAL, DEVICE_IP, DEVICE_PORT, SLAVE_CONNECTED_IP, SLAVE_INDEX, DEVICE_COUNT,
        DEVICE_CHECKER, DEVICE_FINDER, DEVICE_FINDER_RESULT, DEVICE_FINDER_SEARCHING, DEVICE_NAME, DEVICE_KVR_TYPE,
        CONNECTION, BROADCAST, BROADCAST_DOWN, SEARCHING_DEVICE_NUMBER, UDP_CONNECTED, UDP_CONNECTION_REASON,
        UDP_JSON_DATA, UDP_JSON_DATA_KNOBS, UDP_JSON_DATA_COMP, PLUGIN_INIT, MOUSE_DRAG, APPDATA_PATH, HTTP_PORT,
        MANUAL_OVERRIDE, ARBITRATION_REASON
    };
    return properties;
}

const juce::Array<juce::Identifier>& PresetManager::getVolatileChildTypes()
{
    static const juce::Array<juce::Identifier> types { KVR::DEVICE_IP_LIST, KVR::SERIAL_ARRAY, KVR::DNAME_ARRAY };
    return types;
}

void PresetManager::cleanStateForStore (juce::ValueTree& tree) const
{
    // Volatile children first, then properties, override flags and non-automatable parameters, all
    // on the copy passed in.
    removeVolatileChildren (tree);

    for (const auto& property : getVolatileProperties())
        tree.removeProperty (property, nullptr);

    removeOverrideChildren (tree);
    removeNonAutomatableParams (tree);
}

void PresetManager::removeVolatileChildren (juce::ValueTree& tree)
{
    // Every child of each type: the state holds one SERIAL_ARRAY per unit of another serial, and a crafted
    // file may hold several lists.
    for (const auto& type : getVolatileChildTypes())
        for (auto child = tree.getChildWithName (type); child.isValid(); child = tree.getChildWithName (type))
            tree.removeChild (child, nullptr);
}

void PresetManager::removeOverrideChildren (juce::ValueTree& tree)
{
    // Only one level down: MANUAL_OVERRIDE children are removed from each direct child of the
    // root, every one of them, not just the first.
    for (auto child : tree)
        for (auto flag = child.getChildWithName (KVR::MANUAL_OVERRIDE); flag.isValid();
             flag = child.getChildWithName (KVR::MANUAL_OVERRIDE))
            child.removeChild (flag, nullptr);
}

void PresetManager::removeNonAutomatableParams (juce::ValueTree& tree) const
{
    // Matches are gathered first and removed afterwards, so the tree is not changed while it is
    // being iterated.
    juce::Array<juce::ValueTree> kept;

    for (const auto& child : tree)
        if (child.hasType (paramType))
            if (auto* parameter = apvts.getParameter (child["id"].toString()); parameter != nullptr && ! parameter->isAutomatable())
                kept.add (child);

    for (auto& child : kept)
        tree.removeChild (child, nullptr);
}

void PresetManager::keepNonAutomatableParams (juce::ValueTree& loaded, const juce::ValueTree& current) const
{
    for (const auto& child : current)
    {
        if (! child.hasType (paramType))
            continue;

        const auto id = child["id"].toString();
        auto* parameter = apvts.getParameter (id);

        if (parameter == nullptr || parameter->isAutomatable())
            continue;

        // Removes the loaded entry with that id if there is one, then appends the live copy, so
        // the current value wins and the entry moves to the end.
        loaded.removeChild (loaded.getChildWithProperty ("id", id), nullptr);
        loaded.appendChild (child.createCopy(), nullptr);
    }
}

void PresetManager::sanitiseParamValues (juce::ValueTree& loaded) const
{
    static const juce::Identifier value { "value" };

    for (auto child : loaded)
    {
        if (! child.hasType (paramType) || ! child.hasProperty (value))
            continue;

        auto* parameter = apvts.getParameter (child["id"].toString());

        // Entries whose id names no parameter are left unchanged.
        if (parameter == nullptr)
            continue;

        // A value that is not a number keeps the parameter where it is; a number is held to the range.
        const auto& range = parameter->getNormalisableRange();
        const auto number = wholeFiniteNumber (child[value]);
        // With a range of 0 to 10, "12" becomes 10 and "abc" becomes the parameter's current
        // value, converted from 0..1 to the plain range.
        const auto plain = number ? juce::jlimit ((double) range.start, (double) range.end, *number)
                                  : (double) parameter->convertFrom0to1 (parameter->getValue());
        child.setProperty (value, plain, nullptr);
    }
}

void PresetManager::stripTextElements (juce::XmlElement& xml)
{
    // Clears text nodes at this level, then recurses into each child element.
    xml.deleteAllTextElements();

    for (auto* child : xml.getChildIterator())
        stripTextElements (*child);
}
} // namespace Service
