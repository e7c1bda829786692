#pragma once

/** Where an upload is, as the waveform view draws it: a progress bar while it is not idle. Every way
    out of an upload leaves it idle, or the next Process click would show a full bar during its
    connectivity check.
*/
enum class UploadState
{
    idle = 0,      ///< no upload, and the end of every upload
    uploading = 1, ///< the request is about to be sent ("Processing...")
    receiving = 2, ///< the reply's head has come; its body is being read ("Finalizing...")
    accepted = 3   ///< status 200 with an octet-stream content type; the progress is full
};
