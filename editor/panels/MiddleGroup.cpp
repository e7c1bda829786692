#include "editor/panels/MiddleGroup.h"

#include "editor/PluginEditor.h"
#include "processor/Parameters.h"
#include "service/UploadMetadata.h"
#include "service/UploadThread.h"

MiddleGroup::MiddleGroup (AudioPluginAudioProcessorEditor& e)
    : processButton (std::make_unique<ModernButtonAnimated> ("Process", ModernButtonAnimated::accent)),
      libraryButton (std::make_unique<ModernButtonAnimated> ("Show Voice Library", ModernButtonAnimated::secondary)),
      editor (&e)
{
    addAndMakeVisible (*processButton);
    addAndMakeVisible (*libraryButton);

    // The label is the editor's (the account and library flows write it); it is shown here.
    auto& voiceLabel = editor->voiceLabel;
    addAndMakeVisible (voiceLabel);

    voiceLabel.setColour (juce::Label::outlineColourId, juce::Colour (0xff040404));
    voiceLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0xff040404));
    voiceLabel.setColour (juce::Label::textColourId, juce::Colour (0xfff0f0f0));
    voiceLabel.setText ("Voice", juce::dontSendNotification);
    voiceLabel.setFont (juce::Font (juce::FontOptions (14.85f, juce::Font::plain)).withExtraKerningFactor (0.05f));

    libraryButton->onClick = [this] { libraryClicked(); };
    processButton->onClick = [this] { processClicked(); };
}

MiddleGroup::~MiddleGroup() = default;

void MiddleGroup::resized()
{
    using Track = juce::Grid::TrackInfo;
    using Px = juce::Grid::Px;
    using Margin = juce::GridItem::Margin;

    juce::Grid grid;
    grid.templateColumns = { Track (juce::Grid::Fr (1)) };
    grid.templateRows = { Track (Px (35.0f)), Track (Px (57.1f)), Track (Px (57.1f)) };
    grid.justifyItems = juce::Grid::JustifyItems::stretch;
    grid.alignItems = juce::Grid::AlignItems::center;
    grid.items = { juce::GridItem (editor->voiceLabel).withMargin (Margin (6.0f, 0.0f, 0.0f, 21.0f)),
                   juce::GridItem (*libraryButton).withHeight (56.0f).withMargin (Margin (0.0f, 14.0f, 1.1f, 14.0f)),
                   juce::GridItem (*processButton).withHeight (56.0f).withMargin (Margin (1.1f, 14.0f, 0.0f, 14.0f)) };
    grid.performLayout (getLocalBounds());
}

//==============================================================================
void MiddleGroup::processClicked()
{
    auto& processor = editor->processorRef;

    if (editor->webVoiceBrowser.isVisible())
        editor->hideWebBrowser();

    processButton->setButtonEnabled (false);
    processor.isProcessing = true;
    editor->recordButton().setButtonEnabled (false);

    const SafePointer<MiddleGroup> safeThis (this);

    // The menu stays open to the user during the check: Log Out may end this session before it answers.
    processor.checkInternetConnectionAndSetupBrowser ([safeThis, session = editor->accountFlow.currentSession()]
                                                      {
                                                          if (auto* group = safeThis.getComponent())
                                                              group->startUpload (session);
                                                      },
                                                      [safeThis] (const juce::String& message)
                                                      {
                                                          if (auto* group = safeThis.getComponent())
                                                              group->uploadConnectionFailed (message);
                                                      },
                                                      false);
}

void MiddleGroup::startUpload (juce::uint64 session)
{
    auto& processor = editor->processorRef;

    // The metadata carries the window's account: emptied by a Log Out, or another user's since.
    if (! editor->loggedIn || session != editor->accountFlow.currentSession())
    {
        endProcessingWithoutUpload();
        return;
    }

    const auto metadata = UploadMetadata::make (processor.getVoiceChoice().voice, editor->transposeSlider.getValue(),
                                                yelt::parameters::storedTiming (processor.parameterState),
                                                editor->username, editor->accessToken,
                                                AudioPluginAudioProcessor::getHostAndWrapperString()).toJson();

    // A take armed before the click that is still recording when the check answers, or begins
    // during the render, is not a take to process yet: nothing is sent, and Process waits for its
    // end. One that has already ended is the take on hand, and it is the one sent.
    AudioPluginAudioProcessor::UploadSource source;
    const auto rendered = processor.renderUploadTake (editor->uploadWav, source);

    // The upload takes its own copy of the image; the window's is freed at once, so that a long
    // take is held twice at most while it is on its way.
    const auto started = rendered
                         && UploadPool::getInstance()->start (std::make_unique<UploadThread> (processor, editor->uploadFileName,
                                                                                              editor->uploadWav, metadata, source));
    editor->uploadWav.reset();

    // From here the upload's own messages end the flow.
    if (! started)
        endProcessingWithoutUpload();
}

void MiddleGroup::uploadConnectionFailed (const juce::String&)
{
    editor->processorRef.statusMessage = AudioPluginAudioProcessor::offlineText;
    endProcessing();
}

void MiddleGroup::endProcessingWithoutUpload()
{
    // The check's "Loading..." would otherwise stay on an enabled button that loads nothing.
    libraryButton->setText ("Show Voice Library");
    endProcessing();
}

void MiddleGroup::endProcessing()
{
    editor->processorRef.isProcessing = false;

    // What the end of an upload gives back: a take that began and ended during the check, or a
    // login made during it, locked controls that nothing else would unlock.
    editor->restoreControlsAfterUpload();
}

void MiddleGroup::libraryClicked()
{
    if (editor->webVoiceBrowser.isVisible())
    {
        editor->hideWebBrowser();
        return;
    }

    if (editor->initialCheckPerformed)
    {
        editor->openWebVoiceBrowser();
        return;
    }

    // Locked at once, not only when the check's own "Loading..." step runs: a second click before
    // then would start a second check.
    libraryButton->setButtonEnabled (false);

    const SafePointer<MiddleGroup> safeThis (this);

    editor->processorRef.checkInternetConnectionAndSetupBrowser ([safeThis]
                                                                 {
                                                                     if (auto* group = safeThis.getComponent())
                                                                     {
                                                                         group->editor->initialCheckPerformed = true;
                                                                         group->editor->openWebVoiceBrowser();
                                                                     }
                                                                 },
                                                                 [safeThis] (const juce::String&)
                                                                 {
                                                                     if (auto* group = safeThis.getComponent())
                                                                         group->editor->visualizer.refreshWaveform();
                                                                 },
                                                                 false);
}
