/*
 * Implements the ARA document controller, its factory, the specialisation's default object makers
 * and the renderer's region list. The factory builds the controller, then the specialisation, then
 * the document through the specialisation's virtual hook. Each create call asks the specialisation
 * to make the object and links it into its owner's vector; each destroy call counts a contract
 * violation when something still refers to the object, detaches or destroys those referrers, then
 * deletes it. Source changes reach the specialisation first and the source's own listeners next.
 * Renderers and bound instances register themselves so the controller can detach them if it goes
 * first.
 */
#include "processor/ara/compat/ARADocumentController.h"

#include "processor/ara/compat/AudioProcessorARAExtension.h"

#include <algorithm>

namespace yelt::ara
{
namespace
{
    // Compares pointers only, walking the whole vector.
    template <typename T>
    bool contains (const std::vector<T*>& items, const T* item)
    {
        return std::find (items.begin(), items.end(), item) != items.end();
    }

    // Removes every occurrence and does nothing when the item is absent, so erasing twice is
    // harmless.
    template <typename T>
    void erase (std::vector<T*>& items, const T* item)
    {
        items.erase (std::remove (items.begin(), items.end(), item), items.end());
    }
}

//==============================================================================
ARAFactory::ARAFactory (SpecialisationCreator creator) : createSpecialisation (std::move (creator)) {}

DocumentController* ARAFactory::createDocumentController (const DocumentControllerHostInstance& instance) const
{
    // Held in a unique_ptr so that the controller is deleted if the creator or doCreateDocument
    // throws.
    std::unique_ptr<DocumentController> controller (new DocumentController (instance));
    controller->specialisation = createSpecialisation (this, &controller->hostInstance);
    // Set before doCreateDocument, whose default implementation passes documentController to the
    // new document.
    controller->specialisation->documentController = controller.get();

    // Only now: inside the specialisation's base constructor the call would not reach its override.
    controller->document.reset (controller->specialisation->doCreateDocument());
    // The host owns the controller from here until it calls destroyDocumentController.
    return controller.release();
}

void ARAFactory::destroyDocumentController (DocumentController* controller) const
{
    delete controller;
}

//==============================================================================
ARADocumentControllerSpecialisation::ARADocumentControllerSpecialisation (const ARAFactory* entry,
                                                                          const DocumentControllerHostInstance*) noexcept
    : factory (entry)
{
}

ARADocument* ARADocumentControllerSpecialisation::doCreateDocument()
{
    return new ARADocument (documentController);
}

ARAMusicalContext* ARADocumentControllerSpecialisation::doCreateMusicalContext (ARADocument* document)
{
    return new ARAMusicalContext (document);
}

ARARegionSequence* ARADocumentControllerSpecialisation::doCreateRegionSequence (ARADocument* document, ARAMusicalContext* context)
{
    return new ARARegionSequence (document, context);
}

ARAAudioSource* ARADocumentControllerSpecialisation::doCreateAudioSource (ARADocument* document, AudioSourceHostRef hostRef,
                                                                          const AudioSourceProperties& properties)
{
    return new ARAAudioSource (document, hostRef, properties);
}

ARAAudioModification* ARADocumentControllerSpecialisation::doCreateAudioModification (ARAAudioSource* source)
{
    return new ARAAudioModification (source);
}

ARAPlaybackRegion* ARADocumentControllerSpecialisation::doCreatePlaybackRegion (ARAAudioModification* modification,
                                                                                PlaybackRegionHostRef hostRef)
{
    return new ARAPlaybackRegion (modification, hostRef);
}

//==============================================================================
DocumentController::~DocumentController()
{
    // The host must destroy every bound instance first. One that is left loses its controller
    // here, and its renderer loses the regions that are about to go.
    if (! boundInstances.empty())
        countViolation();

    // Each instance still bound is told its controller is going, then forgotten.
    for (auto* instance : boundInstances)
        instance->documentControllerWasDestroyed();

    boundInstances.clear();

    for (auto* renderer : renderers)
    {
        // A null controller keeps the renderer's destructor from unregistering with this deleted
        // controller.
        renderer->documentController = nullptr;
        renderer->playbackRegions.clear();
    }

    // With no renderers left, destroyPlaybackRegion below finds no assignments and counts no
    // further violations.
    renderers.clear();

    if (document != nullptr)
    {
        // Sources last but one, so their readers hear of it while the regions are already gone;
        // the objects are the controller's, whatever the host left behind.
        while (! document->audioSources.empty())
        {
            // Taking the last element each time matches the erase inside each destroy call;
            // regions go before their modification and modifications before their source, so none
            // of those destroy calls finds referrers left.
            auto* source = document->audioSources.back();

            while (! source->audioModifications.empty())
            {
                auto* modification = source->audioModifications.back();

                while (! modification->playbackRegions.empty())
                    destroyPlaybackRegion (modification->playbackRegions.back());

                destroyAudioModification (modification);
            }

            destroyAudioSource (source);
        }

        // Every region is gone by now, so each sequence's region list is empty and no violation is
        // counted.
        while (! document->regionSequences.empty())
            destroyRegionSequence (document->regionSequences.back());

        // Contexts go last, after the sequences that could refer to them.
        while (! document->musicalContexts.empty())
            destroyMusicalContext (document->musicalContexts.back());
    }

    // The document is deleted before the specialisation that made it.
    document.reset();
    specialisation.reset();
}

bool DocumentController::isPreparedRenderer (const ARAPlaybackRenderer& renderer) const noexcept
{
    // A renderer with no ARA extension counts as not prepared.
    return renderer.araExtension != nullptr && renderer.araExtension->isPrepared.load();
}

template <typename Call>
void DocumentController::notifyAudioSource (ARAAudioSource* source, Call&& call)
{
    // The specialisation hears every source change before any of the source's own listeners.
    call (static_cast<ARAAudioSource::Listener&> (*specialisation));
    source->listeners.call ([&call] (ARAAudioSource::Listener& listener) { call (listener); });
}

//==============================================================================
ARAMusicalContext* DocumentController::createMusicalContext()
{
    auto* context = specialisation->doCreateMusicalContext (document.get());
    document->musicalContexts.push_back (context);
    return context;
}

void DocumentController::destroyMusicalContext (ARAMusicalContext* context)
{
    // Each sequence still using the context counts one violation and keeps existing with a null
    // context.
    for (auto* sequence : document->regionSequences)
    {
        if (sequence->musicalContext == context)
        {
            countViolation();
            sequence->musicalContext = nullptr;
        }
    }

    erase (document->musicalContexts, context);
    delete context;
}

ARARegionSequence* DocumentController::createRegionSequence (ARAMusicalContext* context)
{
    auto* sequence = specialisation->doCreateRegionSequence (document.get(), context);
    document->regionSequences.push_back (sequence);
    return sequence;
}

void DocumentController::destroyRegionSequence (ARARegionSequence* sequence)
{
    if (! sequence->playbackRegions.empty())
        countViolation();

    // Regions in the sequence stay alive and only lose their sequence.
    for (auto* region : sequence->playbackRegions)
        region->regionSequence = nullptr;

    erase (document->regionSequences, sequence);
    delete sequence;
}

//==============================================================================
ARAAudioSource* DocumentController::createAudioSource (AudioSourceHostRef hostRef, const AudioSourceProperties& properties)
{
    auto* source = specialisation->doCreateAudioSource (document.get(), hostRef, properties);
    document->audioSources.push_back (source);
    return source;
}

void DocumentController::updateAudioSourceProperties (ARAAudioSource* source, const AudioSourceProperties& properties)
{
    // The will-call comes before the properties change, so a reader invalidates itself while the
    // old properties still hold.
    notifyAudioSource (source, [&] (ARAAudioSource::Listener& l) { l.willUpdateAudioSourceProperties (source, properties); });
    source->setProperties (properties);
    notifyAudioSource (source, [&] (ARAAudioSource::Listener& l) { l.didUpdateAudioSourceProperties (source); });
}

void DocumentController::enableAudioSourceSamplesAccess (ARAAudioSource* source, bool enable)
{
    // A reader drops its host reader on the will-call when access goes off and opens one on the
    // did-call when it comes on, so a host reader exists only while access is on.
    notifyAudioSource (source, [&] (ARAAudioSource::Listener& l) { l.willEnableAudioSourceSamplesAccess (source, enable); });
    source->sampleAccessEnabled = enable;
    notifyAudioSource (source, [&] (ARAAudioSource::Listener& l) { l.didEnableAudioSourceSamplesAccess (source, enable); });
}

void DocumentController::notifyAudioSourceContentChanged (ARAAudioSource* source, ARAContentUpdateScopes scopes)
{
    // Listeners hear first; the regions playing this source are then reported to the
    // specialisation alone.
    notifyAudioSource (source, [&] (ARAAudioSource::Listener& l) { l.doUpdateAudioSourceContent (source, scopes); });

    // A region plays its source's content, so its content changed with it.
    for (auto* modification : source->audioModifications)
        for (auto* region : modification->playbackRegions)
            specialisation->didUpdatePlaybackRegionContent (region, scopes);
}

void DocumentController::destroyAudioSource (ARAAudioSource* source)
{
    if (! source->audioModifications.empty())
    {
        countViolation();

        while (! source->audioModifications.empty())
            destroyAudioModification (source->audioModifications.back());
    }

    // Listeners hear of the destruction while the source is still in the document and still
    // allocated.
    notifyAudioSource (source, [&] (ARAAudioSource::Listener& l) { l.willDestroyAudioSource (source); });
    erase (document->audioSources, source);
    delete source;
}

//==============================================================================
ARAAudioModification* DocumentController::createAudioModification (ARAAudioSource* source)
{
    auto* modification = specialisation->doCreateAudioModification (source);
    source->audioModifications.push_back (modification);
    return modification;
}

void DocumentController::updateAudioModificationProperties (ARAAudioModification* modification)
{
    specialisation->didUpdateAudioModificationProperties (modification);
}

void DocumentController::destroyAudioModification (ARAAudioModification* modification)
{
    if (! modification->playbackRegions.empty())
    {
        countViolation();

        while (! modification->playbackRegions.empty())
            destroyPlaybackRegion (modification->playbackRegions.back());
    }

    // The modification unlinks itself from its source's list before it is deleted.
    erase (modification->audioSource->audioModifications, modification);
    delete modification;
}

//==============================================================================
ARAPlaybackRegion* DocumentController::createPlaybackRegion (ARAAudioModification* modification,
                                                             const PlaybackRegionProperties& properties,
                                                             PlaybackRegionHostRef hostRef)
{
    auto* region = specialisation->doCreatePlaybackRegion (modification, hostRef);
    // Times and sequence are set before the region joins any list, so nothing sees a region
    // without them.
    region->setTimes (properties);
    region->regionSequence = properties.regionSequence;
    modification->playbackRegions.push_back (region);

    if (properties.regionSequence != nullptr)
        properties.regionSequence->playbackRegions.push_back (region);

    return region;
}

void DocumentController::updatePlaybackRegionProperties (ARAPlaybackRegion* region, const PlaybackRegionProperties& properties)
{
    region->setTimes (properties);

    // The sequence moves only on a change: from A to B the region leaves A's list and is appended
    // to B's; an unchanged sequence keeps its place.
    if (region->regionSequence != properties.regionSequence)
    {
        if (region->regionSequence != nullptr)
            erase (region->regionSequence->playbackRegions, region);

        region->regionSequence = properties.regionSequence;

        if (properties.regionSequence != nullptr)
            properties.regionSequence->playbackRegions.push_back (region);
    }

    // The specialisation hears of the change after the model is fully updated.
    specialisation->didUpdatePlaybackRegionProperties (region);
}

void DocumentController::destroyPlaybackRegion (ARAPlaybackRegion* region)
{
    // A region still assigned to a renderer counts one violation per renderer and is taken off it,
    // so no renderer keeps a deleted region.
    for (auto* renderer : renderers)
    {
        if (contains (renderer->playbackRegions, region))
        {
            countViolation();
            renderer->removePlaybackRegion (region);
        }
    }

    if (region->regionSequence != nullptr)
        erase (region->regionSequence->playbackRegions, region);

    erase (region->audioModification->playbackRegions, region);
    delete region;
}

void DocumentController::addPlaybackRegionToRenderer (ARAPlaybackRenderer& renderer, ARAPlaybackRegion* region)
{
    // Assignment while prepared is counted but still carried out.
    if (isPreparedRenderer (renderer))
        countViolation();

    renderer.addPlaybackRegion (region);
}

void DocumentController::removePlaybackRegionFromRenderer (ARAPlaybackRenderer& renderer, ARAPlaybackRegion* region)
{
    if (isPreparedRenderer (renderer))
        countViolation();

    renderer.removePlaybackRegion (region);
}

//==============================================================================
bool DocumentController::storeObjectsToArchive (juce::OutputStream& archive)
{
    ARAOutputStream stream (archive);
    return specialisation->doStoreObjectsToStream (stream, nullptr);
}

bool DocumentController::restoreObjectsFromArchive (juce::InputStream& archive)
{
    ARAInputStream stream (archive);
    return specialisation->doRestoreObjectsFromStream (stream, nullptr);
}

//==============================================================================
void DocumentController::registerRenderer (ARAPlaybackRenderer* renderer)       { renderers.push_back (renderer); }
void DocumentController::unregisterRenderer (ARAPlaybackRenderer* renderer)     { erase (renderers, renderer); }
void DocumentController::registerBoundInstance (AudioProcessorARAExtension* i)  { boundInstances.push_back (i); }
void DocumentController::unregisterBoundInstance (AudioProcessorARAExtension* i) { erase (boundInstances, i); }

//==============================================================================
ARAPlaybackRenderer::ARAPlaybackRenderer (DocumentController* controller) : documentController (controller)
{
    // A renderer made without a controller is never registered, and its destructor skips
    // unregistering.
    if (documentController != nullptr)
        documentController->registerRenderer (this);
}

ARAPlaybackRenderer::~ARAPlaybackRenderer()
{
    if (documentController != nullptr)
        documentController->unregisterRenderer (this);
}

void ARAPlaybackRenderer::addPlaybackRegion (ARAPlaybackRegion* region)
{
    // Null and duplicate regions are ignored, so a region appears at most once in the list.
    if (region != nullptr && ! contains (playbackRegions, region))
        playbackRegions.push_back (region);
}

void ARAPlaybackRenderer::removePlaybackRegion (ARAPlaybackRegion* region)
{
    erase (playbackRegions, region);
}

} // namespace yelt::ara
