#pragma once

#include "editor/account/AccountInfoSequence.h"
#include "editor/web/LazyWebView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

class AudioPluginAudioProcessorEditor;

namespace yelt
{

/** How the window moves between its two login states: the saved session restored when it opens,
    the login form with its sign-up and password-reset pages, a login accepted, the logged-in
    controls built, the account's credits polled, and Log Out or a refused session.

    The window's members of the same names forward here. Message thread only; every request
    callback and connectivity callback made here holds a SafePointer to the window (and the
    account requests a weak reference to its processor) and does nothing once either is gone.
*/
class AccountFlow
{
public:
    explicit AccountFlow (AudioPluginAudioProcessorEditor& window) : editor (window) {}

    void loadLoggedOutUi();
    void showLoginUi();
    void onLoginSuccess (const juce::String& username, const juce::String& accessToken);
    void loadLoggedInUi();
    void showVisualizer();
    void logout();
    void doUpdateAccountInfo (bool clearStatus);
    void timerCallback();

    /** The logged-in session (AccountInfoSequence::session): what a step begun in one session
        compares before it acts for the account.
    */
    juce::uint64 currentSession() const noexcept { return infoRequests.session(); }

    /** Where the sign-up and password-reset views load their pages. */
    juce::String signUpAddress() const;
    static juce::String resetPasswordAddress();

    /** The account poll's period: 30 seconds. */
    static constexpr int defaultPollPeriodMs = 30000;

    /** The period of the polls started from now on (any thread); tests shorten it for a scope. */
    static int pollPeriodMs() noexcept { return pollPeriod.load(); }

    class ScopedPollPeriod
    {
    public:
        explicit ScopedPollPeriod (int periodMs) : previous (pollPeriod.exchange (periodMs)) {}
        ~ScopedPollPeriod() { pollPeriod = previous; }

    private:
        int previous;
        JUCE_DECLARE_NON_COPYABLE (ScopedPollPeriod)
    };

private:
    void onAccountInfo (AccountInfoSequence::Ticket, juce::uint64 balance, bool clearStatus);
    void onAccountInfoFailed (AccountInfoSequence::Ticket, const juce::String& message);
    void showLoginPage (LazyWebViewHolder& page, bool& pageLoaded, const juce::String& address);
    void endSession();

    AudioPluginAudioProcessorEditor& editor;
    AccountInfoSequence infoRequests;

    static inline std::atomic<int> pollPeriod { defaultPollPeriodMs };

    JUCE_DECLARE_NON_COPYABLE (AccountFlow)
};

} // namespace yelt
