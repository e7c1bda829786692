// The plug-in window: sizes, the states it shows per configuration, its keys, the mute button and
// the drop-down menu, driven through the window's peer.

#include "EditorHarness.h"
#include "LocalService.h"

#include "service/ServiceEndpoints.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using namespace yelt::test;
using Wrapper = juce::AudioProcessor::WrapperType;

// Returns the stored "sizeID" only when the preferences parse to an object; a missing file or a
// top-level array such as "[1, 2]" gives a void var, which never equals juce::var (int).
juce::var storedSizeIdInFile()
{
    const auto preferences = AccountFiles::readPreferences();
    return preferences.getDynamicObject() != nullptr ? preferences.getProperty ("sizeID", {}) : juce::var();
}

//==============================================================================
TEST (EditorSize, OpensAtTheStoredSizeAndRepairsAnUnusableOne)
{
    // One case of the size table: the preferences text written before the editor is built and the
    // size id it must open at.
    struct Row
    {
        const char* preferencesText; // nullptr: no file
        // Indexes the widths and heights tables, so it must stay within 1..4.
        int expectedId;
        bool writtenBack; // the stored id gives no size: the first show stores the one applied
    };

    // The rows expect these results. No file, 0, 5 and a non-numeric string fall back to id 2, and
    // only the stored values that give no size are rewritten. The string "3" opens at 3, and 2.9
    // opens at 2 without a rewrite. A non-object file opens at 2 and is left as it was.
    const Row rows[] = {
        { nullptr, 2, false },
        { R"({ "sizeID": 0 })", 2, true },
        { R"({ "sizeID": 5 })", 2, true },
        { R"({ "sizeID": "abc" })", 2, true },
        { R"({ "sizeID": "3" })", 3, false },
        { R"({ "sizeID": 2.9 })", 2, false },
        { R"({ "sizeID": 4, "other": true })", 4, false },
        { "[1, 2]", 2, false },
    };

    // Indexed by size id, with slot 0 unused so an id reads its own entry. Each id scales 975×825:
    // id 1 is 85% (975 × 0.85 = 828.75, so 829; 825 × 0.85 = 701.25, so 701), id 3 is 120% and id
    // 4 is 140%, matching the menu captions tested further down.
    const int widths[] = { 0, 829, 975, 1170, 1365 };
    const int heights[] = { 0, 701, 825, 990, 1155 };
    // Recomputed on each call rather than held, so it always names the file the account code
    // currently resolves.
    const auto preferencesFile = [] { return AccountFiles::appDataFile (AccountFiles::preferencesFileName); };
    // A marker text stands in for an absent file, so "stays as it was" can be checked the same way
    // whether or not a file exists.
    const auto storedText = [&] { return preferencesFile().existsAsFile() ? preferencesFile().loadFileAsString() : "(no file)"; };

    for (const auto& row : rows)
    {
        // Labels every failure in this pass with the row's preferences text.
        SCOPED_TRACE (row.preferencesText != nullptr ? row.preferencesText : "(no file)");
        EditorHarness harness;

        if (row.preferencesText != nullptr)
        {
            // The app data folder may not exist yet, and writing the file needs it.
            AccountFiles::appDataFolder().createDirectory();
            preferencesFile().replaceWithText (row.preferencesText);
        }

        // Taken before the editor exists, so any write made by construction or first show shows up
        // as a difference.
        const auto before = storedText();

        // Constructed: sized from the file, which stays as it was.
        std::unique_ptr<AudioPluginAudioProcessorEditor> editor (dynamic_cast<AudioPluginAudioProcessorEditor*> (harness.processor().createEditor()));
        // Ends the row's checks if the cast fails, before the editor is dereferenced.
        ASSERT_NE (editor, nullptr);
        // For the row "3", the editor must be widths[3] × heights[3], that is 1170 × 990.
        EXPECT_EQ (editor->getWidth(), widths[row.expectedId]);
        EXPECT_EQ (editor->getHeight(), heights[row.expectedId]);
        EXPECT_EQ (editor->sizeID, row.expectedId);
        EXPECT_EQ (storedText(), before);

        // Shown: an id that gives no size is replaced by the one applied; anything else stays.
        {
            // Puts the editor on the desktop at its current size so that its first-show handling
            // runs; the scope takes it off again before the editor is destroyed.
            ScopedOnDesktop shown (*editor, editor->getBounds().withPosition (20, 20));
            // The first-show work happens on the message loop, so messages are pumped until the
            // editor reports it has started.
            ASSERT_TRUE (runMessagesUntil ([&] { return editor->hasStartedOnFirstShow(); }));

            // The written-back rows compare the parsed id rather than the text, because the stored
            // file's exact wording is not what is being tested.
            if (row.writtenBack)
                EXPECT_EQ (storedSizeIdInFile(), juce::var (row.expectedId));
            else
                EXPECT_EQ (storedText(), before);
        }

        // The first editor is destroyed before the harness opens a second one, which must pick up
        // the size from the file.
        editor.reset();

        // What the window applied is what the next one opens with.
        EXPECT_EQ (harness.open().sizeID, row.expectedId);
    }
}

// Under AUv3, the stored id 4 is ignored and the editor opens at id 2's 975 × 825. A later
// setSizeById neither resizes the window nor writes the preferences file.
TEST (EditorSize, AnAUv3AlwaysOpensAtTheDefaultSizeAndStoresNothing)
{
    EditorHarness harness ({ Wrapper::wrapperType_AudioUnitv3 });
    AccountFiles::savePreference ("sizeID", 4);
    // Captured after storing id 4, so the comparison at the end proves that neither opening nor
    // resizing wrote anything.
    const auto before = AccountFiles::appDataFile (AccountFiles::preferencesFileName).loadFileAsString();

    auto& editor = harness.open();
    EXPECT_EQ (editor.getBounds().getWidth(), 975);
    EXPECT_EQ (editor.getBounds().getHeight(), 825);

    // Id 3 would be 1170 wide elsewhere; here the width must stay 975.
    editor.setSizeById (3);
    EXPECT_EQ (editor.getWidth(), 975);
    EXPECT_EQ (AccountFiles::appDataFile (AccountFiles::preferencesFileName).loadFileAsString(), before);
}

// Without an ARA binding the window is fixed-ratio, and host resizes are constrained to 975:825.
// With a VST3 bound to ARA any shape inside the limits is accepted.
TEST (EditorSize, OnlyTheHostOfAnARABindingMayResizeTheWindow)
{
    {
        EditorHarness harness;
        auto& editor = harness.open();
        EXPECT_FALSE (editor.isResizable());

        // A size off the aspect ratio is pulled back onto it, inside the limits.
        editor.setSize (1300, 700);
        // Requested 1300 × 700 has ratio about 1.86; the constrainer must bring it back to about
        // 1.18 with the width between the 829 and 1365 extremes.
        EXPECT_NEAR ((double) editor.getWidth() / editor.getHeight(), 975.0 / 825.0, 0.01);
        EXPECT_GE (editor.getWidth(), 829);
        EXPECT_LE (editor.getWidth(), 1365);
    }
    {
        // Flags are wrapper, stored session, ARA binding, the same order the state rows use.
        EditorHarness harness ({ Wrapper::wrapperType_VST3, true, true });
        auto& editor = harness.open();
        EXPECT_TRUE (editor.isResizable());

        // At the smallest height the fixed panels take 100 + 160, leaving the visualizer 310 − 260
        // = 50 pixels starting at y 100.
        editor.setSize (829, 310);
        // Checked first because the panel heights below only mean something at this height.
        ASSERT_EQ (editor.getBounds().getHeight(), 310);
        EXPECT_EQ (editor.topPanel.getHeight(), 100);
        EXPECT_EQ (editor.bottomPanel.getHeight(), 160);
        EXPECT_EQ (editor.visualizer.getBounds(), juce::Rectangle<int> (0, 100, 829, 50));

        editor.setSize (1000, 400); // any shape within the limits
        EXPECT_EQ (editor.getWidth(), 1000);
        EXPECT_EQ (editor.getHeight(), 400);

        // Both axes are clamped independently: 3000 wide becomes the 1365 maximum and 100 high
        // becomes the 310 minimum.
        editor.setSize (3000, 100);
        EXPECT_EQ (editor.getWidth(), 1365);
        EXPECT_EQ (editor.getHeight(), 310);
    }
}

//==============================================================================
TEST (EditorStates, EachConfigurationShowsItsOwnRecordControlMuteAndMenu)
{
    // One configuration and what its window must show: the record caption, whether the top bar
    // holds the mute button and whether the menu offers resizing.
    struct Row
    {
        Wrapper wrapper;
        bool boundToARA;
        const char* caption;
        bool hasMuteButton;
        bool offersScaleWindow;
    };

    // VST3 and LV2 record with a mute button, Standalone shows "Open" without one, and an
    // ARA-bound VST3 shows "Capture" with neither mute nor window scaling.
    const Row rows[] = {
        { Wrapper::wrapperType_VST3, false, "Record", true, true },
        { Wrapper::wrapperType_LV2, false, "Record", true, true },
        { Wrapper::wrapperType_Standalone, false, "Open", false, true },
        { Wrapper::wrapperType_VST3, true, "Capture", false, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (juce::AudioProcessor::getWrapperTypeDescription (row.wrapper)) + (row.boundToARA ? " ARA" : ""));
        // A stored session is requested for each row, so all of them must reach the logged-in
        // window.
        EditorHarness harness ({ row.wrapper, true, row.boundToARA });
        auto& editor = harness.open();

        ASSERT_TRUE (editor.loggedIn);
        EXPECT_EQ (editor.loginComponent, nullptr);
        EXPECT_EQ (editor.recordButton().getText(), row.caption);
        // The button exists in every configuration; only its parent tells whether the top bar
        // shows it.
        EXPECT_EQ (editor.topPanel.muteButton.getParentComponent() == &editor.topPanel, row.hasMuteButton);
        EXPECT_EQ (editor.processButton().getText(), "Process");
        EXPECT_FALSE (editor.processButton().isEnabled()); // no take, no voice

        // The restored session checks the connection: here, where nothing answers, a retry.
        ASSERT_TRUE (settleRequests());
        EXPECT_EQ (editor.libraryButton().getText(), "Retry Connection");

        // The menu is built without being shown, and only its top-level captions are collected.
        const auto menu = editor.topPanel.buildDropdownMenu();
        juce::StringArray entries;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            entries.add (it.getItem().text);

        EXPECT_EQ (entries.contains ("Scale Window"), row.offersScaleWindow);
        // Log Out is checked as the final entry in every configuration, whatever precedes it.
        EXPECT_EQ (entries[entries.size() - 1], "Log Out");

        // Arming and disarming come back to the configuration's own caption.
        editor.setArmedUi();
        EXPECT_EQ (editor.recordButton().getText(), "Armed");
        EXPECT_TRUE (harness.processor().recordArmed.load());
        editor.setNotArmedUi();
        EXPECT_EQ (editor.recordButton().getText(), row.caption);
        EXPECT_FALSE (harness.processor().recordArmed.load());
        EXPECT_FALSE (editor.recordButton().hasArmedLook());
    }
}

// With no stored session the login component fills the editor's whole local bounds, and the main
// panels are hidden rather than merely covered.
TEST (EditorStates, WithoutASessionTheLoginFormCoversTheWindow)
{
    EditorHarness harness ({ Wrapper::wrapperType_VST3, false });
    auto& editor = harness.open();

    EXPECT_FALSE (editor.loggedIn);
    ASSERT_NE (editor.loginComponent, nullptr);
    EXPECT_TRUE (editor.loginComponent->isShowing());
    EXPECT_EQ (editor.loginComponent->getBounds(), editor.getLocalBounds());
    EXPECT_FALSE (editor.topPanel.isShowing());
    EXPECT_FALSE (editor.visualizer.isShowing());
}

TEST (EditorStates, ASessionWithoutTokenOrUserIsNoSession)
{
    // Each pair leaves one half empty: a user without a token, then a token without a user.
    for (const auto& [user, token] : { std::pair<const char*, const char*> { "demo", "" }, { "", "token" } })
    {
        EditorHarness harness ({ Wrapper::wrapperType_VST3, false });
        // Written after the harness exists and before the editor opens, which is when the session
        // is read.
        AccountFiles::writeSessionFile (user, token);

        auto& editor = harness.open();
        EXPECT_FALSE (editor.loggedIn);
        EXPECT_NE (editor.loginComponent, nullptr);
        EXPECT_EQ (harness.processor().accessToken, token); // kept even when refused
    }
}

// The processor's flags are set while no editor exists, so the editor must derive its look from
// the processor when it is built rather than from its own clicks.
TEST (EditorStates, OpeningOverAnArmedOrRecordingProcessorShowsItsState)
{
    EditorHarness harness;
    auto& p = harness.processor();

    p.armToggleOn = true;
    p.recordArmed = true;
    harness.open();
    EXPECT_EQ (harness.editor().recordButton().getText(), "Armed");
    EXPECT_TRUE (harness.editor().recordButton().hasArmedLook());

    harness.close();
    harness.playBlock (0);   // the armed processor starts the take
    harness.playBlock (512);
    // Confirms that the blocks played did start a take, so the second editor really opens over a
    // recording processor.
    ASSERT_TRUE (p.recordData.load());

    auto& editor = harness.open();
    EXPECT_EQ (editor.recordButton().getText(), "Recording");
    EXPECT_TRUE (editor.recordButton().hasRecordingLook());
    // While recording, the menu and Process stay disabled and the visualizer repaints
    // continuously.
    EXPECT_FALSE (editor.topPanel.menuButton->isEnabled());
    EXPECT_FALSE (editor.processButton().isEnabled());
    EXPECT_TRUE (editor.visualizer.isRepaintingContinuously());
}

//==============================================================================
TEST (EditorMute, ARealClickMutesAndUnmutesTheConvertedTake)
{
    // Only these two configurations show the mute button in the top bar, so only they can take a
    // real click.
    for (const auto wrapper : { Wrapper::wrapperType_VST3, Wrapper::wrapperType_LV2 })
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (wrapper));
        EditorHarness harness ({ wrapper });
        harness.processor().muteProcessed = true; // a converted take is the active one
        auto& editor = harness.open();
        auto& mute = editor.topPanel.muteButton;
        // The same "mute" parameter the host sees; its 0/1 value must match the button after each
        // click.
        auto* parameter = harness.processor().parameterState.getParameter ("mute");

        ASSERT_TRUE (mute.isShowing());
        // Clicks go through the window's peer, so hit-testing and the button's own mouse handling
        // are exercised.
        PeerMouse mouse (editor);

        mouse.click (centreOf (mute, editor));
        EXPECT_TRUE (harness.processor().processedPlaybackMuted.load());
        EXPECT_TRUE (mute.getToggleState());
        EXPECT_EQ (parameter->getValue(), 1.0f);

        mouse.click (centreOf (mute, editor));
        EXPECT_FALSE (harness.processor().processedPlaybackMuted.load());
        EXPECT_FALSE (mute.getToggleState());
        EXPECT_EQ (parameter->getValue(), 0.0f);
    }
}

TEST (EditorMute, TheHostsMuteParameterFollowsThroughTheButton)
{
    struct Row
    {
        Wrapper wrapper;
        bool boundToARA;
    };

    // processedPlaybackMuted is the parameter itself, bound to ARA too (where the processor plays
    // no converted take at all).
    const Row rows[] = {
        { Wrapper::wrapperType_VST3, false },
        { Wrapper::wrapperType_LV2, false },
        { Wrapper::wrapperType_Standalone, false },
        { Wrapper::wrapperType_VST3, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (juce::AudioProcessor::getWrapperTypeDescription (row.wrapper)) + (row.boundToARA ? " ARA" : ""));
        EditorHarness harness ({ row.wrapper, true, row.boundToARA });
        auto& editor = harness.open();
        auto* parameter = harness.processor().parameterState.getParameter ("mute");

        // Set on the message thread, so the button and processor flag are checked at once, without
        // pumping messages.
        parameter->setValueNotifyingHost (1.0f);
        EXPECT_TRUE (editor.topPanel.muteButton.getToggleState());
        EXPECT_TRUE (harness.processor().processedPlaybackMuted.load());

        parameter->setValueNotifyingHost (0.0f);
        EXPECT_FALSE (editor.topPanel.muteButton.getToggleState());
        EXPECT_FALSE (harness.processor().processedPlaybackMuted.load());
    }
}

namespace
{
/** What a host hears of one parameter, in order: "on" and "off" for its values, "begin" and "end"
    for its gestures. Read it only once the threads that change the parameter are done.
*/
class ParameterEar final : private juce::AudioProcessorParameter::Listener
{
public:
    // Registers on construction and unregisters on destruction, so the ear must not outlive the
    // parameter it listens to.
    explicit ParameterEar (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~ParameterEar() override { parameter.removeListener (this); }

    // Returns what was heard since the last call and clears it, so each check sees only the events
    // of the step before it.
    std::vector<std::string> take() { return std::exchange (heard, {}); }

private:
    // Values at or above 0.5 count as "on", matching the 0/1 values the tests set.
    void parameterValueChanged (int, float value) override       { heard.push_back (value >= 0.5f ? "on" : "off"); }
    void parameterGestureChanged (int, bool starting) override   { heard.push_back (starting ? "begin" : "end"); }

    juce::AudioProcessorParameter& parameter;
    // Appended from whichever thread notifies, with no lock; hence the rule to read it only after
    // those threads finish.
    std::vector<std::string> heard;
};

using Heard = std::vector<std::string>;
}

// The button's attachment sets the toggle with a click notification when the host changes "mute":
// the window must not take that for a click and set the parameter again.
TEST (EditorMute, AHostsChangeIsOneChangeOfTheParameterAndAClickIsOneGesture)
{
    for (const auto wrapper : { Wrapper::wrapperType_VST3, Wrapper::wrapperType_LV2 })
    {
        SCOPED_TRACE (juce::AudioProcessor::getWrapperTypeDescription (wrapper));
        EditorHarness harness ({ wrapper });
        harness.processor().muteProcessed = true; // a converted take is the active one
        auto& editor = harness.open();
        auto& mute = editor.topPanel.muteButton;
        auto& parameter = *harness.processor().parameterState.getParameter ("mute");
        ASSERT_TRUE (mute.isShowing());
        // Pending messages from opening are delivered before the ear listens, so they cannot
        // appear among the heard events.
        drainMessages();
        // The ear is created after the parameter settles, so nothing from opening the window is
        // heard.
        ParameterEar host (parameter);

        // From the host's own thread: the button follows on the message thread.
        std::thread hostThread ([&parameter] { parameter.setValueNotifyingHost (1.0f); });
        // Joined before draining, so the value change is complete and only the button's update is
        // left queued for the message thread.
        hostThread.join();
        drainMessages();
        EXPECT_TRUE (mute.getToggleState());
        EXPECT_TRUE (harness.processor().processedPlaybackMuted.load());
        // Exactly one "on": neither a gesture nor a second value change from the button's
        // notification.
        EXPECT_EQ (host.take(), (Heard { "on" }));

        // From the message thread, where the attachment moves the button at once.
        parameter.setValueNotifyingHost (0.0f);
        drainMessages();
        EXPECT_FALSE (mute.getToggleState());
        EXPECT_FALSE (harness.processor().processedPlaybackMuted.load());
        EXPECT_EQ (host.take(), (Heard { "off" }));

        PeerMouse mouse (editor);
        // A real click must report a gesture around the one value change: begin, on, end.
        mouse.click (centreOf (mute, editor));
        drainMessages();
        EXPECT_TRUE (mute.getToggleState());
        EXPECT_TRUE (harness.processor().processedPlaybackMuted.load());
        EXPECT_EQ (host.take(), (Heard { "begin", "on", "end" }));

        mouse.click (centreOf (mute, editor));
        drainMessages();
        EXPECT_FALSE (mute.getToggleState());
        EXPECT_FALSE (harness.processor().processedPlaybackMuted.load());
        EXPECT_EQ (host.take(), (Heard { "begin", "off", "end" }));
    }
}

// The ARA-bound window keeps a mute button outside the top bar; triggerClick reaches it without
// needing it shown.
TEST (EditorMute, BoundToARAAClickChangesNothing)
{
    // The button is not in the top bar then; a click that reaches it all the same changes nothing,
    // and the button keeps showing the parameter.
    EditorHarness harness ({ Wrapper::wrapperType_VST3, true, true });
    auto& editor = harness.open();
    auto& mute = editor.topPanel.muteButton;
    auto& parameter = *harness.processor().parameterState.getParameter ("mute");

    for (const bool muted : { false, true })
    {
        SCOPED_TRACE (muted ? "muted" : "not muted");
        // The parameter is set and drained before each pass's ear exists, so the ear records only
        // what the click causes.
        parameter.setValueNotifyingHost (muted ? 1.0f : 0.0f);
        drainMessages();
        ParameterEar host (parameter);

        mute.triggerClick();
        drainMessages();
        // An empty record means the click neither changed the value nor began a gesture.
        EXPECT_EQ (host.take(), Heard {});
        EXPECT_EQ (harness.processor().processedPlaybackMuted.load(), muted);
        EXPECT_EQ (mute.getToggleState(), muted);
    }
}

//==============================================================================
TEST (EditorMenu, ScaleWindowTicksTheCurrentSizeAndLogOutComesLast)
{
    EditorHarness harness;
    auto& editor = harness.open();
    // Size 3 is chosen so the tick must fall on the third entry, "120%", not on the default.
    editor.setSizeById (3);

    const auto menu = editor.topPanel.buildDropdownMenu();
    juce::PopupMenu::MenuItemIterator it (menu);

    ASSERT_TRUE (it.next());
    ASSERT_EQ (it.getItem().text, "Scale Window");
    ASSERT_NE (it.getItem().subMenu, nullptr);

    // Id, caption and tick of one submenu entry, gathered so all four can be compared in order.
    struct Entry { int id; juce::String caption; bool ticked; };
    std::vector<Entry> sizes;
    for (juce::PopupMenu::MenuItemIterator sub (*it.getItem().subMenu); sub.next();)
        sizes.push_back ({ sub.getItem().itemID, sub.getItem().text, sub.getItem().isTicked });

    ASSERT_EQ (sizes.size(), 4u);
    const char* captions[] = { "85%", "100%", "120%", "140%" };
    for (int i = 0; i < 4; ++i)
    {
        // Item ids equal the size ids, so a menu result can pass straight to the size handling, as
        // the results test does with 1 and 4.
        EXPECT_EQ (sizes[(size_t) i].id, i + 1);
        EXPECT_EQ (sizes[(size_t) i].caption, captions[i]);
        EXPECT_EQ (sizes[(size_t) i].ticked, i + 1 == 3);
    }

    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().text, "Log Out");
    EXPECT_EQ (it.getItem().itemID, TopPanel::logOutItemId);
    EXPECT_FALSE (it.getItem().isTicked);
    // Scale Window and Log Out are the only top-level items here.
    EXPECT_FALSE (it.next());
}

TEST (EditorMenu, ResultsResizeLogOutOrDoNothing)
{
    EditorHarness harness;
    auto& editor = harness.open();
    auto& panel = editor.topPanel;

    // Result 1 both resizes to id 1's width of 829 and stores id 1 in the preferences file.
    panel.dropdownMenuResult (1);
    EXPECT_EQ (editor.getBounds().getWidth(), 829);
    EXPECT_EQ (storedSizeIdInFile(), juce::var (1));

    panel.dropdownMenuResult (4);
    EXPECT_EQ (editor.getBounds().getWidth(), 1365);
    EXPECT_EQ (editor.getBounds().getHeight(), 1155);

    // 0 (a dismissed menu), 5, 99 and −1 match no item: the size stays 4 and the session stays
    // open.
    for (const int nothing : { 0, 5, 99, -1 })
    {
        panel.dropdownMenuResult (nothing);
        EXPECT_EQ (editor.sizeID, 4);
        EXPECT_TRUE (editor.loggedIn);
    }

    // The session file must exist first, so its absence afterwards shows that logging out removed
    // it.
    ASSERT_TRUE (AccountFiles::appDataFile (AccountFiles::sessionFileName).existsAsFile());
    // Logging out clears the user and token in the editor, deletes the session file and brings
    // back the login form.
    panel.dropdownMenuResult (TopPanel::logOutItemId);
    EXPECT_FALSE (editor.loggedIn);
    EXPECT_TRUE (editor.username.isEmpty());
    EXPECT_TRUE (editor.accessToken.isEmpty());
    EXPECT_FALSE (AccountFiles::appDataFile (AccountFiles::sessionFileName).exists());
    ASSERT_NE (editor.loginComponent, nullptr);
    EXPECT_TRUE (editor.loginComponent->isShowing());
}

TEST (EditorMenu, AClickOnTheMenuButtonShowsTheMenuAndADismissalChangesNothing)
{
    EditorHarness harness;
    auto& editor = harness.open();
    PeerMouse mouse (editor);

    mouse.click (centreOf (*editor.topPanel.menuButton, editor));
    // The menu opens asynchronously; each poll tries to dismiss every active menu and succeeds
    // once one exists, ending the wait with the menu dismissed.
    ASSERT_TRUE (runMessagesUntil ([] { return juce::PopupMenu::dismissAllActiveMenus(); }));
    // Delivers the dismissal's menu callback, whose result must change neither the default size 2
    // nor the session.
    drainMessages();

    EXPECT_EQ (editor.sizeID, 2);
    EXPECT_TRUE (editor.loggedIn);

    // A disabled menu button (while recording) shows nothing.
    editor.topPanel.menuButton->setEnabled (false);
    mouse.click (centreOf (*editor.topPanel.menuButton, editor));
    // Gives a disabled button time to open a menu it should not open; finding none to dismiss
    // proves nothing was shown.
    runMessagesFor (100);
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
}

//==============================================================================
TEST (EditorKeys, UnmodifiedHIsTheReloadCommandEveryOtherKeyGoesToThePage)
{
    EditorHarness harness;
    auto& editor = harness.open();
    // Key presses reach the editor only when it holds focus, so focus is asserted before any row
    // runs.
    editor.grabKeyboardFocus();
    ASSERT_TRUE (editor.hasKeyboardFocus (false));

    struct Row
    {
        juce::KeyPress key;
        // The value pressKey must return: true only when the editor consumes the key as its reload
        // command.
        bool handled;
    };

    // X11 reports letters in lower case; J has nothing to clear here and reaches the page (none yet).
    const Row rows[] = {
        { juce::KeyPress ('h'), true },
        { juce::KeyPress ('H'), true },
        { juce::KeyPress ('h', juce::ModifierKeys::ctrlModifier, 0), false },
        { juce::KeyPress ('h', juce::ModifierKeys::shiftModifier, 0), false },
        { juce::KeyPress ('h', juce::ModifierKeys::altModifier, 0), false },
        { juce::KeyPress ('j'), false },
        { juce::KeyPress ('J'), false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.key.getTextDescription());
        EXPECT_EQ (pressKey (editor, row.key), row.handled);
    }
}

TEST (EditorKeys, HReloadsThePageOfTheVoiceLibraryView)
{
   #if defined (__SANITIZE_ADDRESS__)
    // Skipped under AddressSanitizer, whose leak report would otherwise fail the run on the web
    // view's libraries.
    GTEST_SKIP() << "a real web view loads GTK and WebKit, whose own allocations LeakSanitizer reports";
   #endif

    // The site is the local service; the plug-in's own requests go where nothing answers, so that
    // only the view's loads reach the service and the window, logged in, loads no library page.
    LocalService service;
    // The plug-in's API base points at a closed port and the website at the local service, so the
    // service counts only the view's page loads.
    yelt::overrideServiceBaseUrlsForTesting ("http://127.0.0.1:" + juce::String (LocalService::findClosedPort()) + "/api",
                                             service.getWebsiteUrl());
    // The URL override is undone when the test ends, however it ends, so later tests use the
    // normal endpoints.
    const juce::ErasedScopeGuard restoreUrls ([] { yelt::overrideServiceBaseUrlsForTesting ({}, {}); });

    // The number of GET requests for "/api" the service has received, used as the page-load
    // counter.
    const auto pageLoads = [&service] { return service.countRequests ("GET", "/api"); };

    EditorHarness harness;
    auto& editor = harness.open();
    ASSERT_TRUE (settleRequests());
    ASSERT_TRUE (editor.loggedIn);
    // The visualizer is hidden and the voice browser shown in its place, so the web view exists
    // and can load pages.
    editor.visualizer.setVisible (false);
    editor.webVoiceBrowser.setVisible (true);
    ASSERT_TRUE (editor.webVoiceBrowser.hasView());

    // The view is pointed at the service itself, and the wait allows up to 20 seconds for that
    // first request to arrive.
    editor.webVoiceBrowser.goToURL (service.getApiUrl());
    ASSERT_TRUE (runMessagesUntil ([&] { return pageLoads() >= 1; }, 20000));

    // A reload before the page has come in would reload the page before it: wait until the view
    // itself reports the address as its complete document.
    const auto pageIsComplete = [&]
    {
        // Shared so that the callback, which may run after this poll has returned, still writes to
        // live storage.
        auto state = std::make_shared<juce::String>();
        editor.webVoiceBrowser.evaluateJavascript ("location.href + ' ' + document.readyState",
                                                   [state] (juce::WebBrowserComponent::EvaluationResult r)
                                                   {
                                                       if (auto* value = r.getResult())
                                                           *state = value->toString();
                                                   });
        // Waits up to 2 seconds for the script's answer; an empty state counts as not complete.
        runMessagesUntil ([state] { return state->isNotEmpty(); }, 2000);
        // Complete only when the view's own address is the service page and its document state is
        // "complete".
        return state->startsWith (service.getApiUrl()) && state->endsWith (" complete");
    };
    ASSERT_TRUE (runMessagesUntil (pageIsComplete, 20000));
    // The request count once the first page has fully loaded; each key press below is judged
    // against it.
    const auto loaded = pageLoads();

    editor.grabKeyboardFocus();
    // Ctrl+h is pressed first, and 300 ms later the count must be unchanged, since a modified h is
    // not the reload command.
    pressKey (editor, juce::KeyPress ('h', juce::ModifierKeys::ctrlModifier, 0));
    runMessagesFor (300);
    EXPECT_EQ (pageLoads(), loaded); // Ctrl+h is not the reload command

    // Plain h must send a new request to the service within 20 seconds.
    pressKey (editor, juce::KeyPress ('h'));
    EXPECT_TRUE (runMessagesUntil ([&] { return pageLoads() > loaded; }, 20000));
}

} // namespace
