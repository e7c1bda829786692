/*
 * Binds a processor instance to an ARA document controller or, for tests, straight to a given
 * renderer, and keeps the renderer's prepare and release calls paired. A controller binding asks
 * the controller's specialisation for the renderer and registers the instance with the controller.
 * The destructor therefore unregisters it, unless documentControllerWasDestroyed has already
 * cleared the pointer because the controller died first.
 */
#include "processor/ara/compat/AudioProcessorARAExtension.h"

namespace yelt::ara
{

AudioProcessorARAExtension::~AudioProcessorARAExtension()
{
    // The renderer goes first: its readers unregister from sources the controller still owns.
    playbackRenderer.reset();

    if (documentController != nullptr)
        documentController->unregisterBoundInstance (this);
}

bool AudioProcessorARAExtension::bindToARA (DocumentController& controller, unsigned knownRoles, unsigned assignedRoles)
{
    // A second bind fails and leaves the first binding as it was. An assigned bit the host does
    // not know also fails: known 0b001 with assigned 0b011 leaves 0b010, which is nonzero.
    if (isBoundToARA() || (assignedRoles & ~knownRoles) != 0)
        return false;

    if ((assignedRoles & playbackRendererRole) != 0)
    {
        auto* specialisation = controller.getSpecialisation();
        std::unique_ptr<ARAPlaybackRenderer> renderer (specialisation != nullptr ? specialisation->doCreatePlaybackRenderer()
                                                                                 : nullptr);
        // Fails before any member is set, so the instance stays unbound and the unique_ptr frees
        // nothing.
        if (renderer == nullptr)
            return false;

        renderer->araExtension = this;
        playbackRenderer = std::move (renderer);
    }

    documentController = &controller;
    controller.registerBoundInstance (this);
    // Set only after the renderer and controller are in place, because the audio thread reads the
    // renderer once it sees this flag.
    boundToARA = true;
    didBindToARA();
    return true;
}

bool AudioProcessorARAExtension::bindToARA (std::unique_ptr<ARARenderer> renderer)
{
    if (isBoundToARA())
        return false;

    playbackRenderer = std::move (renderer);
    boundToARA = true;
    didBindToARA();
    return true;
}

void AudioProcessorARAExtension::prepareToPlayForARA (double sampleRate, int samplesPerBlock, int numChannels,
                                                      juce::AudioProcessor::ProcessingPrecision precision)
{
    if (playbackRenderer != nullptr)
        playbackRenderer->prepareToPlay (sampleRate, samplesPerBlock, numChannels, precision);

    isPrepared = true;
}

void AudioProcessorARAExtension::releaseResourcesForARA()
{
    // Only a prepared renderer is released, so a release with no prepare before it, or a second
    // release, is not passed on.
    if (isPrepared && playbackRenderer != nullptr)
        playbackRenderer->releaseResources();

    isPrepared = false;
}

void AudioProcessorARAExtension::documentControllerWasDestroyed() noexcept
{
    documentController = nullptr;
}

} // namespace yelt::ara
