#pragma once

#include "processor/ara/SharedTimeSliceThread.h"
#include "processor/ara/compat/ARADocumentController.h"

#include <memory>

using yelt::ara::ARAAudioModification;
using yelt::ara::ARAAudioSource;
using yelt::ara::ARAContentUpdateScopes;
using yelt::ara::ARADocument;
using yelt::ara::ARADocumentControllerSpecialisation;
using yelt::ara::ARAInputStream;
using yelt::ara::ARAOutputStream;
using yelt::ara::ARAPlaybackRegion;
using yelt::ara::ARAPlaybackRenderer;

/** The plug-in's ARA document controller: one per ARA document of the host.

    It keeps no archive data of its own and makes plain documents and regions; its renderers play
    the host's region audio, reading ahead on the process's shared sample-reading thread.
*/
class YourDocumentController final : public ARADocumentControllerSpecialisation
{
public:
    YourDocumentController (const yelt::ara::ARAFactory* entry,
                            const yelt::ara::DocumentControllerHostInstance* instance);
    ~YourDocumentController() override;

    /** Taken for writing, and let go at once, by each model change; nothing of the plug-in reads
        under it, so a change never waits for rendering.
    */
    juce::ReadWriteLock processingLock;

    /** Keeps the shared thread alive for the controller's life. */
    std::shared_ptr<SharedTimeSliceThread> sampleReadingThread;

protected:
    bool doRestoreObjectsFromStream (ARAInputStream&, const yelt::ara::ARARestoreObjectsFilter*) override;
    bool doStoreObjectsToStream (ARAOutputStream&, const yelt::ara::ARAStoreObjectsFilter*) override;
    ARAPlaybackRenderer* doCreatePlaybackRenderer() override;
    ARADocument* doCreateDocument() override;
    ARAPlaybackRegion* doCreatePlaybackRegion (ARAAudioModification*, yelt::ara::PlaybackRegionHostRef) override;

    void didUpdateAudioSourceProperties (ARAAudioSource*) override;
    void didUpdateAudioModificationProperties (ARAAudioModification*) override;
    void didUpdatePlaybackRegionProperties (ARAPlaybackRegion*) override;
    void didUpdatePlaybackRegionContent (ARAPlaybackRegion*, ARAContentUpdateScopes) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (YourDocumentController)
};

/** The plug-in's ARA factory: its identity, and YourDocumentController for every new document. */
const yelt::ara::ARAFactory* JUCE_CALLTYPE createARAFactory();
