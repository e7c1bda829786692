#pragma once

#include "processor/ara/compat/ARADocumentController.h"
#include "processor/ara/compat/ARARenderer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

/*  The plug-in's own ARA layer. JUCE builds its ARA classes only against the ARA SDK, which is not
    available here, so the layer carries the few pieces the plug-in relies on, under the names the
    rest of the code expects. No Linux host binds a plug-in through it; the test host does.
*/
namespace yelt::ara
{

/** The roles an ARA host can give a plug-in instance; this plug-in fills only the first. */
enum InstanceRole : unsigned
{
    playbackRendererRole = 1u << 0,
    editorRendererRole   = 1u << 1,
    editorViewRole       = 1u << 2
};

/** Base of a processor that an ARA host can bind to one of its document controllers.

    Binding, preparing and releasing happen on the host's threads outside the audio callback; the
    audio thread only reads isBoundToARA() and the renderer, which do not change once bound.
*/
class AudioProcessorARAExtension
{
public:
    AudioProcessorARAExtension() = default;

    /** Destroys the instance's renderer and tells its document controller it is gone. */
    virtual ~AudioProcessorARAExtension();

    bool isBoundToARA() const noexcept { return boundToARA.load(); }

    /** The controller this instance is bound to; null when unbound, bound without one, or after a
        host destroyed the controller first. Message thread.
    */
    DocumentController* getDocumentController() const noexcept { return documentController; }

    template <typename RendererType = ARARenderer>
    RendererType* getPlaybackRenderer() const noexcept { return dynamic_cast<RendererType*> (playbackRenderer.get()); }

    bool isPlaybackRenderer() const noexcept { return playbackRenderer != nullptr; }

    /** Binds this instance as an ARA host does: with the playback-renderer role assigned, the
        controller makes the renderer. Fails when already bound, or when a role is assigned that
        the host says it does not know.
    */
    bool bindToARA (DocumentController& controller, unsigned knownRoles, unsigned assignedRoles);

    /** Binds with a given renderer and no controller, for tests of the processor on its own. */
    bool bindToARA (std::unique_ptr<ARARenderer> renderer);

protected:
    /** Called once the binding is complete. */
    virtual void didBindToARA() noexcept {}

    void prepareToPlayForARA (double sampleRate, int samplesPerBlock, int numChannels,
                              juce::AudioProcessor::ProcessingPrecision precision);
    void releaseResourcesForARA();

private:
    friend class DocumentController;

    /** Its controller was destroyed first: forget it, and leave the renderer nothing to read. */
    void documentControllerWasDestroyed() noexcept;

    std::atomic<bool> boundToARA { false };
    std::atomic<bool> isPrepared { false }; // read by the document controller for the host's contract
    DocumentController* documentController = nullptr;
    std::unique_ptr<ARARenderer> playbackRenderer;

    JUCE_DECLARE_NON_COPYABLE (AudioProcessorARAExtension)
};

} // namespace yelt::ara
