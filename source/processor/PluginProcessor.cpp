#include "PluginProcessor.h"
#include "HttpPortSetting.h"
#include "PassThrough.h"
#include "ScopedThreadMark.h"
#include "SessionRoot.h"
#include "link/BoundedXml.h"
#include "link/UnitReply.h"
#include "platform/Ipv4Address.h"
#include "platform/PlatformFolders.h"

namespace KVR
{
namespace
{
    const juce::Identifier stateType { SessionRoot::name };
}

PluginProcessor::PluginProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, stateType, ControlLayout::createParameterLayout())
{
    // The first weak reference creates the shared pointer that the destructor clears; made here, so that
    // threads posting calls at the same moment never race to create it (and one escape the clearing).
    masterReference.getSharedPointer (this);

    // JUCE adds the "PARAM" children sorted by id; keep them in the order the host sees the parameters.
    for (int i = 0; i < getParameters().size(); ++i)
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (getParameters()[i]))
            apvts.state.moveChild (apvts.state.indexOf (apvts.state.getChildWithProperty ("id", parameter->getParameterID())), i, nullptr);

    instanceRegistry->add (this, [this] (uint32_t address, int index, float value)
    {
        applySiblingKnobChange (address, index, value);
    });

    initState();

    auto& state = apvts.state;
    state.setProperty (BRIGHTNESS_SCREEN_LED, 0.5, nullptr);

    connection = std::make_unique<UnitConnection> (apvts, stateMirror, knobBatch, *instanceRegistry,
                                                   [this] (const juce::String& address) { sendBypassAgainAfterASiblingsBlink (address); });
    connectionMade = true;

    // Registered only now, so the processor's own listener sees none of the first values above. Listeners
    // are called newest first: this one, which keeps the mirror, before the connection's.
    state.addListener (this);

    presetManager = std::make_unique<Service::PresetManager> (apvts, "Marvanewerk", "ORVELRC");

    devicePortValue.referTo (state.getPropertyAsValue (DEVICE_PORT, nullptr));

    // Last: a host may save before the message thread has run once, and the message thread may copy the
    // tree from here on.
    stateSnapshot.start();
}

void PluginProcessor::initState()
{
    for (int i = 0; i < getParameters().size(); ++i)
        apvts.addParameterListener (juce::String (i), this);

    auto& state = apvts.state;
    state.setProperty (PORT, 21, nullptr);
    state.setProperty (DEVICE_NAME, processorName, nullptr);
    state.setProperty (PLUGIN_INIT, true, nullptr);
    state.setProperty (MOUSE_DRAG, false, nullptr);

    const auto deviceName = state.getProperty (DEVICE_NAME).toString();
    const auto deviceFolder = Platform::roamingAppDataFolder().getChildFile ("Marvane").getChildFile (deviceName);
    state.setProperty (APPDATA_PATH, deviceFolder.getFullPathName(), nullptr);

    pluginInitValue.referTo (state.getPropertyAsValue (PLUGIN_INIT, nullptr));
    pluginInitValue = true;

    state.setProperty (HTTP_PORT, httpPortFromEnvironment(), nullptr);
}

PluginProcessor::~PluginProcessor()
{
    // A host may delete the instance on a thread of its own. The message thread is then held still until
    // the last member has gone, so no posted call, timer or listener of ours runs beside the teardown
    // (JUCE's Linux wrappers already hold it here: then there is nothing to wait for).
    teardownHold.acquire (teardownHoldTimeoutMs);

    withdraw();

    // Its timers, jobs and checks end here, while the knob sender, the mirror and the registry are there.
    connection.reset();
    apvts.state.removeListener (this);

    masterReference.clear();
}

void PluginProcessor::withdraw()
{
    // Reports, sibling changes and knob changes find the processor going; the siblings no longer count it,
    // and nothing it asked of the message thread runs.
    shuttingDown = true;
    instanceRegistry->remove (this);
    bypassWake.cancel();
    siblingWake.cancel();
    restores.cancel();
}

void PluginProcessor::stopUnitLink()
{
    withdraw();
    connection->stopForGood();
    knobBatch.stop();
}

bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Only the stereo pair we declare: a host offered anything else would otherwise be told yes and
    // wrappers would report channel counts the plug-in never meant to have.
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void PluginProcessor::prepareToPlay (double, int)
{
    if (audioPoll == nullptr)
        audioPoll = std::make_unique<MessageThreadWake::AudioPoll>();
}

void PluginProcessor::releaseResources()
{
    audioPoll.reset();
}

void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    clearOutputsWithoutInput (buffer, getTotalNumInputChannels(), getTotalNumOutputChannels());

    if (hostBypassed.exchange (false))
        bypassWake.request();
}

void PluginProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    clearOutputsWithoutInput (buffer, getTotalNumInputChannels(), getTotalNumOutputChannels());

    if (! hostBypassed.exchange (true))
        bypassWake.request();
}

void PluginProcessor::applyBypassChange (bool bypassed)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || ! mm->isThisTheMessageThread())
    {
        juce::MessageManager::callAsync ([weak = juce::WeakReference<PluginProcessor> (this), bypassed]
        {
            if (weak != nullptr && ! weak->shuttingDown)
                weak->applyBypassChange (bypassed);
        });
        return;
    }

    connection->setHostBypassed (bypassed);
}

void PluginProcessor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Listeners are called newest first: the mirror, which the send gates read, must hold this change
    // before anything below moves a parameter.
    stateMirror.takeChange (tree, property);

    if (shuttingDown || tree != apvts.state)
        return;

    if (property == UDP_JSON_DATA_KNOBS || property == UDP_JSON_DATA_COMP)
        applyDeviceJson (tree[property].toString(), tree[DEVICE_IP].toString());
    else if (property == DEVICE_IP)
        afterSiblingsBlink = AfterSiblingsBlink::nothing;
    else if (property == PLUGIN_INIT && (bool) tree[PLUGIN_INIT])
        applyDeviceJson (tree[UDP_JSON_DATA_KNOBS].toString(), tree[DEVICE_IP].toString());
}

void PluginProcessor::valueTreeRedirected (juce::ValueTree&)
{
    pluginInitValue.referTo (apvts.state.getPropertyAsValue (PLUGIN_INIT, nullptr));
    devicePortValue.referTo (apvts.state.getPropertyAsValue (DEVICE_PORT, nullptr));
}

//==============================================================================
void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // On any other thread (a host's own) the live tree is not read: the snapshot with this moment's
    // parameter values stands in for it, and nothing waits for the message thread.
    const auto copy = juce::MessageManager::existsAndIsCurrentThread() ? apvts.copyState() : stateSnapshot.take();

    if (const auto xml = copy.createXml())
    {
        nameAwaitedUnit (*xml, copy);
        copyXmlToBinary (*xml, destData);
    }

    saveDeviceSettings (copy);
}

void PluginProcessor::nameAwaitedUnit (juce::XmlElement& saved, const juce::ValueTree& savedState)
{
    // A project opened and saved again before its unit was found (window never opened, unit switched
    // off, an autosave) must still name that unit: the tree learns it only once it is connected. An
    // instance on a unit names that one, as the saved tree does.
    if (savedState.getProperty (DEVICE_IP).toString().isNotEmpty())
        return;

    juce::String serial, address;

    if (connection->getUnitAwaitedBySession (serial, address))
    {
        saved.setAttribute (SERIAL, serial);
        saved.setAttribute (DEVICE_IP, address);
    }
}

void PluginProcessor::saveDeviceSettings (const juce::ValueTree& stateCopy)
{
    // Read from the copy: a host may save off the message thread.
    const auto found = stateCopy.getChildWithName (DEVICE_IP_LIST);

    if (! found.isValid() || found.getNumChildren() == 0)
        return;

    juce::ValueTree record ("KVRState");
    record.appendChild (found.createCopy(), nullptr);
    record.setProperty (DEVICE_IP, stateCopy.getProperty (DEVICE_IP).toString(), nullptr);
    record.setProperty (SERIAL, stateCopy.getProperty (SERIAL).toString(), nullptr);

    const auto xml = record.createXml();
    const auto path = stateCopy.getProperty (APPDATA_PATH).toString();

    if (xml == nullptr || ! juce::File::isAbsolutePath (path))
        return;

    const juce::File folder (path);

    if (folder.isDirectory() || folder.createDirectory().wasOk())
        xml->writeTo (folder.getChildFile ("device_settings.xml"));
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool PluginProcessor::restoreState (const void* data, int sizeInBytes)
{
    auto session = readSession (data, sizeInBytes);

    if (! session.has_value())
        return false;

    restores.begin (*session, currentValues(), [this, &session] { return connection->holdSessionUnit (session->serial, session->ip); });

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        applySession (*session, false);
        return true;
    }

    // A host's own thread: the host has the values at once, and the steps that write the tree follow on
    // the message thread in their order, behind what it already has to do. Only the latest restore's
    // steps wait there, however fast the host restores.
    setSessionValues (*session);
    return true;
}

std::optional<PluginProcessor::Session> PluginProcessor::readSession (const void* data, int sizeInBytes)
{
    // A crafted project must not exhaust the host's stack in the XML reader: beyond our own state's size
    // and depth the blob is refused and nothing changes.
    const auto xml = BoundedXml::fromBinary (data, sizeInBytes, BoundedXml::sessionLimits);

    if (xml == nullptr || ! SessionRoot::matches (xml->getTagName()))
        return std::nullopt;

    Session session;

    // "Error" is never a serial, and only a strict address is one.
    session.serial = xml->getStringAttribute (SERIAL.toString());
    session.ip = xml->getStringAttribute (DEVICE_IP.toString());

    if (! UnitReply::isSerial (session.serial))
        session.serial = {};

    if (! Ipv4Address::isValid (session.ip))
        session.ip = {};

    for (auto* child : xml->getChildIterator())
    {
        if (! child->getTagName().equalsIgnoreCase ("PARAM"))
            continue;

        const auto id = child->getStringAttribute ("id");

        if (id.isEmpty())
            continue;

        if (auto* parameter = apvts.getParameter (id))
            session.values.emplace_back (parameter, (float) child->getDoubleAttribute ("value"));
    }

    return session;
}

SessionRestores::Values PluginProcessor::currentValues()
{
    SessionRestores::Values values;

    for (auto* p : getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p))
            values.emplace_back (parameter, parameter->convertFrom0to1 (parameter->getValue()));

    return values;
}

void PluginProcessor::setSessionValues (const Session& session)
{
    // These changes go to no unit and no sibling: only the push that the restore arms sends them. The
    // session's Bypass is the window's own now: it no longer follows the unit's after a sibling's blink.
    const ScopedThreadMark restoring (this);
    afterSiblingsBlink = AfterSiblingsBlink::nothing;
    std::vector<juce::RangedAudioParameter*> written;

    for (const auto& [parameter, value] : session.values)
    {
        // Replaced: a later restore decides from now on.
        if (restores.latestNumber() != session.number)
            break;

        written.push_back (parameter);

        if (beforeSessionValue != nullptr)
            beforeSessionValue (*parameter);

        ControlLayout::setPlainValueNotifyingHost (*parameter, value);
    }

    if (restores.finishValues (session))
        return;

    // Replaced: what it wrote goes back. Should yet another restore begin before a control is written, that
    // control goes back again, as the newer session may set it.
    for (auto* parameter : written)
        for (auto latest = uint64_t {}; latest != restores.latestNumber();)
        {
            latest = restores.latestNumber();
            ControlLayout::setPlainValueNotifyingHost (*parameter, restores.putBackValue (parameter));
        }

    restores.endPutBack (session, ! written.empty());
}

void PluginProcessor::applySession (const Session& session, bool valuesAlreadySet)
{
    connection->applySession (session.serial, session.number, [&] (bool retakesReport)
    {
        if (retakesReport || ! valuesAlreadySet)
            setSessionValues (session);
    });
}

void PluginProcessor::sendBypassAgainAfterASiblingsBlink (const juce::String& address)
{
    // A session's values have just gone to a unit that a sibling's identify blinks: the blink's hand-back
    // would replace the session's Bypass, so that goes again once the blink is over.
    afterSiblingsBlink = isBypassHeldBySibling (address) ? AfterSiblingsBlink::sendOwnBypass : AfterSiblingsBlink::nothing;
}

void PluginProcessor::applyDueRestore()
{
    if (shuttingDown)
        return;

    if (auto due = restores.takeDue())
    {
        if (due->stepDue)
            applySession (due->session, true);
        else
            connection->settleSession (due->session.serial, due->session.number);
    }
}
} // namespace KVR

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new KVR::PluginProcessor();
}
