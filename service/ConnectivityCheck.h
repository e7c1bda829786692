#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace yelt
{

/** Finds out whether the service answers: one request to serviceBaseUrl() through the request pool,
    without body, which counts the service as reachable as soon as any reply head arrives, whatever
    its status; the body, however large, endless or stalled, is never read. The outcome reaches its
    owner in a message on the message thread, through a weak reference, and nothing runs once the
    owner is gone.

    Starting a check sends a request at once: whoever starts one decides when that may happen (a
    window starts nothing before it first shows).
*/
class ConnectivityCheck
{
public:
    struct Outcome
    {
        bool reachable = false;
        juce::String failureText; ///< the request's failure text when not reachable
    };

    /** Starts one check (message thread). `answered (Owner&, const Outcome&)` runs once with the
        outcome, on the message thread, while `owner` (weak-referenceable) still exists. `timeoutMs`
        bounds the wait for the reply head; 0 keeps the request's own bound
        (ThreadedRequester::defaultRequestTimeoutMs).
    */
    template <typename Owner, typename Answered>
    static void start (Owner& owner, int timeoutMs, Answered answered)
    {
        sendRequest (timeoutMs, [weak = juce::WeakReference<Owner> (&owner), answered = std::move (answered)] (Outcome outcome)
        {
            juce::MessageManager::callAsync ([weak, answered, outcome]
            {
                if (auto* alive = weak.get())
                    answered (*alive, outcome);
            });
        });
    }

private:
    /** Starts the request; `onOutcome` runs once on the request's thread. */
    static void sendRequest (int timeoutMs, std::function<void (Outcome)> onOutcome);
};

} // namespace yelt
