#pragma once

/** What the processor's posted messages ask of the open editor.

    The audio thread never touches the editor: it posts a message, and the message calls one of
    these on the message thread, only while an editor is open. The processor-side steps of each
    message (flags, saving the take, dropping the old result) stay in the processor and run with
    or without an editor.
*/
class ProcessorEditorHooks
{
public:
    enum class TakeEnd
    {
        hostStopped,      ///< the host stopped, or the host reset the plug-in, during a take
        takeLimitReached, ///< the take reached its time limit or filled the capture buffer
        recordButton      ///< the user stopped the take with the record button
    };

    virtual ~ProcessorEditorHooks() = default;

    /** The host started playing: pause a voice preview playing in the library page. */
    virtual void hostPlaybackStarted() = 0;

    /** A take began: the recording look, live level display, controls locked. */
    virtual void recordingStarted() = 0;

    /** The take ended (and was saved): back to the not-armed look, waveform of the new take.
        Process may be enabled again only through canStartProcessing(), so a stop can never
        re-enable it while an upload runs.
    */
    virtual void takeStopped (TakeEnd how) = 0;

    /** The captured take changed outside a recording: redraw its waveform. */
    virtual void captureRefreshed() = 0;

    /** statusMessage (or another text the waveform view draws) changed: repaint the waveform. */
    virtual void statusChanged() = 0;

    /** Something canStartProcessing() reads changed: enable Process exactly when it holds. */
    virtual void processAvailabilityChanged() = 0;
};

namespace juce { class AudioProcessorEditor; }
class AudioPluginAudioProcessor;

/** A new plug-in window and its hooks, which are the same object seen through the two bases. */
struct CreatedEditor
{
    juce::AudioProcessorEditor* window;
    ProcessorEditorHooks* hooks;
};

/** Builds the plug-in's window for a processor (message thread). Defined with the window, so the
    engine depends on this declaration only, never on an editor header.
*/
CreatedEditor createPluginEditor (AudioPluginAudioProcessor&);
