#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "processor/AudioEventDrain.h"
#include "processor/AudioEventQueue.h"
#include "processor/EditorHooks.h"
#include "processor/Parameters.h"
#include "processor/VoiceChoice.h"
#include "processor/ara/compat/AudioProcessorARAExtension.h"
#include "service/UploadState.h"
#include "service/UploadTarget.h"

#include <array>
#include <atomic>
#include <functional>

using yelt::ara::AudioProcessorARAExtension;

/** Run on the message thread when the service answered, or with the failure text when it did not. */
using ConnectivityOkCallback = std::function<void()>;
using ConnectivityFailedCallback = std::function<void (const juce::String&)>;

/** The plug-in's processor: the hub shared by the audio engine, the service client and the editor.

    It owns the capture buffer and its sample count, the take's start and end host positions, the
    converted take, the capture and upload flags, the chosen voice, the take files' paths, the
    status texts and the parameter set. The audio thread never builds UI objects, allocates or
    waits: it records what happened in a preallocated queue, and the message thread delivers it
    (the processor-side steps, then the open editor through ProcessorEditorHooks).
*/
class AudioPluginAudioProcessor final : public juce::AudioProcessor,
                                        public AudioProcessorARAExtension,
                                        public yelt::UploadTarget,
                                        private yelt::AudioEventDrain::Client
{
public:
    using PositionInfo = juce::AudioPlayHead::PositionInfo;

    static constexpr double maxTakeSeconds = 90.0;
    static constexpr int recordBufferChannels = 2;
    static constexpr int recordBufferCapacity = 5'000'000;
    static constexpr int levelFifoSize = 1024;

    AudioPluginAudioProcessor();
    ~AudioPluginAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    bool supportsDoublePrecisionProcessing() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    void reset() override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 1; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    //==============================================================================
    /** Starts (true) or ends (false) capturing. Starting a new take forgets the previous one's
        positions, samples and result flags; the samples are not cleared, only uncounted. Takes the
        callback lock, so it is for threads other than the audio thread. Ending a take this way
        neither saves nor reports it: the record button ends a take with stopTakeFromRecordButton().
    */
    void enableRecording (bool on);

    /** The record button's stop (message thread). One rule ends a take, whoever ends it (the record
        button, the host stopping, the time limit): the side that turns recordData from true to false
        saves the take and reports its end, once. Here that exchange happens under the callback lock,
        so no block is half recorded after it; then whatever the audio thread recorded before the
        press (the take's start) reaches the editor, the take is saved (saveFinishedTake()) and the
        editor is told takeStopped (TakeEnd::recordButton).

        Returns false, changing nothing, when no take is recording or the take has no recorded block
        yet (the press does nothing then), or when the audio thread ended the take first: its own
        stop, already on its way, saves and reports it.
    */
    bool stopTakeFromRecordButton();

    /** Drops the converted take (under the callback lock, so the audio thread never sees it go) and
        the path of its result file, which belongs to a take that is no longer the captured one.
    */
    void clearProcessedBuffer();

    /** The captured take is the active one again: redraw it in an open editor. */
    void doDrawPreProcessVisualizer();

    /** e.g. "ProTools(AAX)": the host's description and the wrapper this plug-in was loaded as. */
    static juce::String getHostAndWrapperString();

    /** The sign-up page's address, with this instance's wrapper and host in its query. */
    juce::String buildSignUpUrl() const;

    /** True when the Process button may be enabled (message thread). */
    bool canStartProcessing() const;

    /** The chosen voice and its credits per second, always read and written as one pair. */
    using VoiceChoice = yelt::VoiceChoice;

    /** Any thread: the voice library sets the pair on the message thread while a host may save or
        load the state on its own, and the upload's metadata, file names and the cost line read it.
    */
    VoiceChoice getVoiceChoice() const;
    void setVoiceChoice (const juce::String& newVoice, int newCps);

    /** Saves the take just finished, once per take however many stop messages ask, and keeps its
        path. Returns the path, or "" when nothing new was saved.
    */
    juce::String saveFinishedTake();

    /** Saves the capture as a take file and keeps its path when the save succeeded (message
        thread), as one step under the take-state lock. Returns the path, or "".
    */
    juce::String saveCapturedTake();

    /** Puts a whole new take in place of the capture (message thread: an opened file, an ARA
        selection). In one step under the take-state lock, and the callback lock inside it: `take`
        becomes recordBuffer, its first `length` samples the take, counted at `rate`, with a new
        captureGeneration, no take positions and `seconds` as its length; no converted take is the
        take's, and the saved state names neither the replaced take's file nor its result's.
        `take` comes back holding the replaced buffer, for the caller to free outside the locks.
    */
    void replaceCapture (juce::AudioBuffer<float>& take, int length, double rate, double seconds);

    /** The lock of what a state reload on the host's thread shares with the message thread: the
        take files' paths, prevProc, muteProcessed and lenSecs as one group, and the replacement of
        recordBuffer and postCloudInputBuffer against the window's reading of them. Whoever holds
        it may take the callback lock inside it, never the other way round; the audio thread never
        takes it. Recursive.
    */
    juce::CriticalSection& getTakeStateLock() const noexcept { return takeStateLock; }

    /** ARA selection capture: takes the host's timeline selection as the take. */
    void doExperimentalAraShit();

    //==============================================================================
    // Take files and rendering
    juce::File getBaseFolder() const;
    juce::String makeRecordingFileName (bool processed) const;
    juce::String saveBufferToFile (bool processed);
    /** The file a take (or a result) is saved as now, its folders created; File() when they cannot be. */
    juce::File prepareTakeFile (bool processed) const;
    bool createMemoryBlock (juce::MemoryBlock& out, float targetRate, bool processed, bool ignoreTiming);

    /** The Process click's render (message thread): the capture as createMemoryBlock (out, 44100,
        false, false) renders it, and what it was rendered from. False, with out empty, when there is
        no take, or a take is recording or began during the render: an armed take that begins is
        not the take the user chose to process, and it is the audio thread's while it records.
    */
    bool renderUploadTake (juce::MemoryBlock& out, UploadSource& source);

    /** The WAV image a saved take holds: channel 0 of the capture at the rate it was captured at.
        False, with out empty, when there is no captured sample.
    */
    bool renderCapturedTake (juce::MemoryBlock& out) const;

    /** Runs fn on the message thread, after every event the audio thread recorded before this call
        has been delivered; does nothing when this processor is gone by then. For threads other than
        the audio thread (posting allocates).
    */
    void postToMessageThread (std::function<void (AudioPluginAudioProcessor&)> fn);

    /** The clock whose local time stamps take file names; tests set a fixed one. */
    std::function<juce::Time()> fileNameClock { [] { return juce::Time::getCurrentTime(); } };

    // Saved state
    static void writePositionToTree (const PositionInfo& position, juce::ValueTree& tree);
    static PositionInfo readPositionFromTree (const juce::ValueTree& tree);

    /** Longest converted take the state reload accepts; a longer file is not a result of ours. */
    static constexpr double maxReloadedResultSeconds = 600.0;

    //==============================================================================
    // Sample rates

    /** The host's rate: the last prepareToPlay's, else the one the host set without preparing yet;
        0 before either.
    */
    double getSessionRate() const noexcept;

    /** Puts a converted take made for `rate` in place of the current one (the upload's hand-over),
        brought to the session's rate first when the two differ, so it always plays at the right
        speed. Converts outside the callback lock and swaps under it. Not for the audio thread.
    */
    void installConvertedTake (juce::AudioBuffer<float> take, double rate);

    //==============================================================================
    // Service (message thread)

    /** Finds out whether the service answers. internetConnected takes the outcome, the open
        editor is brought up to date (outside the login screens: the library button, the status
        line and, on the first success while logged in, the voice-library page), and then one of
        the callbacks runs on the message thread, unless the editor has closed meanwhile.
    */
    void checkInternetConnectionAndSetupBrowser (ConnectivityOkCallback onSuccess,
                                                 ConnectivityFailedCallback onFailure,
                                                 bool forLoginUi);

    /** The check an upload runs after it failed. Unlike the others it keeps the failure readable:
        on success it clears the status line only when that holds the offline text, and the library
        button offers the library again (enabled unless an upload runs).
    */
    void checkConnectionAfterFailedUpload();

    /** How long a connectivity check waits for the service's reply head before it counts the
        service as unreachable; 0 keeps the request's own time bound. Message thread; tests shorten it.
    */
    int connectivityCheckTimeoutMs = 0;

    static constexpr const char* offlineText = "No Internet Connection. Please try again.";
    static constexpr const char* resultNotSavedText = "Could not save the result file.";

    static constexpr const char* newerTakeResultSavedText = "A new take began during processing; its result was saved as ";

    /** Installs an upload's converted take, made for `rate` (message thread): swaps it in with
        installConvertedTake, marks it active and ends the upload's processing state. The previous
        result's path is dropped: it belongs to a take that is no longer installed.

        `uploadedCapture` is the captureGeneration the upload was rendered from. When the capture
        has changed since (a take armed before Process began during the upload), the result is not
        installed over the newer take: the processing state ends and the result is only saved.
    */
    ResultFileJob installUploadResult (juce::AudioBuffer<float> converted, double rate, juce::uint64 uploadedCapture);

    /** The upload saved the result of a take that was no longer the captured one (path "" when it
        could not): the status line says where it went.
    */
    void newerTakeResultSaved (const juce::String& path);

    /** The upload wrote the result file of take generation `take` at `rate` (path "" when it could
        not). The path is stored only while that take is still the installed one; a failed save
        clears it and says so in the status line.
    */
    void resultFileSaved (juce::uint64 take, const juce::String& path, double rate);

    //==============================================================================
    // What an upload asks of this instance (yelt::UploadTarget; message thread): the upload fields
    // below, the members above and the open editor's hooks.
    void uploadStarted() override;
    void uploadReplyArriving() override;
    float getUploadProgress() const override;
    void uploadProgressed (float progress) override;
    double uploadAccepted() override;
    ResultFileJob installUploadedTake (juce::AudioBuffer<float> converted, double rate, juce::uint64 uploadedCapture) override;
    void uploadResultSaved (const ResultFileJob& job, const juce::String& path, double rate) override;
    void uploadFailed (const juce::String& statusText) override;
    void processingEndedWithoutUpload() override;

    //==============================================================================
    /** Copies of the take's positions. Off the audio thread they are only touched under the
        callback lock, so a copy is never torn by a block being recorded.
    */
    juce::Optional<PositionInfo> getStartPos() const;
    juce::Optional<PositionInfo> getEndPos() const;

    /** Positions counted at the session's rate (the rate they are then kept at, once there is one). */
    void setTakePositions (juce::Optional<PositionInfo> start, juce::Optional<PositionInfo> end);

    //==============================================================================
    // Audio thread
    void processBlockPlayingAndRecording (juce::AudioBuffer<float>& buffer, const PositionInfo& pos);
    void processBlockPlayingButNotRecording (juce::AudioBuffer<float>& buffer, const PositionInfo& pos);
    void processBlockNotPlaying();

    //==============================================================================
    // Written by the audio thread, and off it only under getCallbackLock().
    juce::Optional<PositionInfo> startPos;
    juce::Optional<PositionInfo> endPos;

    juce::AbstractFifo levelFifo { levelFifoSize };
    std::array<float, levelFifoSize> levelFifoBuffer;

    std::atomic<double> loopStartPpq { 0.0 }, loopEndPpq { 0.0 };
    std::atomic<double> hostBpm { 0.0 };

    std::atomic<bool> recordArmed { false };
    std::atomic<bool> recordData { false };
    std::atomic<bool> isProcessing { false };
    bool wasPlaying = false; // audio thread only
    std::atomic<bool> internetConnected { false };
    std::atomic<bool> araCaptureRequested { false };

    // Message thread only: statusMessage, uploadMessage, armToggleOn. The take files' paths,
    // prevProc, muteProcessed and lenSecs are one group that the message thread and a state reload
    // on the host's thread write, and everyone but the audio thread reads, under getTakeStateLock().
    // The audio thread, without it, clears prevProc and muteProcessed when a take begins and
    // writes lenSecs while it records (atomics).
    juce::String statusMessage;
    juce::String uploadMessage;
    juce::String processedRecordingFilePath;
    juce::String userRecordingFilePath;
    std::atomic<bool> prevProc { false };
    bool armToggleOn = false;
    std::atomic<bool> muteProcessed { false };

    std::atomic<double> lenSecs { 0.0 };
    std::atomic<double> araLenSecs { 0.0 };
    // Writer: message thread, through the UploadTarget overrides. Readers: the waveform view on the
    // message thread, atomic load.
    std::atomic<UploadState> uploadState { UploadState::idle };
    std::atomic<float> uploadProgress { 0.0f };

    // Replaced (or, for the capture, rewritten off the audio thread) under getTakeStateLock() and
    // the callback lock inside it; the audio thread reads and records under the callback lock, the
    // window and the take files read under getTakeStateLock(). prepareToPlay converts both under
    // the callback lock alone.
    std::atomic<juce::int64> recordBufferLen { 0 };
    juce::AudioBuffer<float> recordBuffer { recordBufferChannels, recordBufferCapacity };
    juce::AudioBuffer<float> postCloudInputBuffer;
    /** Counts every replacement of postCloudInputBuffer (install, clear, reload), so a late result
        save can tell whether its take is still the installed one. Written on whatever thread
        replaces the take, read on the message thread.
    */
    std::atomic<juce::uint64> convertedTakeGeneration { 0 };

    /** Counts every replacement of the captured take (a take begins, a file, an ARA selection or a
        saved state becomes the take), so an upload can tell whether its take is still the captured
        one. Incremented by whichever thread replaces the take (the audio thread when a take begins),
        read on the message thread.
    */
    std::atomic<juce::uint64> captureGeneration { 0 };

    // The sample rates of what the processor holds. Everything follows the session's rate: the
    // reload and installConvertedTake bring what they load to it, and prepareToPlay brings what is
    // held to a new one (the audio thread never converts). They differ from it only before the
    // host has given a rate, and for the capture while an upload reads it (isProcessing); whatever
    // reads the capture uses captureRate. Written under the callback lock (the audio thread sets
    // captureRate and takePositionsRate when a take begins); whoever else replaces recordBuffer or
    // postCloudInputBuffer sets the rate of what it put there.
    std::atomic<double> captureRate { 44100.0 };       // recordBuffer's samples
    std::atomic<double> convertedTakeRate { 44100.0 }; // postCloudInputBuffer's samples
    std::atomic<double> takePositionsRate { 44100.0 }; // the time in samples of startPos and endPos; 0: not known

    juce::AudioFormatManager formatManager;

    /** The open editor's hooks, or null. Set and cleared on the message thread; the audio thread
        only tests it to decide whether a message is worth posting.
    */
    std::atomic<ProcessorEditorHooks*> editorRef { nullptr };

    double preparedSampleRate = 44100.0;

    juce::AudioProcessorValueTreeState parameterState;

    /** Result playback is muted: the "mute" parameter's own value, read-only. Whoever changes the
        parameter (the host on any thread, the top bar's button through its attachment, the saved
        state) stores it; the audio thread reads it with no listener and no lock, window or not.
    */
    const yelt::parameters::SwitchView processedPlaybackMuted { parameterState, yelt::parameters::muteId };

    std::atomic<juce::uint64> credits { 0 };
    juce::String accessToken;

private:
    enum class CheckCaller { mainUi, loginUi, afterFailedUpload };
    void runConnectivityCheck (ConnectivityOkCallback onSuccess, ConnectivityFailedCallback onFailure, CheckCaller caller);
    void connectivityCheckSucceeded (const ConnectivityOkCallback& onSuccess, CheckCaller caller);
    void connectivityCheckFailed (const ConnectivityFailedCallback& onFailure, CheckCaller caller, const juce::String& text);

    /** What the audio thread tells the message thread. */
    struct AudioThreadEvent
    {
        enum class Kind : juce::uint8
        {
            hostPlaybackStarted,
            recordingStarted,
            takeStopped,
            araCaptureTriggered
        };

        Kind kind;
        ProcessorEditorHooks::TakeEnd takeEnd;
    };

    // Caller holds the callback lock (the audio thread always does).
    void setRecordingHoldingCallbackLock (bool on);
    void endTakeHoldingCallbackLock (ProcessorEditorHooks::TakeEnd how);
    void recordEvent (AudioThreadEvent event) noexcept;

    void deliverPendingEvents() override;
    void deliver (AudioThreadEvent event);

    /** Converts the converted take, the capture and the positions to the session's new rate.
        prepareToPlay only: the audio thread is not running.
    */
    void bringHeldAudioToRate (double rate);

    /** The position with its time in samples counted at another rate (saturating); unchanged
        when either rate is not known (0).
    */
    static PositionInfo atRate (PositionInfo position, double fromRate, double toRate);

    void recordBlock (const juce::AudioBuffer<float>& buffer);
    void pushLevel (float level) noexcept;
    void playConvertedTake (juce::AudioBuffer<float>& buffer, const PositionInfo& pos);

    // Set when a take begins and cleared by the one save it gets.
    std::atomic<bool> takeAwaitingSave { false };

    // Written under the callback lock (by the audio thread, or by reset() and releaseResources()
    // taking it), read on the message thread. At most a handful are ever pending: one playback
    // start (see playbackStartQueued), one take's start and stop (a take waits for the previous
    // save, see takeStopQueued) and one ARA trigger per capture request.
    yelt::AudioEventQueue<AudioThreadEvent, 16> audioEvents;

    // Set with a queued playback start, cleared when it is delivered: a transport toggling while the
    // message thread is busy queues one, not one per start.
    std::atomic<bool> playbackStartQueued { false };

    // Set with a queued take stop, cleared once that take is saved. A new take does not begin
    // before: it would overwrite the samples still to be saved.
    std::atomic<bool> takeStopQueued { false };

    // Set (under the callback lock) while the message thread copies the capture for a render, so
    // that an armed take does not begin and rewrite the buffer from its start under the copy; the
    // take begins at the first block after it. Message thread writes, the audio thread reads.
    std::atomic<bool> captureBeingRead { false };

    bool renderCapture (juce::MemoryBlock& out, float targetRate, bool ignoreTiming, double* takeRms);

    bool deliveringEvents = false; // message thread only

    // See getTakeStateLock().
    mutable juce::CriticalSection takeStateLock;

    // Rates of the files at userRecordingFilePath and processedRecordingFilePath, 0 when unknown:
    // set when saveBufferToFile writes one and when the reload reads one. The saved state stores
    // the positions at the captured take file's rate (else the result file's), which is the rate
    // the reload counts them in.
    std::atomic<double> takeFileRate { 0.0 }, resultFileRate { 0.0 };

    // The rate of the last prepareToPlay, 0 before the first. Written by the host's thread.
    std::atomic<double> preparedSessionRate { 0.0 };

    // Read on the audio thread, where asking the system for the host is too slow.
    std::atomic<bool> hostIsProTools { false };

    // The chosen voice (empty: none) and its credits per second. Any thread, only under voiceLock
    // (getVoiceChoice, setVoiceChoice), so that nobody sees one voice with another's rate; the
    // audio thread never reads them.
    mutable juce::SpinLock voiceLock;
    juce::String voice;
    int cps = 0;

    // Last member but the weak-reference master: constructed after everything a delivery touches.
    juce::SharedResourcePointer<yelt::AudioEventDrain> eventDrain;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudioPluginAudioProcessor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessor)
};
