// The ARA layer as a host meets it: the factory's identity, binding, the controller's archive
// hooks, and what happens when a host breaks the ARA contract.

#include "ara/AraTestHost.h"
#include "support/TestSupport.h"

#include <thread>

using namespace yelt::test;
using Realtime = juce::AudioProcessor::Realtime;

// A null factory stops the test at once, since every later check reads through it.
TEST (AraLayer, FactoryIdentityIsThePlugInsOwn)
{
    const auto* factory = createARAFactory();
    ASSERT_NE (factory, nullptr);

    // Each pair holds what the factory reports and what the test expects; the information URL is
    // expected to be empty.
    const std::pair<juce::String, juce::String> fields[] {
        { factory->factoryID,         "com.yelt.getYELT.arafactory.1.2.8" },
        { factory->documentArchiveID, "com.yelt.getYELT.aradocumentarchive.1" },
        { factory->plugInName,        "Yelt" },
        { factory->manufacturerName,  "Yelt" },
        { factory->version,           "1.2.8" },
        { factory->informationURL,    "" },
    };

    for (const auto& [actual, expected] : fields)
        EXPECT_EQ (actual, expected);

    // No other archive IDs are accepted, and the zero flags mean the factory offers the host
    // neither content analysis nor playback transformations.
    EXPECT_TRUE (factory->compatibleDocumentArchiveIDs.isEmpty());
    EXPECT_EQ (factory->analyzeableContentTypes, 0u);
    EXPECT_EQ (factory->supportedPlaybackTransformationFlags, 0u);

    // Every document gets the plug-in's controller, with a plain document.
    AraTestDocument document;
    // The cast succeeds only if the factory built the plug-in's own controller class for this
    // document.
    EXPECT_NE (ARADocumentControllerSpecialisation::getSpecialisedDocumentController<YourDocumentController> (&document.getController()), nullptr);
    EXPECT_NE (document.getController().getDocument<ARADocument>(), nullptr);
    // The document points back at the controller that owns it.
    EXPECT_EQ (document.getController().getDocument<ARADocument>()->getDocumentController(), &document.getController());
}

TEST (AraLayer, ArchivesAreNeitherWrittenNorRead)
{
    AraTestDocument document;

    juce::MemoryOutputStream stored;
    // Storing reports success but writes no bytes, so a host saving the document gets an empty
    // archive.
    EXPECT_TRUE (document.getController().storeObjectsToArchive (stored));
    EXPECT_EQ (stored.getDataSize(), 0u);

    // Arbitrary bytes play another plug-in's archive; sizeof counts the terminating zero as well.
    const char archive[] = "an archive of some other plug-in";
    juce::MemoryInputStream restored (archive, sizeof (archive), false);
    EXPECT_TRUE (document.getController().restoreObjectsFromArchive (restored));
    // Restoring reports success and leaves the stream at position 0, so not one byte was consumed.
    EXPECT_EQ (restored.getPosition(), 0);
}

TEST (AraLayer, BindingMakesTheRendererOnlyForTheRoleAssigned)
{
    AraTestDocument document;
    using namespace yelt::ara;
    // The roles are bit flags; OR-ing them makes a host that knows all three.
    const auto allRoles = playbackRendererRole | editorRendererRole | editorViewRole;

    struct Row
    {
        const char* name;
        // known is what the host says it supports, assigned is what it gives this instance.
        unsigned known, assigned;
        bool binds, renders;
    };

    // In the third row the assigned playback role is missing from known, so binding fails
    // outright: no renderer and no controller.
    const Row rows[] {
        { "playback renderer",                 allRoles,             playbackRendererRole, true,  true },
        { "editor view only",                  allRoles,             editorViewRole,       true,  false },
        { "a role the host says it lacks",     editorViewRole,       playbackRendererRole, false, false },
    };

    for (const auto& row : rows)
    {
        // A fresh processor for every row, because a successful bind cannot be undone and would
        // carry into the next row.
        AudioPluginAudioProcessor processor;
        EXPECT_EQ (processor.bindToARA (document.getController(), row.known, row.assigned), row.binds) << row.name;
        EXPECT_EQ (processor.isBoundToARA(), row.binds) << row.name;
        EXPECT_EQ (processor.isPlaybackRenderer(), row.renders) << row.name;
        EXPECT_EQ (processor.getPlaybackRenderer<YourPlaybackRenderer>() != nullptr, row.renders) << row.name;
        EXPECT_EQ (processor.getDocumentController(), row.binds ? &document.getController() : nullptr) << row.name;

        // Bound once, bound for good.
        if (row.binds)
        {
            EXPECT_FALSE (processor.bindToARA (document.getController(), allRoles, playbackRendererRole)) << row.name;
        }
    }

    // None of the rows, including the refused bind, counts against the controller.
    EXPECT_EQ (document.getController().getContractViolations(), 0);
}

TEST (AraLayer, ObjectsDestroyedWhileInUseAreCountedAndLeaveNothingDangling)
{
    AraTestDocument document;
    auto& controller = document.getController();
    // The kept region goes into the default sequence, the doomed one into a sequence of its own,
    // and both are assigned to the bound renderer.
    BoundProcessor bound (document);
    auto* kept = document.addSource (numberedSamples (2, 48000), 48000.0);
    auto* doomed = document.addSource (numberedSamples (2, 48000, 10.0f), 48000.0);
    auto* doomedSource = doomed->getAudioSource();
    bound.addRegion (document.addRegion (kept, { 0.0, 1.0 }));
    bound.addRegion (document.addRegion (doomed, { 0.0, 1.0 }, document.addSequence()));

    // The whole chain at once: the source with its modification and its assigned region.
    controller.destroyAudioSource (doomedSource);
    EXPECT_EQ (controller.getContractViolations(), 3);
    // Afterwards only the kept modification's region is left, in the renderer and in every
    // sequence of the document.
    ASSERT_EQ (bound.getRenderer().getPlaybackRegions().size(), 1u);
    EXPECT_EQ (bound.getRenderer().getPlaybackRegions().front()->getAudioModification(), kept);

    for (auto* sequence : controller.getDocument<ARADocument>()->getRegionSequences())
        for (auto* region : sequence->getPlaybackRegions())
            EXPECT_EQ (region->getAudioModification(), kept);

    // A sequence and a musical context still in use.
    auto* sequence = document.getSequence();
    // The default sequence still holds the kept region, so this is the fourth violation; the
    // region survives with its sequence set to null.
    controller.destroyRegionSequence (sequence);
    EXPECT_EQ (controller.getContractViolations(), 4);
    EXPECT_EQ (bound.getRenderer().getPlaybackRegions().front()->getRegionSequence(), nullptr);

    bound.prepare (48000.0, 512);
    juce::AudioBuffer<float> block (2, 512);
    bool rendered = false;

    // Read-ahead fills on another thread, so processBlock may return false until the data is
    // there; up to 5000 attempts with 1 ms sleeps wait about five seconds at most.
    for (int attempt = 0; attempt < 5000 && ! rendered; ++attempt)
    {
        rendered = bound.getRenderer().processBlock (block, Realtime::yes, playingAt (0, 48000.0));
        std::this_thread::sleep_for (std::chrono::milliseconds (rendered ? 0 : 1));
    }

    EXPECT_TRUE (rendered);
    // numberedSample (1, 10) is 2 * 11 / 1e6 = 0.000022; the doomed source, at scale 10, would
    // have given 2.2, so the block holds the kept source only.
    EXPECT_FLOAT_EQ (block.getSample (1, 10), numberedSample (1, 10));
    // No read or destruction went through a reader the host did not know.
    EXPECT_EQ (document.getAccess().getMisuses(), 0);
}

TEST (AraLayer, AnInstanceOutlivingItsControllerPlaysSilenceAndCapturesNothing)
{
    ScopedTemporaryHome home;
    // Held on the heap so the controller can be destroyed while the bound processor still lives.
    auto document = std::make_unique<AraTestDocument>();
    BoundProcessor bound (*document);
    auto* modification = document->addSource (numberedSamples (2, 96000), 48000.0);
    bound.addRegion (document->addRegion (modification, { 0.0, 2.0 }));
    bound.prepare (48000.0, 512);

    // Reading ahead when the host destroys the controller under it.
    auto block = makeRamp (2, 512, 0.5f);
    // One block before the destruction starts the read-ahead, so a reader is live when the
    // controller goes.
    bound.runBlock (block, playingAt (0, 48000.0));
    document->destroyControllerNow();

    // The processor is left unbound, and every reader it held has been destroyed on the host's
    // side.
    EXPECT_EQ (bound->getDocumentController(), nullptr);
    EXPECT_EQ (document->getAccess().getLiveReaders(), 0);

    // Each block is filled with a ramp first; a magnitude of zero afterwards means the processor
    // wrote silence over the input instead of passing it through.
    for (juce::int64 i = 1; i < 20; ++i)
    {
        block = makeRamp (2, 512, 0.5f);
        bound.runBlock (block, playingAt (i * 512, 48000.0));
        EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
    }

    bound->recordBufferLen = 7;
    bound->doExperimentalAraShit();
    drainMessages();
    // The 7 set above survives the call and the pending messages, so nothing was captured.
    EXPECT_EQ (bound->recordBufferLen.load(), 7);

    // Prepared again and torn down: the readers of sources that are gone are let go safely.
    bound.prepare (48000.0, 512);
    // prepare ran just before, so destroy releases the processor before deleting it.
    bound.destroy();
    EXPECT_EQ (document->getAccess().getMisuses(), 0);
    EXPECT_EQ (document->getAccess().getLiveReaders(), 0);
}
