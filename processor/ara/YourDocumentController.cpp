/*
 * Builds the plug-in's ARA document controller, which holds the process's shared sample-reading
 * thread for its whole life. It archives nothing, creates plain documents and playback regions,
 * and hands out renderers that take the thread from it. Each model-change callback takes the
 * processing lock for writing and lets it go at once. The exported factory makes this controller
 * for every new document.
 */
#include "processor/ara/YourDocumentController.h"

#include "processor/ara/YourPlaybackRenderer.h"

YourDocumentController::YourDocumentController (const yelt::ara::ARAFactory* entry,
                                                const yelt::ara::DocumentControllerHostInstance* instance)
    : ARADocumentControllerSpecialisation (entry, instance),
      sampleReadingThread (getSharedSampleReadingThread())
{
}

YourDocumentController::~YourDocumentController()
{
    // Lets go of this controller's hold on the shared thread; when it was the last holder, the
    // thread stops and is destroyed here.
    sampleReadingThread.reset();
}

bool YourDocumentController::doRestoreObjectsFromStream (ARAInputStream&, const yelt::ara::ARARestoreObjectsFilter*)
{
    return true; // the plug-in keeps no ARA archive data
}

bool YourDocumentController::doStoreObjectsToStream (ARAOutputStream&, const yelt::ara::ARAStoreObjectsFilter*)
{
    // Nothing to write, so storing always reports success.
    return true;
}

ARAPlaybackRenderer* YourDocumentController::doCreatePlaybackRenderer()
{
    // The renderer takes its reading thread from this controller's sampleReadingThread.
    return new YourPlaybackRenderer (getDocumentController());
}

ARADocument* YourDocumentController::doCreateDocument()
{
    return new ARADocument (getDocumentController());
}

ARAPlaybackRegion* YourDocumentController::doCreatePlaybackRegion (ARAAudioModification* modification,
                                                                   yelt::ara::PlaybackRegionHostRef hostRef)
{
    return new ARAPlaybackRegion (modification, hostRef);
}

void YourDocumentController::didUpdateAudioSourceProperties (ARAAudioSource*)
{
    // Released at once: the change only waits until every current holder of a read lock has
    // finished.
    const juce::ScopedWriteLock lock (processingLock);
}

void YourDocumentController::didUpdateAudioModificationProperties (ARAAudioModification*)
{
    const juce::ScopedWriteLock lock (processingLock);
}

void YourDocumentController::didUpdatePlaybackRegionProperties (ARAPlaybackRegion*)
{
    const juce::ScopedWriteLock lock (processingLock);
}

void YourDocumentController::didUpdatePlaybackRegionContent (ARAPlaybackRegion*, ARAContentUpdateScopes)
{
    const juce::ScopedWriteLock lock (processingLock);
}

//==============================================================================
const yelt::ara::ARAFactory* JUCE_CALLTYPE createARAFactory()
{
    return ARADocumentControllerSpecialisation::createARAFactory<YourDocumentController>();
}
