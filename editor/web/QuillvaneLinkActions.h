#pragma once

#include "editor/web/YeltLink.h"

#include <functional>

namespace yelt
{

/** What a page in the voice-library view can ask of the editor through its links. An empty
    callback is skipped.
*/
struct QuillvaneLinkHandlers
{
    std::function<void (juce::String voice, int cps)> onVoiceSelected;
    std::function<void (juce::String)> onAppleAppStore;
    std::function<void()> onApplePaylink;
    std::function<void (juce::String)> onPayment;
    std::function<void()> onVoiceChosen;
    std::function<void()> onCloseBrowser;
};

/** Runs the row of the link's action (compared exactly, case-sensitive):

    | action          | effect                                                                  |
    |-----------------|-------------------------------------------------------------------------|
    | "selectvoice"   | onVoiceSelected (argument, the first "cps" parameter read as atoi      |
    |                 | reads it, 0 when there is none), then onVoiceChosen                     |
    | "appleAppStore" | onAppleAppStore (argument)                                              |
    | "applePaylink"  | onApplePaylink ()                                                       |
    | "payment"       | onPayment (argument)                                                    |
    | "closebrowser"  | onCloseBrowser ()                                                       |
    | "update"        | the system browser opens siteBaseUrl + "/" + argument                   |
    | anything else   | nothing                                                                 |

    Arguments stay percent-encoded as in the link.
*/
void runQuillvaneLinkAction (const YeltLink& link, const QuillvaneLinkHandlers& handlers,
                             const juce::String& siteBaseUrl);

/** A sign-up or password-reset page closes its view with any link that begins with
    "yelt://closebrowser" (a prefix test).
*/
bool isCloseLink (const juce::String& address);

} // namespace yelt
