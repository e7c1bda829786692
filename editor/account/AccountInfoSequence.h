#pragma once

#include <juce_core/juce_core.h>

namespace yelt
{

/** Which replies to the account-information requests still count.

    Each request carries a ticket: the session it was made in and its place in the order of
    requests. A reply counts only while its session is the logged-in one and no reply to a later
    request has counted yet; otherwise it is stale (the user logged out or logged in again
    meanwhile, or a newer balance is already shown) and changes nothing. A session begins with each
    restore or login and ends with Log Out or a refusal, so a reply never reaches a later session.

    Message thread only: tickets are taken where the requests start and checked in the messages
    their replies post.
*/
class AccountInfoSequence
{
public:
    struct Ticket
    {
        juce::uint64 session = 0; ///< 0: made while nobody was logged in
        juce::uint64 request = 0;
    };

    /** A restore or a login: replies to earlier requests no longer count. */
    void startSession() noexcept;

    /** Log Out or a refused session: no reply counts until the next session starts. */
    void endSession() noexcept;

    /** The logged-in session: a new number for each restore or login, 0 while nobody is logged in. */
    juce::uint64 session() const noexcept { return currentSession; }

    /** The ticket for a request made now. */
    Ticket nextRequest() noexcept;

    /** True when a reply to the ticket's request counts; from then on, replies to requests made
        before it do not.
    */
    bool replyCounts (Ticket) noexcept;

private:
    juce::uint64 sessionsStarted = 0;
    juce::uint64 currentSession = 0; // 0 while nobody is logged in
    juce::uint64 requestsMade = 0;
    juce::uint64 lastCountedRequest = 0;
};

} // namespace yelt
