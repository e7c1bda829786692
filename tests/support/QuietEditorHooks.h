#pragma once

#include "processor/EditorHooks.h"

namespace yelt::test
{

/** A stand-in for the window that hears every hook and does nothing with it, logged in and with the
    voice library counted as loaded; a fake overrides only the hooks it watches. Header-only, for the
    benchmarks too.
*/
class QuietEditorHooks : public ProcessorEditorHooks
{
public:
    void hostPlaybackStarted() override {}
    void recordingStarted() override {}
    void takeStopped (TakeEnd) override {}
    void captureRefreshed() override {}
    void statusChanged() override {}
    void processAvailabilityChanged() override {}
    void connectivityCheckStarted() override {}
    void connectivityCheckFailed() override {}
    bool isLoggedIn() override { return true; }
    bool isVoiceLibraryLoaded() override { return true; }
    void loadVoiceLibrary (const juce::String&) override {}
    void loginPagesLoaded() override {}
    void voiceLibraryButtonReady (bool) override {}
    void doUpdateAccountInfo (bool) override {}
    void lockControlsForUpload() override {}
    void restoreControlsAfterUpload() override {}
    void showMuteButton() override {}
};

} // namespace yelt::test
