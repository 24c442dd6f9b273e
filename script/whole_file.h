#pragma once

#include "script/text_sink.h"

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
    WholeFileStatus status = WholeFileStatus::Written;
    // The system's reason for a failure; empty when the writing itself gave up.
    std::error_code error;

    bool Written() const { return status == WholeFileStatus::Written; }
};

// Writes a file so that at every moment its name holds nothing, the file as it
// was, or the complete new file, even when the program is killed or the power
// fails. The text goes to a new temporary file in the target's folder (created
// exclusively, readable by its owner only until complete, locked while it is
// written), which is flushed to the disk and renamed over the target; the
// folder is flushed after it. An existing file keeps its permissions; through a
// link, the file it names is the one replaced. A device or a pipe is written in
// place. Temporary files that killed runs left in the folder are removed.
// `write` hands the text to the sink, each piece going to the file at once,
// and returns false on failure.
WholeFileResult WriteWholeFile(const std::string& path,
                               const std::function<bool(CTextSink&)>& write);

// Whether two names stand for one file: by the file's identity where both
// exist (so that another spelling, a link or a hard link is caught), otherwise
// by the absolute path each comes to once its links are followed.
bool IsSameFile(const std::string& first, const std::string& second);
