// Meets the built LV2 plug-in the way LV2 hosts do: its description read through lilv (as jalv, Ardour
// and lv2info read it), its parameters exchanged as atoms on its control ports, with the atom types
// the description declares, and the transport reported as jalv and Ardour report it. JUCE's own host
// accepts any numeric atom and sends a position every block, so it sees neither fault.

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace
{
const std::string pluginUri = YELT_LV2_URI;

// The host side's URI table, shared by every instance of a test.
class UridTable
{
public:
    LV2_URID map (const char* uri)
    {
        const auto [it, inserted] = ids.emplace (uri, (LV2_URID) (uris.size() + 1));

        if (inserted)
            uris.emplace_back (uri);

        return it->second;
    }

    const char* unmap (LV2_URID urid) const
    {
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
    }

    LV2_URID_Map mapFeature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridTable*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this, [] (LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<UridTable*> (h)->unmap (urid); } };

private:
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

struct Value
{
    LV2_URID type = 0;
    double number = 0.0;
};

// An LV2 state held by the host, as a project file would hold it.
struct StoredState
{
    struct Entry
    {
        uint32_t type = 0;
        uint32_t flags = 0;
        std::vector<char> bytes;
    };

    std::map<LV2_URID, Entry> entries;
};

// The host's transport as jalv and Ardour report it: a time:Position sent only when it changes.
struct TransportPosition
{
    int64_t frame = 0;
    float speed = 0.0f;
    float beatsPerMinute = 120.0f;
};

// A mono 16-bit WAV file: the kind of take file the plug-in reloads with a project.
void writeWav (const std::string& path, const std::vector<int16_t>& samples, uint32_t sampleRate)
{
    std::ofstream out (path, std::ios::binary);
    const auto put32 = [&] (uint32_t v) { for (int i = 0; i < 4; ++i) out.put ((char) ((v >> (8 * i)) & 0xff)); };
    const auto put16 = [&] (uint32_t v) { for (int i = 0; i < 2; ++i) out.put ((char) ((v >> (8 * i)) & 0xff)); };
    const auto dataBytes = (uint32_t) (samples.size() * 2);

    out.write ("RIFF", 4);  put32 (36 + dataBytes);  out.write ("WAVE", 4);
    out.write ("fmt ", 4);  put32 (16);  put16 (1);  put16 (1);  put32 (sampleRate);  put32 (sampleRate * 2);  put16 (2);  put16 (16);
    out.write ("data", 4);  put32 (dataBytes);

    for (const auto sample : samples)
        put16 ((uint16_t) sample);
}

// A JUCE plug-in's state as its LV2 wrapper stores it: the processor's XML in JUCE's binary
// wrapping (magic number, length, text, terminating zero), in JUCE's own base-64 text.
std::string juceStateText (const std::string& xml)
{
    std::vector<uint8_t> bytes;
    const auto put32 = [&] (uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back ((uint8_t) ((v >> (8 * i)) & 0xff)); };
    put32 (0x21324356);
    put32 ((uint32_t) xml.size());
    bytes.insert (bytes.end(), xml.begin(), xml.end());
    bytes.push_back (0);

    // JUCE's alphabet, filled from the least significant bit of each byte upwards.
    static const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    auto text = std::to_string (bytes.size()) + ".";

    for (size_t bit = 0; bit < bytes.size() * 8; bit += 6)
    {
        int value = 0;

        for (size_t i = 0; i < 6 && (bit + i) / 8 < bytes.size(); ++i)
            value |= ((bytes[(bit + i) / 8] >> ((bit + i) % 8)) & 1) << i;

        text += alphabet[value];
    }

    return text;
}

// A project holding the plug-in's state: the processor's XML as the LV2 wrapper stores it, one
// portable string.
StoredState projectWithState (UridTable& urids, const std::string& xml)
{
    const auto text = juceStateText (xml);
    StoredState project;
    project.entries[urids.map ((pluginUri + ":StateString").c_str())]
        = { urids.map (LV2_ATOM__String), LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
            std::vector<char> (text.c_str(), text.c_str() + text.size() + 1) };
    return project;
}

class Lv2WireTest : public ::testing::Test
{
protected:
    static constexpr uint32_t blockSize = 256;
    static constexpr uint32_t atomBufferBytes = 1 << 16;

    void SetUp() override
    {
        // Files the plug-in writes must not land in the real home.
        home = std::string (::testing::TempDir()) + "yelt-lv2-home-XXXXXX";
        ASSERT_NE (::mkdtemp (home.data()), nullptr);
        ::setenv ("HOME", home.c_str(), 1);

        const char* bundle = std::getenv ("YELT_LV2_BUNDLE");
        ASSERT_NE (bundle, nullptr);

        world = lilv_world_new();
        auto bundlePath = std::string (bundle);
        if (bundlePath.back() != '/')
            bundlePath += '/';

        // Only this bundle: an installed copy in ~/.lv2 must not stand in for the one under test.
        auto* bundleNode = lilv_new_file_uri (world, nullptr, bundlePath.c_str());
        lilv_world_load_bundle (world, bundleNode);
        lilv_node_free (bundleNode);

        auto* uriNode = lilv_new_uri (world, pluginUri.c_str());
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
        lilv_node_free (uriNode);
        ASSERT_NE (plugin, nullptr) << "no plug-in " << pluginUri << " in " << bundlePath;

        // Also reads the plug-in's own description (dsp.ttl) into the world.
        ASSERT_TRUE (lilv_plugin_verify (plugin));
    }

    void TearDown() override
    {
        if (world != nullptr)
            lilv_world_free (world);

        std::error_code ignored;
        std::filesystem::remove_all (home, ignored);
    }

    LilvNode* uri (const char* text) { return lilv_new_uri (world, text); }

    // The values of one subject's property in the description, as strings.
    std::vector<std::string> objectsOf (const LilvNode* subject, const char* property)
    {
        auto* predicate = uri (property);
        auto* nodes = lilv_world_find_nodes (world, subject, predicate, nullptr);
        std::vector<std::string> result;

        LILV_FOREACH (nodes, i, nodes)
            result.emplace_back (lilv_node_as_string (lilv_nodes_get (nodes, i)));

        lilv_nodes_free (nodes);
        lilv_node_free (predicate);
        return result;
    }

    double numberOf (const char* subject, const char* property)
    {
        auto* s = uri (subject);
        auto* p = uri (property);
        auto* node = lilv_world_get (world, s, p, nullptr);
        const auto value = node != nullptr ? (double) lilv_node_as_float (node) : NAN;
        lilv_node_free (node);
        lilv_node_free (p);
        lilv_node_free (s);
        return value;
    }

    struct Parameter
    {
        std::string uri;
        std::string range;
        double minimum = 0.0, maximum = 0.0;
    };

    std::vector<Parameter> writableParameters()
    {
        std::vector<Parameter> result;

        for (const auto& parameterUri : objectsOf (lilv_plugin_get_uri (plugin), LV2_PATCH__writable))
        {
            auto* subject = uri (parameterUri.c_str());
            const auto ranges = objectsOf (subject, "http://www.w3.org/2000/01/rdf-schema#range");
            lilv_node_free (subject);

            result.push_back ({ parameterUri,
                                ranges.size() == 1 ? ranges.front() : std::string ("<" + std::to_string (ranges.size()) + " ranges>"),
                                numberOf (parameterUri.c_str(), LV2_CORE__minimum),
                                numberOf (parameterUri.c_str(), LV2_CORE__maximum) });
        }

        return result;
    }

    // One running plug-in instance with every port connected to a buffer of its own.
    class Instance
    {
    public:
        Instance (const LilvPlugin* pluginIn, LilvWorld* world, UridTable& uridsIn, uint32_t maxBlockLength = blockSize)
            : urids (uridsIn), maxBlock ((int32_t) maxBlockLength)
        {
            options[0] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids.map (LV2_ATOM__Int), &maxBlock };
            options[1] = { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), urids.map (LV2_ATOM__Int), &minBlock };
            options[2] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

            instance = lilv_plugin_instantiate (pluginIn, 48000.0, features);

            if (instance == nullptr)
                return;

            auto* audioClass  = lilv_new_uri (world, LV2_CORE__AudioPort);
            auto* inputClass  = lilv_new_uri (world, LV2_CORE__InputPort);
            auto* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
            auto* atomClass   = lilv_new_uri (world, LV2_ATOM__AtomPort);

            const auto numPorts = lilv_plugin_get_num_ports (pluginIn);
            audio.resize (numPorts);
            controls.resize (numPorts, 0.0f);

            for (uint32_t index = 0; index < numPorts; ++index)
            {
                const auto* port = lilv_plugin_get_port_by_index (pluginIn, index);
                const bool isInput = lilv_port_is_a (pluginIn, port, inputClass);

                if (lilv_port_is_a (pluginIn, port, audioClass))
                {
                    audio[index].assign ((size_t) maxBlock, 0.0f);
                    lilv_instance_connect_port (instance, index, audio[index].data());
                    (isInput ? audioInputs : audioOutputs).push_back (index);
                }
                else if (lilv_port_is_a (pluginIn, port, atomClass))
                {
                    auto& buffer = isInput ? atomIn : atomOut;
                    buffer.assign (atomBufferBytes / sizeof (uint64_t), 0);
                    lilv_instance_connect_port (instance, index, buffer.data());
                }
                else if (lilv_port_is_a (pluginIn, port, controlClass))
                {
                    LilvNode* defaultValue = nullptr;
                    lilv_port_get_range (pluginIn, port, &defaultValue, nullptr, nullptr);
                    controls[index] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : 0.0f;
                    lilv_node_free (defaultValue);
                    lilv_instance_connect_port (instance, index, &controls[index]);
                }
            }

            lilv_node_free (atomClass);
            lilv_node_free (controlClass);
            lilv_node_free (inputClass);
            lilv_node_free (audioClass);

            lv2_atom_forge_init (&forge, &urids.mapFeature);
            lilv_instance_activate (instance);
        }

        ~Instance()
        {
            if (instance != nullptr)
            {
                lilv_instance_deactivate (instance);
                lilv_instance_free (instance);
            }
        }

        bool isValid() const
        {
            return instance != nullptr && ! atomIn.empty() && ! atomOut.empty() && ! audioInputs.empty() && ! audioOutputs.empty();
        }

        // What a host does when a plug-in is switched off and on again (Ardour's Deactivate and
        // Activate in the mixer).
        void restart()
        {
            lilv_instance_deactivate (instance);
            lilv_instance_activate (instance);
        }

        // Runs one block of numFrames with every audio input at inputLevel and, when given, the
        // transport's new position at the block's start and parameter values sent as patch:Set
        // messages; returns the first audio output.
        std::vector<float> play (uint32_t numFrames, float inputLevel, const std::optional<TransportPosition>& position,
                                 const std::vector<std::pair<std::string, Value>>& toSend = {})
        {
            for (const auto index : audioInputs)
                std::fill (audio[index].begin(), audio[index].begin() + numFrames, inputLevel);

            runBlock (numFrames, [&]
            {
                writePatchSets (toSend);

                if (! position.has_value())
                    return;

                // The keys and atom types jalv writes.
                lv2_atom_forge_frame_time (&forge, 0);
                LV2_Atom_Forge_Frame objectFrame;
                lv2_atom_forge_object (&forge, &objectFrame, 0, urids.map (LV2_TIME__Position));
                lv2_atom_forge_key (&forge, urids.map (LV2_TIME__frame));
                lv2_atom_forge_long (&forge, position->frame);
                lv2_atom_forge_key (&forge, urids.map (LV2_TIME__speed));
                lv2_atom_forge_float (&forge, position->speed);
                lv2_atom_forge_key (&forge, urids.map (LV2_TIME__bar));
                lv2_atom_forge_long (&forge, 0);
                lv2_atom_forge_key (&forge, urids.map (LV2_TIME__barBeat));
                lv2_atom_forge_float (&forge, 0.0f);
                lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beatUnit));
                lv2_atom_forge_int (&forge, 4);
                lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beatsPerBar));
                lv2_atom_forge_float (&forge, 4.0f);
                lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beatsPerMinute));
                lv2_atom_forge_float (&forge, position->beatsPerMinute);
                lv2_atom_forge_pop (&forge, &objectFrame);
            });

            const auto& output = audio[audioOutputs.front()];
            return { output.begin(), output.begin() + numFrames };
        }

        // Runs one block with the given parameter values sent as patch:Set messages, and returns the
        // patch:Set messages the plug-in sent back, by property.
        std::map<std::string, Value> run (const std::vector<std::pair<std::string, Value>>& toSend)
        {
            auto* out = runBlock (blockSize, [&] { writePatchSets (toSend); });
            std::map<std::string, Value> sent;

            if (out->atom.type != urids.map (LV2_ATOM__Sequence))
                return sent;

            LV2_ATOM_SEQUENCE_FOREACH (out, event)
            {
                if (event->body.type != urids.map (LV2_ATOM__Object))
                    continue;

                const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

                if (object->body.otype != urids.map (LV2_PATCH__Set))
                    continue;

                const LV2_Atom* property = nullptr;
                const LV2_Atom* value = nullptr;
                lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property,
                                             urids.map (LV2_PATCH__value), &value, 0);

                if (property == nullptr || value == nullptr || property->type != urids.map (LV2_ATOM__URID))
                    continue;

                const auto* name = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
                sent[name != nullptr ? name : "?"] = readNumber (*value);
            }

            return sent;
        }

    private:
        // Fills the input sequence through writeEvents, runs numFrames and returns the output sequence.
        template <typename WriteEvents>
        LV2_Atom_Sequence* runBlock (uint32_t numFrames, WriteEvents&& writeEvents)
        {
            lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (atomIn.data()), atomBufferBytes);
            LV2_Atom_Forge_Frame sequenceFrame;
            lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
            writeEvents();
            lv2_atom_forge_pop (&forge, &sequenceFrame);

            // The host tells the plug-in how much room its output sequence has.
            auto* out = reinterpret_cast<LV2_Atom_Sequence*> (atomOut.data());
            out->atom.type = urids.map (LV2_ATOM__Chunk);
            out->atom.size = atomBufferBytes - sizeof (LV2_Atom);

            lilv_instance_run (instance, numFrames);
            return out;
        }

        void writePatchSets (const std::vector<std::pair<std::string, Value>>& toSend)
        {
            for (const auto& [property, value] : toSend)
            {
                lv2_atom_forge_frame_time (&forge, 0);
                LV2_Atom_Forge_Frame objectFrame;
                lv2_atom_forge_object (&forge, &objectFrame, 0, urids.map (LV2_PATCH__Set));
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
                lv2_atom_forge_urid (&forge, urids.map (property.c_str()));
                lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
                writeNumber (value);
                lv2_atom_forge_pop (&forge, &objectFrame);
            }
        }

    public:
        StoredState save()
        {
            StoredState state;
            const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));

            if (iface == nullptr)
                return state;

            iface->save (lilv_instance_get_handle (instance),
                         [] (LV2_State_Handle handle, uint32_t key, const void* data, size_t size, uint32_t type, uint32_t flags)
                         {
                             auto& entry = static_cast<StoredState*> (handle)->entries[key];
                             entry.type = type;
                             entry.flags = flags;
                             entry.bytes.assign (static_cast<const char*> (data), static_cast<const char*> (data) + size);
                             return LV2_STATE_SUCCESS;
                         },
                         &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
            return state;
        }

        LV2_State_Status restore (StoredState& state)
        {
            const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));

            if (iface == nullptr)
                return LV2_STATE_ERR_NO_FEATURE;

            return iface->restore (lilv_instance_get_handle (instance),
                                   [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
                                   {
                                       auto& entries = static_cast<StoredState*> (handle)->entries;
                                       const auto it = entries.find (key);

                                       if (it == entries.end())
                                           return nullptr;

                                       *size = it->second.bytes.size();
                                       *type = it->second.type;
                                       *flags = it->second.flags;
                                       return it->second.bytes.data();
                                   },
                                   &state, 0, features);
        }

    private:
        void writeNumber (const Value& value)
        {
            if (value.type == urids.map (LV2_ATOM__Bool))        lv2_atom_forge_bool (&forge, value.number != 0.0);
            else if (value.type == urids.map (LV2_ATOM__Int))    lv2_atom_forge_int (&forge, (int32_t) value.number);
            else if (value.type == urids.map (LV2_ATOM__Long))   lv2_atom_forge_long (&forge, (int64_t) value.number);
            else if (value.type == urids.map (LV2_ATOM__Double)) lv2_atom_forge_double (&forge, value.number);
            else                                                 lv2_atom_forge_float (&forge, (float) value.number);
        }

        Value readNumber (const LV2_Atom& atom)
        {
            const auto* body = LV2_ATOM_BODY_CONST (&atom);
            Value value { atom.type, NAN };

            if (atom.type == urids.map (LV2_ATOM__Bool) && atom.size == sizeof (int32_t))        value.number = *static_cast<const int32_t*> (body) != 0 ? 1.0 : 0.0;
            else if (atom.type == urids.map (LV2_ATOM__Int) && atom.size == sizeof (int32_t))    value.number = *static_cast<const int32_t*> (body);
            else if (atom.type == urids.map (LV2_ATOM__Long) && atom.size == sizeof (int64_t))   value.number = (double) *static_cast<const int64_t*> (body);
            else if (atom.type == urids.map (LV2_ATOM__Float) && atom.size == sizeof (float))    value.number = *static_cast<const float*> (body);
            else if (atom.type == urids.map (LV2_ATOM__Double) && atom.size == sizeof (double))  value.number = *static_cast<const double*> (body);

            return value;
        }

        UridTable& urids;
        int32_t maxBlock, minBlock = 0;
        LV2_Options_Option options[3] {};

        LV2_Feature mapFeature { LV2_URID__map, &urids.mapFeature };
        LV2_Feature unmapFeature { LV2_URID__unmap, &urids.unmapFeature };
        LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
        LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[5] { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

        LilvInstance* instance = nullptr;
        LV2_Atom_Forge forge {};
        std::vector<std::vector<float>> audio;
        std::vector<uint32_t> audioInputs, audioOutputs; // port indices into audio
        std::vector<float> controls;
        std::vector<uint64_t> atomIn, atomOut; // 64-bit words keep the sequences aligned
    };

    std::string home;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    UridTable urids;
};
} // namespace

// lv2info and hosts show the author's e-mail and website: an empty link would name the description
// file itself, so an author without them has no such link at all.
TEST_F (Lv2WireTest, AuthorLinksNeverNameTheDescriptionFile)
{
    auto* name = lilv_plugin_get_author_name (plugin);
    ASSERT_NE (name, nullptr);
    EXPECT_STREQ (lilv_node_as_string (name), "Yelt");
    lilv_node_free (name);

    for (auto* link : { lilv_plugin_get_author_email (plugin), lilv_plugin_get_author_homepage (plugin) })
    {
        if (link == nullptr)
            continue;

        const std::string text = lilv_node_as_string (link);
        lilv_node_free (link);
        EXPECT_NE (text.rfind ("file:", 0), 0u) << text;
    }
}

// Saved projects address the parameters by these URIs; Mute is a switch, not a 0..1 slider.
TEST_F (Lv2WireTest, ParametersKeepTheirUrisAndMuteIsASwitch)
{
    std::map<std::string, std::string> rangeByUri;
    for (const auto& parameter : writableParameters())
        rangeByUri[parameter.uri] = parameter.range;

    const auto base = pluginUri + ":";
    ASSERT_EQ (rangeByUri.size(), 3u);
    ASSERT_EQ (rangeByUri.count (base + "timing"), 1u);
    ASSERT_EQ (rangeByUri.count (base + "transpose"), 1u);
    ASSERT_EQ (rangeByUri.count (base + "mute"), 1u);
    EXPECT_EQ (rangeByUri[base + "mute"], LV2_ATOM__Bool);
}

// A host sends each parameter's value with the type the description declares, saves the state and
// restores it into a fresh instance, which then reports every restored value with that same type.
TEST_F (Lv2WireTest, ParameterValuesTravelAsTheDeclaredTypesThroughSaveAndRestore)
{
    const auto parameters = writableParameters();
    ASSERT_FALSE (parameters.empty());

    std::vector<std::pair<std::string, Value>> toSend;

    for (const auto& parameter : parameters)
    {
        ASSERT_LT (parameter.minimum, parameter.maximum) << parameter.uri;
        // A whole number three quarters up the range: never the default, exact in every type.
        const auto number = std::round (parameter.minimum + 0.75 * (parameter.maximum - parameter.minimum));
        toSend.push_back ({ parameter.uri, { urids.map (parameter.range.c_str()), number } });
    }

    StoredState state;
    {
        Instance first (plugin, world, urids);
        ASSERT_TRUE (first.isValid());
        first.run (toSend);
        first.run ({});
        state = first.save();
    }
    ASSERT_FALSE (state.entries.empty());

    Instance second (plugin, world, urids);
    ASSERT_TRUE (second.isValid());
    second.run ({});
    ASSERT_EQ (second.restore (state), LV2_STATE_SUCCESS);
    const auto reported = second.run ({});

    for (const auto& [property, expected] : toSend)
    {
        SCOPED_TRACE (property);
        const auto it = reported.find (property);
        ASSERT_NE (it, reported.end()) << "no value reported after restore";
        EXPECT_STREQ (urids.unmap (it->second.type), urids.unmap (expected.type));
        EXPECT_NEAR (it->second.number, expected.number, 1.0e-4);
    }
}

// LV2 hosts report the transport's position only when it changes (start, stop, relocation, tempo);
// between reports the plug-in moves the last one on by itself. The plug-in plays a converted take
// reloaded with the project in step with the host's timeline, so each block's output shows the
// position the plug-in holds for it: the take's samples from that position while the transport
// plays, the input itself while it is stopped or before any position was reported.
TEST_F (Lv2WireTest, TransportPositionHoldsAndMovesOnBetweenTheHostsReports)
{
    constexpr uint32_t sampleRate = 48000;
    constexpr uint32_t maxBlockLength = 1024;
    constexpr int64_t takeStart = 96000; // on the host's timeline
    constexpr int64_t takeLength = 48000;
    constexpr float input = -0.25f;

    // Neighbouring samples differ, so a block played from a wrong position shows.
    const auto takeSample = [] (int64_t index) { return (int16_t) (1 + index % 16000); };
    std::vector<int16_t> take ((size_t) takeLength);
    for (int64_t i = 0; i < takeLength; ++i)
        take[(size_t) i] = takeSample (i);

    const auto takePath = home + "/converted.wav";
    writeWav (takePath, take, sampleRate);

    auto project = projectWithState (urids, "<savedParams processedRecordingFilePath=\"" + takePath + "\">"
                                            "<startPos bpm=\"120\" timeInSamples=\"" + std::to_string (takeStart) + "\" timeInSeconds=\"2\"/>"
                                            "</savedParams>");

    struct Row
    {
        uint32_t blockSize;
        float speed;
    };

    for (const auto row : { Row { 256, 1.0f }, Row { 64, 1.0f }, Row { 1000, 1.0f }, Row { 1024, 1.0f }, Row { 512, 0.5f } })
    {
        SCOPED_TRACE ("blocks of " + std::to_string (row.blockSize) + " at speed " + std::to_string (row.speed));

        Instance instance (plugin, world, urids, maxBlockLength);
        ASSERT_TRUE (instance.isValid());
        ASSERT_EQ (instance.restore (project), LV2_STATE_SUCCESS);

        // The last position reported to the plug-in, moved on by each block as the host's transport moves.
        std::optional<TransportPosition> told;
        int blockNumber = 0;

        const auto runBlocks = [&] (const char* step, int numBlocks, std::optional<TransportPosition> report)
        {
            for (int b = 0; b < numBlocks; ++b, ++blockNumber)
            {
                if (report.has_value())
                    told = report;

                const auto output = instance.play (row.blockSize, input, std::exchange (report, std::nullopt));
                const bool playing = told.has_value() && told->speed != 0.0f;
                int mismatches = 0;
                std::string first;

                for (uint32_t i = 0; i < row.blockSize; ++i)
                {
                    const auto index = playing ? told->frame + (int64_t) i - takeStart : -1;
                    const auto expected = index >= 0 && index < takeLength ? (float) takeSample (index) / 32768.0f : input;

                    if (std::abs (output[i] - expected) > 1.0e-6f && mismatches++ == 0)
                        first = "sample " + std::to_string (i) + ": " + std::to_string (output[i]) + " instead of " + std::to_string (expected);
                }

                EXPECT_EQ (mismatches, 0) << step << ", block " << blockNumber << ", first at " << first;

                if (told.has_value())
                    told->frame += (int64_t) std::llround (row.blockSize * told->speed);
            }
        };

        runBlocks ("before any position", 2, std::nullopt);
        runBlocks ("transport started", 12, TransportPosition { takeStart - row.blockSize / 2, row.speed, 120.0f });
        runBlocks ("transport relocated", 6, TransportPosition { takeStart + 30000, row.speed, 90.0f });
        runBlocks ("transport stopped", 4, TransportPosition { told->frame, 0.0f, 90.0f });
        runBlocks ("transport started again", 3, TransportPosition { told->frame, row.speed, 90.0f });

        // After a restart the plug-in starts afresh, as LV2 asks: the host reports its position anew.
        instance.restart();
        told.reset();
        runBlocks ("restarted, no position since", 2, std::nullopt);
    }
}

// Mute is the host's parameter: a project saved with Mute on opens muted, and the host's own
// changes (patch:Set messages, which the wrapper applies on the audio thread) mute and unmute the
// reloaded converted take from the next block on. No window is ever opened.
TEST_F (Lv2WireTest, MuteFromTheProjectOrTheHostSilencesTheConvertedTake)
{
    constexpr uint32_t sampleRate = 48000;
    constexpr int64_t takeStart = 96000;
    constexpr int64_t takeLength = 48000;
    constexpr float input = -0.25f;
    constexpr float takeLevel = 0.5f;

    const auto takePath = home + "/converted.wav";
    writeWav (takePath, std::vector<int16_t> ((size_t) takeLength, (int16_t) (takeLevel * 32768.0f)), sampleRate);

    const auto muteUri = pluginUri + ":mute";
    const Value on { urids.map (LV2_ATOM__Bool), 1.0 };
    const Value off { urids.map (LV2_ATOM__Bool), 0.0 };

    for (const bool savedMuted : { true, false })
    {
        SCOPED_TRACE (savedMuted ? "saved with Mute on" : "saved with Mute off");

        auto project = projectWithState (urids, "<savedParams processedRecordingFilePath=\"" + takePath + "\">"
                                                "<PARAM id=\"mute\" value=\"" + std::string (savedMuted ? "1.0" : "0.0") + "\"/>"
                                                "<startPos bpm=\"120\" timeInSamples=\"" + std::to_string (takeStart) + "\" timeInSeconds=\"2\"/>"
                                                "</savedParams>");

        Instance instance (plugin, world, urids);
        ASSERT_TRUE (instance.isValid());
        ASSERT_EQ (instance.restore (project), LV2_STATE_SUCCESS);

        // The transport plays from inside the take on; it is reported once, as LV2 hosts report it.
        std::optional<TransportPosition> report = TransportPosition { takeStart + 4800, 1.0f, 120.0f };
        const auto block = [&] (const std::vector<std::pair<std::string, Value>>& toSend = {})
        {
            return instance.play (blockSize, input, std::exchange (report, std::nullopt), toSend);
        };
        const auto sounds = [] (const std::vector<float>& output) -> std::string
        {
            if (std::all_of (output.begin(), output.end(), [] (float s) { return std::abs (s - input) < 1.0e-6f; }))
                return "input";

            if (std::all_of (output.begin(), output.end(), [] (float s) { return std::abs (s - takeLevel) < 1.0e-6f; }))
                return "take";

            return "a mixture";
        };

        const std::string asSaved = savedMuted ? "input" : "take";
        const std::string turned = savedMuted ? "take" : "input";

        EXPECT_EQ (sounds (block()), asSaved) << "as the project opens";
        EXPECT_EQ (sounds (block()), asSaved);

        block ({ { muteUri, savedMuted ? off : on } });
        EXPECT_EQ (sounds (block()), turned) << "after the host turned Mute " << (savedMuted ? "off" : "on");
        EXPECT_EQ (sounds (block()), turned);

        block ({ { muteUri, savedMuted ? on : off } });
        EXPECT_EQ (sounds (block()), asSaved) << "after the host turned Mute back";
    }
}
