// Arbitrary bytes for setStateInformation: a bounded random-mutation loop over valid states (the
// sanitizer build runs it too, so a crash, a leak or an out-of-bounds read fails the test).

#include "support/TestSupport.h"

#include "support/AllocationCounter.h"
#include "AudioTestFiles.h"

namespace
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr int iterations = 4000;
#else
    constexpr int iterations = 20000;
#endif

    // A restore may read a take file into a temporary buffer; the files here are small, so
    // anything near this size came from trusting a header or a length field.
    constexpr size_t allocationBound = 8u << 20;

    class Mutator
    {
    public:
        explicit Mutator (juce::int64 seed) : random (seed) {}

        juce::MemoryBlock mutate (const juce::MemoryBlock& seedBlock, const std::vector<juce::MemoryBlock>& corpus)
        {
            std::vector<juce::uint8> bytes (static_cast<const juce::uint8*> (seedBlock.getData()),
                                            static_cast<const juce::uint8*> (seedBlock.getData()) + seedBlock.getSize());

            for (int steps = 1 + random.nextInt (6); --steps >= 0;)
                step (bytes, corpus);

            return { bytes.data(), bytes.size() };
        }

    private:
        void step (std::vector<juce::uint8>& bytes, const std::vector<juce::MemoryBlock>& corpus)
        {
            const auto at = [&] { return bytes.empty() ? (size_t) 0 : (size_t) random.nextInt ((int) bytes.size()); };

            switch (random.nextInt (8))
            {
                case 0: if (! bytes.empty()) bytes[at()] ^= (juce::uint8) (1 << random.nextInt (8)); break;
                case 1: if (! bytes.empty()) bytes[at()] = (juce::uint8) random.nextInt (256); break;
                case 2: bytes.insert (bytes.begin() + (std::ptrdiff_t) at(), (juce::uint8) "<>/=\" ab0-9.\n&;"[random.nextInt (15)]); break;
                case 3: if (! bytes.empty()) bytes.erase (bytes.begin() + (std::ptrdiff_t) at()); break;
                case 4: bytes.resize (at()); break;
                case 5: // a length field anywhere from 0 to past the block, or with the top bit set
                    if (bytes.size() >= 8)
                    {
                        const juce::uint32 lengths[] = { 0u, 1u, (juce::uint32) bytes.size(), 0x7fffffffu, 0x80000000u,
                                                         (juce::uint32) random.nextInt() };
                        const auto length = lengths[random.nextInt (6)];
                        for (int i = 0; i < 4; ++i)
                            bytes[(size_t) (4 + i)] = (juce::uint8) (length >> (8 * i));
                    }
                    break;
                case 6: // splice in a piece of another state
                {
                    const auto& other = corpus[(size_t) random.nextInt ((int) corpus.size())];
                    if (other.getSize() > 0)
                    {
                        const auto from = (size_t) random.nextInt ((int) other.getSize());
                        const auto count = juce::jmin ((size_t) random.nextInt (64), other.getSize() - from);
                        const auto* start = static_cast<const juce::uint8*> (other.getData()) + from;
                        bytes.insert (bytes.begin() + (std::ptrdiff_t) at(), start, start + count);
                    }
                    break;
                }
                default: // duplicate a run, which nests and repeats elements
                    if (! bytes.empty())
                    {
                        const auto from = at();
                        const auto count = juce::jmin ((size_t) random.nextInt (32), bytes.size() - from);
                        std::vector<juce::uint8> run (bytes.begin() + (std::ptrdiff_t) from,
                                                      bytes.begin() + (std::ptrdiff_t) (from + count));
                        bytes.insert (bytes.begin() + (std::ptrdiff_t) at(), run.begin(), run.end());
                    }
                    break;
            }
        }

        juce::Random random;
    };
}

TEST (SavedStateFuzz, ArbitraryBytesNeitherCrashNorAllocateBeyondTheBounds)
{
    ASSERT_TRUE (yelt::test::LargestAllocationProbe::isInstalled());

    yelt::test::ScopedTemporaryHome home;
    const auto takeFile = home.getHome().getChildFile ("take.wav");
    const auto resultFile = home.getHome().getChildFile ("result.wav");
    ASSERT_TRUE (yelt::test::writeWavFile (takeFile, { yelt::test::pcm16Ramp (2000, 0, 3) }, 48000.0));
    ASSERT_TRUE (yelt::test::writeWavFile (resultFile, { yelt::test::pcm16Ramp (3000, 0, 5) }, 44100.0));

    std::vector<juce::MemoryBlock> corpus;
    {
        AudioPluginAudioProcessor source;
        source.setVoiceChoice ("Seed Voice", 4);
        source.userRecordingFilePath = takeFile.getFullPathName();
        source.processedRecordingFilePath = resultFile.getFullPathName();
        source.setTakePositions (yelt::test::playingAt (48000), yelt::test::playingAt (96000));
        juce::MemoryBlock block;
        source.getStateInformation (block);
        corpus.push_back (block);
    }
    corpus.push_back (yelt::test::makeStateBlock (R"(<savedParams voice="v"><PARAM id="timing" value="20"/><startPos bpm="1e308" timeInSamples="-1"/></savedParams>)"));
    corpus.push_back (yelt::test::makeStateBlock (R"(<savedParams><endPos bpm="nan" timeSigDenominator="0"/><a><b><c/></b></a></savedParams>)"));
    corpus.push_back (juce::MemoryBlock ("VC2!\x10\x00\x00\x00<savedParams/>", 22));

    AudioPluginAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    Mutator mutator (0x5eed);
    juce::Random pick (7);
    size_t largest = 0;

    for (int i = 0; i < iterations; ++i)
    {
        const auto input = mutator.mutate (corpus[(size_t) pick.nextInt ((int) corpus.size())], corpus);

        {
            yelt::test::LargestAllocationProbe probe;
            processor.setStateInformation (input.getData(), (int) input.getSize());
            largest = juce::jmax (largest, probe.getLargest());
        }

        // What was restored must save again.
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        ASSERT_GT (saved.getSize(), 8u) << "iteration " << i;

        // Keep the more interesting survivors as seeds.
        if (corpus.size() < 64 && pick.nextInt (50) == 0)
            corpus.push_back (input);
    }

    EXPECT_LE (largest, allocationBound);
    EXPECT_LE (processor.recordBufferLen.load(), (juce::int64) processor.recordBuffer.getNumSamples());
}

// Blocks that fuzzing found to hang the parser, to read past its buffer or to restore one value
// and save another: each is refused whole, as any malformed state, while the plug-in's own form of
// a state (with its XML declaration) still restores.
TEST (SavedStateFuzz, BlocksFoundByFuzzingAreRefusedWhole)
{
    const auto raw = [] (const char* bytes, size_t size) { return juce::MemoryBlock (bytes, size); };

    struct Case { const char* what; juce::MemoryBlock block; };

    const Case cases[] = {
        // Exactly as found: no terminating zero. The parser stepped back to the instruction for ever.
        { "a processing instruction before text", raw ("VC2!\x21\x00\x00\x00<savedParams><?x?>b</savedParams>", 41) },
        // JUCE's UTF-8 check takes "\xe1>\x80"; the parser counts the lead byte as one character
        // to find the child's closing ">", then steps over three bytes for it and reads on past
        // the end of the text (AddressSanitizer: heap-buffer-overflow).
        { "a lead byte over a child's closing tag", yelt::test::makeStateBlock (raw ("<savedParams><a></\xe1>\x80", 21)) },
        // After an attribute without "=" the parser reads on as content: what looks quoted is not.
        { "a processing instruction after an attribute without a value",
          yelt::test::makeStateBlock (R"(<savedParams voice="Intruder" cps="9"><PARAM id voice="<?x?>b"/></savedParams>)") },
        { "nesting after an attribute without a value",
          yelt::test::makeStateBlock (R"(<savedParams voice="Intruder" cps="9"><a x y=")" + juce::String::repeatedString ("<b>", 100000) + "\"/></savedParams>") },
        { "a processing instruction after the declaration",
          yelt::test::makeStateBlock (R"(<?xml version="1.0"?><?pi x?><savedParams voice="Intruder" cps="9"/>)") },
        { "a repeated attribute", yelt::test::makeStateBlock (R"(<savedParams voice="A" cps="9" voice="B"/>)") },
        { "a repeated attribute in a child",
          yelt::test::makeStateBlock (R"(<savedParams voice="Intruder" cps="9"><startPos bpm="60" bpm="90"/></savedParams>)") },
        // ValueTree::fromXml decodes a "base64:" attribute under the name that follows.
        { "an attribute repeated through base64:",
          yelt::test::makeStateBlock (R"(<savedParams voice="Intruder" base64:voice=")"
                                      + juce::MemoryBlock ("ABC", 3).toBase64Encoding() + R"(" cps="9"/>)") },
    };

    for (const auto& c : cases)
    {
        AudioPluginAudioProcessor processor;
        processor.setVoiceChoice ("Kept", 7);

        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_EQ (processor.getVoiceChoice().voice, "Kept") << c.what;
        EXPECT_EQ (processor.getVoiceChoice().cps, 7) << c.what;
        EXPECT_FALSE (processor.parameterState.state.getChildWithName ("startPos").isValid()) << c.what;
    }

    AudioPluginAudioProcessor processor;
    const auto own = yelt::test::makeStateBlock (R"(<?xml version="1.0" encoding="UTF-8"?>)"
                                                 "\n" R"(<savedParams voice="Alto" cps="3"><!-- ok --><startPos bpm="90"/></savedParams>)");
    processor.setStateInformation (own.getData(), (int) own.getSize());
    EXPECT_EQ (processor.getVoiceChoice().voice, "Alto");
    EXPECT_EQ (processor.getVoiceChoice().cps, 3);
    EXPECT_TRUE (processor.parameterState.state.getChildWithName ("startPos").isValid());
}
