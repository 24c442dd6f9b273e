#pragma once

#include "script/text_sink.h"

#include <chrono>
#include <functional>
#include <string>
#include <system_error>

enum class WholeFileStatus
{
    Written,
    // Nothing could be opened to write to (no such folder, no permission, a folder
    // of that name); nothing was changed.
    NotOpened,
    // Writing, flushing or renaming failed; nothing was changed.
    NotWritten,
};

struct WholeFileResult
{
    WholeFileResult() = default;
    WholeFileResult(WholeFileStatus failure, std::error_code reason)
        : status(failure), error(reason)
    {
    }

    WholeFileStatus status = WholeFileStatus::Written;
    // The system's reason for a failure; empty when the writing itself gave up.
    std::error_code error;
    // For a file written that could not keep all the old one had (its owner
    // and group), a status line that says so; empty otherwise.
    std::string notice;

    bool Written() const { return status == WholeFileStatus::Written; }
};

// Writes a file so that at every moment its name holds nothing, the file as it
// was, or the complete new file, even when the program is killed or the power
// fails. The text goes to a new temporary file in the target's folder (created
// exclusively, readable by its owner only until complete, locked while it is
// written), which is flushed to the disk and renamed over the target; the
// folder is flushed after it. An existing file keeps its permissions, and its
// owner and group as far as the system allows; through a link, the file it
// names is the one replaced. A device, a pipe or a socket is written in place,
// and so is a name of one of the process's descriptors (/dev/stdout,
// /proc/self/fd/N): the descriptor is written as it was opened. A pipe that no
// program reads fails after a few seconds (NoPeerError).
//
// The temporary file goes on every way out but success: a failure, an
// exception out of `write`, and SIGINT, SIGTERM or SIGHUP, for which the first
// call sets handlers where the signals had none (on Windows, a console's
// Ctrl+C, Ctrl+Break or closing). It also makes SIGXFSZ ignored, so that a
// file size limit fails the write with its reason. Temporary files
// that killed runs left in the folder are removed: regular files of this user,
// for the owner only, of a process that is gone, locked by no run and not
// written for ten minutes.
// `write` hands the text to the sink, each piece going to the file at once,
// and returns false on failure.
WholeFileResult WriteWholeFile(const std::string& path,
                               const std::function<bool(CTextSink&)>& write);

// Whether two names stand for one file: by the file's identity where both
// exist (so that another spelling, a link or a hard link is caught), otherwise
// by the absolute path each comes to once its links are followed.
// Two existing files with the same number whose size and time of last writing
// agree to the nanosecond are taken for one file reached through two mounts.
// On Windows, names that differ in letter case only, or in trailing dots and
// blanks, are one name.
bool IsSameFile(const std::string& first, const std::string& second);

// Whether the name stands for the process's own standard output (/dev/stdout,
// /proc/self/fd/1), where a save written leaves no room for status lines.
bool IsStandardOutput(const std::string& path);

// How long a pipe is waited for to have a program at its other end, and the
// reason given when none came.
inline constexpr std::chrono::seconds PipePeerWait{5};
std::error_code NoPeerError();
