/*
 * Holds the record button and routes its click by context: the standalone app opens an audio file
 * to become the take, an ARA binding captures the host's selection, and otherwise the click
 * toggles arming or ends a running take. The chooser lives on the editor and is reused;
 * choosingFile blocks a second dialog until the async result arrives, which is applied only while
 * the group exists.
 */
#include "editor/panels/ButtonGroup.h"

#include "editor/PluginEditor.h"
#include "editor/panels/AudioFileTakeLoader.h"
#include "processor/HostInfo.h"

ButtonGroup::ButtonGroup (AudioPluginAudioProcessorEditor& editor)
    : recordButton (std::make_unique<RecordButtonAnimated> (editor.processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone
                                                                ? "Open" : "Record")),
      _guiref (&editor)
{
    addAndMakeVisible (*recordButton);
    recordButton->onClick = [this] { recordClicked(); };
}

ButtonGroup::~ButtonGroup() = default;

void ButtonGroup::recordClicked()
{
    auto& p = _guiref->processorRef;

    if (p.wrapperType == juce::AudioProcessor::wrapperType_Standalone)
    {
        openFile();
        return;
    }

    if (p.isBoundToARA())
    {
        // Logic hands out the selection only while it plays: the next playing block captures it.
        if (yelt::HostInfo::getHostType() != juce::PluginHostType::AppleLogic)
            p.doExperimentalAraShit();
        else
            p.araCaptureRequested = true;

        return;
    }

    // Not yet recording: an armed button goes back through setNotArmedUi, an unarmed one is armed
    // here and shown armed.
    if (! p.recordData)
    {
        if (p.armToggleOn)
        {
            _guiref->setNotArmedUi();
        }
        else
        {
            p.armToggleOn = true;
            recordButton->setArmedLook (true);
            _guiref->setArmedUi();
        }

        return;
    }

    // Ends and saves the take by the one rule; before its first recorded block it does nothing.
    p.stopTakeFromRecordButton();
}

void ButtonGroup::openFile()
{
    // One chooser at a time: a native dialog leaves the window clickable while it is open.
    if (choosingFile)
        return;

    auto& p = _guiref->processorRef;
    auto& chooser = _guiref->fileChooser;

    // Made once and kept on the editor, so later clicks reuse the same chooser.
    if (chooser == nullptr)
        chooser = std::make_unique<juce::FileChooser> ("Select an audio file to process (90 seconds max)...",
                                                       juce::File(), p.formatManager.getWildcardForAllFormats());

    choosingFile = true;
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safeThis = juce::Component::SafePointer<ButtonGroup> (this)] (const juce::FileChooser& fc)
    {
        if (auto* group = safeThis.getComponent())
        {
            // Cleared before the file is handled, so a cancelled dialog also lets the next click
            // open a chooser.
            group->choosingFile = false;
            group->fileChosen (fc.getResult());
        }
    });
}

void ButtonGroup::fileChosen (const juce::File& chosen)
{
    // A cancelled dialog gives an empty File, which changes nothing.
    if (chosen == juce::File())
        return;

    auto& p = _guiref->processorRef;
    const auto problem = AudioFileTakeLoader::load (p, chosen);

    // On failure load leaves the previous take in place; only the status line shows the reason.
    if (problem.isNotEmpty())
    {
        p.statusMessage = problem;
        _guiref->statusChanged();
        return;
    }

    _guiref->processAvailabilityChanged();
}

void ButtonGroup::resized()
{
    juce::Grid grid;
    grid.templateColumns = { juce::Grid::TrackInfo (juce::Grid::Fr (1)) };
    grid.templateRows = { juce::Grid::TrackInfo (juce::Grid::Fr (1)) };
    grid.items = { juce::GridItem (*recordButton).withMargin (juce::GridItem::Margin (51.0f, 9.0f, 24.0f, 20.0f)) };
    grid.performLayout (getLocalBounds());
}
