#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A small file that several processes change at once, as a small database.
// A change is a transaction: the file is locked, read, changed and replaced
// atomically (AtomicWrite) before the lock goes, so concurrent processes
// take turns and none loses another's change. The lock is a write lock on a
// descriptor open for writing, of the kind NFS honours (an open file
// description lock on the file itself, taken again if the file was replaced
// meanwhile), and is waited for a bounded time only: whoever else holds it,
// a change fails after kLockWait rather than hang. A reader takes no lock:
// the file is only ever replaced whole, so it sees the old or the new one.
//
// The file is found under PathWalk's rules, for reading as for writing, and
// a new one is the user's alone (0600) unless its folder's default access
// control list says otherwise: whoever may read it may also hold a read lock
// on it and make every change wait and fail.
//
// Messages name the file as what, "state file /tmp/charger.state".
namespace LockedFile {

enum class Decision { Save, Keep, Abandon };
// Gets the text the file holds; changes it and says whether to save it. On
// Abandon, error says why.
using Change = std::function<Decision(std::string& text, std::string& error)>;

inline constexpr std::chrono::milliseconds kLockWait{2000};

struct Kind {
    std::string_view what;                          // "state file"
    std::size_t maxSize;                            // a larger file is refused
    std::chrono::milliseconds lockWait = kLockWait; // then a change fails
};

// What the file holds now; nothing, with a reason, when it is missing (then
// missing is set), not a regular file, unreadable or too large.
std::optional<std::string> Read(const std::string& path, const Kind& kind, bool& missing, std::string& error);

// As Read, but a missing file is first created holding initial (without a
// lock: of several processes creating it, one wins).
std::optional<std::string> ReadOrCreate(const std::string& path, const Kind& kind, std::string_view initial,
                                        std::string& error);

// One transaction. A missing file is created holding what change makes of
// initial, so a change that cannot be written leaves no file; a file that
// is a link stays one, and the file it leads to is locked and replaced.
// The file must be writable by this user, and is refused where AtomicWrite
// refuses to write it.
bool Update(const std::string& path, const Kind& kind, std::string_view initial, const Change& change,
            std::string& error);

} // namespace LockedFile
