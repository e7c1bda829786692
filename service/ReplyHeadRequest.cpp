#include "service/ReplyHeadRequest.h"

#include <curl/curl.h>

#include <memory>

namespace yelt
{

namespace
{
    // The header callback: curl hands it the head line by line, ending with the empty line.
    size_t onHeadLine (char* line, size_t size, size_t count, void* headComplete)
    {
        const auto length = size * count;

        if (length > 2 || (length > 0 && line[0] != '\r' && line[0] != '\n'))
            return length;

        // Taking less than curl offers aborts the transfer there: the body is never read.
        *static_cast<bool*> (headComplete) = true;
        return 0;
    }

    // The body would arrive only after the head, which has already ended the transfer.
    size_t refuseBody (char*, size_t, size_t, void*) { return 0; }

    // The POST has no body to send.
    size_t sendNothing (char*, size_t, size_t, void*) { return 0; }

    struct EasyDeleter   { void operator() (CURL* h) const       { curl_easy_cleanup (h); } };
    struct MultiDeleter  { void operator() (CURLM* h) const      { curl_multi_cleanup (h); } };
    struct HeaderDeleter { void operator() (curl_slist* l) const { curl_slist_free_all (l); } };

    // Longest single wait; curl's own time-out (CURLOPT_TIMEOUT_MS) shortens it when due sooner.
    constexpr int pollMs = 1000;
}

bool ReplyHeadRequest::send (const juce::String& url, int timeoutMs)
{
    if (cancelled)
        return false;

    // JUCE's request for a URL with no body and no content type: it adds these two headers, and
    // names curl in the user agent.
    std::unique_ptr<curl_slist, HeaderDeleter> headers;

    for (const auto* line : { "Content-Type: application/x-www-form-urlencoded", "Content-length: 0" })
    {
        // Appending returns the list's first item, or null (the list left as it was).
        auto* list = curl_slist_append (headers.get(), line);

        if (list == nullptr)
            return false;

        (void) headers.release();
        headers.reset (list);
    }

    const std::unique_ptr<CURLM, MultiDeleter> multi (curl_multi_init());
    const std::unique_ptr<CURL, EasyDeleter> easy (curl_easy_init());

    if (multi == nullptr || easy == nullptr)
        return false;

    const auto address = juce::URL (url).toString (false);
    const auto userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;
    bool headComplete = false;

    auto* e = easy.get();
    const auto configured = curl_easy_setopt (e, CURLOPT_URL, address.toRawUTF8()) == CURLE_OK
                            && curl_easy_setopt (e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                            && curl_easy_setopt (e, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
                            && curl_easy_setopt (e, CURLOPT_MAXREDIRS, 5L) == CURLE_OK
                            && curl_easy_setopt (e, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
                            && curl_easy_setopt (e, CURLOPT_POST, 1L) == CURLE_OK
                            && curl_easy_setopt (e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) 0) == CURLE_OK
                            && curl_easy_setopt (e, CURLOPT_READFUNCTION, sendNothing) == CURLE_OK
                            && curl_easy_setopt (e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK
                            && curl_easy_setopt (e, CURLOPT_HEADERFUNCTION, onHeadLine) == CURLE_OK
                            && curl_easy_setopt (e, CURLOPT_HEADERDATA, &headComplete) == CURLE_OK
                            && curl_easy_setopt (e, CURLOPT_WRITEFUNCTION, refuseBody) == CURLE_OK
                            && curl_easy_setopt (e, CURLOPT_TIMEOUT_MS, (long) juce::jmax (1, timeoutMs)) == CURLE_OK;

    if (! configured || curl_multi_add_handle (multi.get(), e) != CURLM_OK)
        return false;

    {
        // Checked under the lock cancel() takes: a cancel either comes before (and is seen here)
        // or finds the handle to wake.
        const std::scoped_lock scoped (lock);

        if (cancelled)
        {
            curl_multi_remove_handle (multi.get(), e);
            return false;
        }

        waiting = multi.get();
    }

    for (;;)
    {
        int running = 0;

        if (curl_multi_perform (multi.get(), &running) != CURLM_OK || running == 0 || cancelled)
            break;

        if (curl_multi_poll (multi.get(), nullptr, 0, pollMs, nullptr) != CURLM_OK || cancelled)
            break;
    }

    {
        const std::scoped_lock scoped (lock);
        waiting = nullptr;
    }

    // The connection goes with the handles, at once: nothing of the reply is read beyond its head.
    curl_multi_remove_handle (multi.get(), e);
    return headComplete;
}

void ReplyHeadRequest::cancel()
{
    const std::scoped_lock scoped (lock);
    cancelled = true;

    if (waiting != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (waiting));
}

} // namespace yelt
