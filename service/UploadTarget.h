#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace yelt
{

/** What an upload needs of the plug-in instance it was started for: the instance implements it, and
    the upload reaches it only through a weak reference, from messages on the message thread. Every
    member is called on the message thread, and only while the instance exists.

    The calls come in the order of an upload's life: uploadStarted, uploadReplyArriving (the reply's
    head has come), then either uploadFailed, or uploadAccepted, installUploadedTake and, once the
    result file is written, uploadResultSaved. uploadProgressed runs in between, while the request
    runs.
*/
class UploadTarget
{
public:
    /** The capture an upload's image was rendered from: its captureGeneration, and the root mean
        square of its channel 0, the level the converted take is matched to.
    */
    struct UploadSource
    {
        juce::uint64 capture = 0;
        double inputRms = 0.0;
    };

    /** Where the upload writes the result file of a take. */
    struct ResultFileJob
    {
        juce::File file;        ///< File() when the result folder cannot be had
        juce::uint64 take = 0;  ///< the installed take's generation
        bool installed = false; ///< false: a newer capture was there, and the result is only saved
    };

    virtual ~UploadTarget() = default;

    /** The request is about to be sent: the status line clears, processing begins, the controls
        lock and the progress bar shows "Processing..." from 0.
    */
    virtual void uploadStarted() = 0;

    /** The reply's head has come and its body is being read: "Finalizing...". */
    virtual void uploadReplyArriving() = 0;

    /** The progress bar's fill, 0 to 1. */
    virtual float getUploadProgress() const = 0;

    /** The progress bar's fill moved (or stayed, at its tick): store it and redraw. */
    virtual void uploadProgressed (float progress) = 0;

    /** The reply was accepted: the bar fills. Returns the session's sample rate, 0 before the host
        has given one.
    */
    virtual double uploadAccepted() = 0;

    /** Installs the converted take made for `rate` from the capture `uploadedCapture`, unless a
        newer capture is there; ends the upload (its processing state, the progress bar, the locked
        controls) and says where the result file goes.
    */
    virtual ResultFileJob installUploadedTake (juce::AudioBuffer<float> converted, double rate,
                                               juce::uint64 uploadedCapture) = 0;

    /** The result file of `job` was written at `rate` to `path` ("" when it could not be). */
    virtual void uploadResultSaved (const ResultFileJob& job, const juce::String& path, double rate) = 0;

    /** The upload ended with no result: `statusText` says why. Processing ends, the controls come
        back and the connection is checked again.
    */
    virtual void uploadFailed (const juce::String& statusText) = 0;

    /** No upload of this instance is under way: its processing state ends. */
    virtual void processingEndedWithoutUpload() = 0;

protected:
    /** Empties every weak reference to this target. The implementer calls it first thing in its
        destructor: left to this base's own destructor, the references would still lead to the
        implementer while its members are being destroyed.
    */
    void detachUploads() noexcept { masterReference.clear(); }

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE (UploadTarget)
};

} // namespace yelt
