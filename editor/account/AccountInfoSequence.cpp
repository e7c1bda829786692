/*
 * Numbers sessions and requests so that only the newest reply from the logged-in session is
 * accepted, and nothing is accepted while logged out.
 */
#include "editor/account/AccountInfoSequence.h"

namespace yelt
{

void AccountInfoSequence::startSession() noexcept
{
    currentSession = ++sessionsStarted;
}

void AccountInfoSequence::endSession() noexcept
{
    currentSession = 0;
}

AccountInfoSequence::Ticket AccountInfoSequence::nextRequest() noexcept
{
    return { currentSession, ++requestsMade };
}

bool AccountInfoSequence::replyCounts (Ticket ticket) noexcept
{
    // With requests 5 and 6 pending, once 6 counts, a later reply to 5 fails the request check.
    if (ticket.session == 0 || ticket.session != currentSession || ticket.request <= lastCountedRequest)
        return false;

    lastCountedRequest = ticket.request;
    return true;
}

} // namespace yelt
