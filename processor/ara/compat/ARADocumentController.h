#pragma once

#include "processor/ara/compat/ARAModel.h"
#include "processor/ara/compat/ARARenderer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace yelt::ara
{

class ARADocumentControllerSpecialisation;
class ARAFactory;
class AudioProcessorARAExtension;

// Filters a host may give a partial store or restore. The plug-in archives nothing, so it never
// looks at one; they only appear in the hooks' signatures.
class ARAStoreObjectsFilter;
class ARARestoreObjectsFilter;

/** The host's archive, as the plug-in reads and writes it. */
class ARAInputStream final : public juce::InputStream
{
public:
    explicit ARAInputStream (juce::InputStream& hostArchive) noexcept : archive (hostArchive) {}

    juce::int64 getTotalLength() override { return archive.getTotalLength(); }
    bool isExhausted() override { return archive.isExhausted(); }
    int read (void* destBuffer, int maxBytesToRead) override { return archive.read (destBuffer, maxBytesToRead); }
    juce::int64 getPosition() override { return archive.getPosition(); }
    bool setPosition (juce::int64 newPosition) override { return archive.setPosition (newPosition); }

private:
    juce::InputStream& archive;
};

class ARAOutputStream final : public juce::OutputStream
{
public:
    explicit ARAOutputStream (juce::OutputStream& hostArchive) noexcept : archive (hostArchive) {}

    void flush() override { archive.flush(); }
    bool setPosition (juce::int64 newPosition) override { return archive.setPosition (newPosition); }
    juce::int64 getPosition() override { return archive.getPosition(); }
    bool write (const void* dataToWrite, size_t numberOfBytes) override { return archive.write (dataToWrite, numberOfBytes); }

private:
    juce::OutputStream& archive;
};

//==============================================================================
/** One ARA document's controller: what the host talks to, and what owns the document model.

    The host makes one through the plug-in's ARAFactory per document and edits the model through
    it, on one thread (the message thread). The plug-in's own behaviour lives in its
    ARADocumentControllerSpecialisation, which this calls for every object it makes and every
    change it is told about.

    Host errors against the ARA contract (regions assigned while an instance is prepared, objects
    destroyed while others still refer to them, the controller destroyed before the instances bound
    to it) are counted and then handled so that nothing dangles.
*/
class DocumentController
{
public:
    ~DocumentController();

    /** Null when the host gave none. */
    HostAudioAccessController* getHostAudioAccessController() const noexcept { return hostInstance.audioAccessController; }

    template <typename DocumentType = ARADocument>
    DocumentType* getDocument() const noexcept { return dynamic_cast<DocumentType*> (document.get()); }

    ARADocumentControllerSpecialisation* getSpecialisation() const noexcept { return specialisation.get(); }

    //==============================================================================
    // The host's edits. Objects are the controller's until the matching destroy call.
    ARAMusicalContext* createMusicalContext();
    void destroyMusicalContext (ARAMusicalContext*);

    ARARegionSequence* createRegionSequence (ARAMusicalContext*);
    void destroyRegionSequence (ARARegionSequence*);

    ARAAudioSource* createAudioSource (AudioSourceHostRef, const AudioSourceProperties&);
    void updateAudioSourceProperties (ARAAudioSource*, const AudioSourceProperties&);
    void enableAudioSourceSamplesAccess (ARAAudioSource*, bool enable);
    void notifyAudioSourceContentChanged (ARAAudioSource*, ARAContentUpdateScopes);
    void destroyAudioSource (ARAAudioSource*);

    ARAAudioModification* createAudioModification (ARAAudioSource*);
    void updateAudioModificationProperties (ARAAudioModification*);
    void destroyAudioModification (ARAAudioModification*);

    ARAPlaybackRegion* createPlaybackRegion (ARAAudioModification*, const PlaybackRegionProperties&,
                                             PlaybackRegionHostRef hostRef = {});
    void updatePlaybackRegionProperties (ARAPlaybackRegion*, const PlaybackRegionProperties&);
    void destroyPlaybackRegion (ARAPlaybackRegion*);

    /** Only while the renderer's instance is not prepared. */
    void addPlaybackRegionToRenderer (ARAPlaybackRenderer&, ARAPlaybackRegion*);
    void removePlaybackRegionFromRenderer (ARAPlaybackRenderer&, ARAPlaybackRegion*);

    bool storeObjectsToArchive (juce::OutputStream&);
    bool restoreObjectsFromArchive (juce::InputStream&);

    //==============================================================================
    /** How many times the host broke the ARA contract with this controller. Any thread. */
    int getContractViolations() const noexcept { return contractViolations.load(); }

private:
    friend class ARAFactory;
    friend class ARAPlaybackRenderer;
    friend class AudioProcessorARAExtension;

    explicit DocumentController (const DocumentControllerHostInstance& instance) : hostInstance (instance) {}

    void countViolation() noexcept { ++contractViolations; }
    bool isPreparedRenderer (const ARAPlaybackRenderer&) const noexcept;

    template <typename Call>
    void notifyAudioSource (ARAAudioSource*, Call&&);

    void registerRenderer (ARAPlaybackRenderer*);
    void unregisterRenderer (ARAPlaybackRenderer*);
    void registerBoundInstance (AudioProcessorARAExtension*);
    void unregisterBoundInstance (AudioProcessorARAExtension*);

    const DocumentControllerHostInstance hostInstance;
    std::unique_ptr<ARADocumentControllerSpecialisation> specialisation;
    std::unique_ptr<ARADocument> document;

    // Message thread (the host's edit thread), like the model.
    std::vector<ARAPlaybackRenderer*> renderers;
    std::vector<AudioProcessorARAExtension*> boundInstances;

    std::atomic<int> contractViolations { 0 };

    JUCE_DECLARE_NON_COPYABLE (DocumentController)
};

//==============================================================================
/** The plug-in's part of a document controller: what it makes, and what it does on changes.

    Derive from it and give the ARAFactory your type (createARAFactory<YourType>()). The
    specialisation is also told, before the objects' own listeners, about every change to a source,
    a modification or a region.
*/
class ARADocumentControllerSpecialisation : public ARAAudioSource::Listener,
                                            public ARAAudioModification::Listener,
                                            public ARAPlaybackRegion::Listener
{
public:
    ARADocumentControllerSpecialisation (const ARAFactory* entry, const DocumentControllerHostInstance* instance) noexcept;
    virtual ~ARADocumentControllerSpecialisation() = default;

    DocumentController* getDocumentController() const noexcept { return documentController; }

    template <typename DocumentType = ARADocument>
    DocumentType* getDocument() const noexcept
    {
        return documentController != nullptr ? documentController->getDocument<DocumentType>() : nullptr;
    }

    template <typename SpecialisationType>
    static SpecialisationType* getSpecialisedDocumentController (const DocumentController* controller) noexcept
    {
        return controller != nullptr ? dynamic_cast<SpecialisationType*> (controller->getSpecialisation()) : nullptr;
    }

    const ARAFactory* getFactory() const noexcept { return factory; }

    /** The factory whose controllers are SpecialisationType; one per type, for the process's life. */
    template <typename SpecialisationType>
    static const ARAFactory* createARAFactory();

protected:
    friend class DocumentController;
    friend class ARAFactory;
    friend class AudioProcessorARAExtension;

    virtual bool doRestoreObjectsFromStream (ARAInputStream&, const ARARestoreObjectsFilter*) = 0;
    virtual bool doStoreObjectsToStream (ARAOutputStream&, const ARAStoreObjectsFilter*) = 0;

    /** A new renderer for an instance the host binds; the caller owns it. */
    virtual ARAPlaybackRenderer* doCreatePlaybackRenderer() = 0;

    virtual ARADocument* doCreateDocument();
    virtual ARAMusicalContext* doCreateMusicalContext (ARADocument*);
    virtual ARARegionSequence* doCreateRegionSequence (ARADocument*, ARAMusicalContext*);
    virtual ARAAudioSource* doCreateAudioSource (ARADocument*, AudioSourceHostRef, const AudioSourceProperties&);
    virtual ARAAudioModification* doCreateAudioModification (ARAAudioSource*);
    virtual ARAPlaybackRegion* doCreatePlaybackRegion (ARAAudioModification*, PlaybackRegionHostRef);

private:
    const ARAFactory* const factory;
    DocumentController* documentController = nullptr; // set by the factory right after construction

    JUCE_DECLARE_NON_COPYABLE (ARADocumentControllerSpecialisation)
};

//==============================================================================
/** What the host learns about the plug-in's ARA side, and how it makes document controllers. */
class ARAFactory
{
public:
    using SpecialisationCreator = std::function<std::unique_ptr<ARADocumentControllerSpecialisation> (const ARAFactory*,
                                                                                                         const DocumentControllerHostInstance*)>;

    explicit ARAFactory (SpecialisationCreator creator);

    juce::String factoryID;
    juce::String documentArchiveID;
    juce::StringArray compatibleDocumentArchiveIDs;
    juce::String plugInName;
    juce::String manufacturerName;
    juce::String informationURL;
    juce::String version;
    juce::uint32 analyzeableContentTypes = 0;             // a set of content-type bits
    juce::uint32 supportedPlaybackTransformationFlags = 0;

    /** A new controller with its document; the caller gives it back to destroyDocumentController. */
    DocumentController* createDocumentController (const DocumentControllerHostInstance& instance) const;
    void destroyDocumentController (DocumentController* controller) const;

private:
    SpecialisationCreator createSpecialisation;
};

template <typename SpecialisationType>
const ARAFactory* ARADocumentControllerSpecialisation::createARAFactory()
{
    // The plug-in's identity as the build defines it; the macros exist with or without the SDK.
    static const ARAFactory factory = []
    {
        ARAFactory made ([] (const ARAFactory* entry, const DocumentControllerHostInstance* instance)
                         -> std::unique_ptr<ARADocumentControllerSpecialisation>
                         {
                             return std::make_unique<SpecialisationType> (entry, instance);
                         });

        made.factoryID = JucePlugin_ARAFactoryID;
        made.documentArchiveID = JucePlugin_ARADocumentArchiveID;
        made.compatibleDocumentArchiveIDs = juce::StringArray::fromTokens (JucePlugin_ARACompatibleArchiveIDs, "\n", {});
        made.compatibleDocumentArchiveIDs.removeEmptyStrings();
        made.plugInName = JucePlugin_Name;
        made.manufacturerName = JucePlugin_Manufacturer;
        made.informationURL = JucePlugin_ManufacturerWebsite;
        made.version = JucePlugin_VersionString;
        made.analyzeableContentTypes = JucePlugin_ARAContentTypes;
        made.supportedPlaybackTransformationFlags = JucePlugin_ARATransformationFlags;
        return made;
    }();

    return &factory;
}

} // namespace yelt::ara
