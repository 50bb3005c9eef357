#pragma once

#include <string>
#include <string_view>

namespace PathWalk {
struct Found;
}

// Replacing a whole file so that every reader sees either the old contents
// or the new ones, in a folder other users may share.
//
// The path is walked one part at a time under PathWalk's rules: no other
// user's link chooses where a write lands, and no folder another user put
// in a shared sticky folder is written into.
//
// The new contents go to a temporary file beside the target, created under
// an unpredictable name that is never followed if something else stands
// there, synced, and renamed over the target; the folder is synced after
// the rename. A target that is a symbolic link stays a link: the file it
// leads to is replaced. In a sticky folder everyone may write to, a link
// or a file that belongs neither to this user nor to the folder's owner was
// put there by someone else: the link is not followed and the file not
// written to, and the write is refused. A replaced file keeps its owner,
// group, access control list and mode, or is not replaced; a new one gets
// the mode the umask allows and the folder's default access control list.
// The folder needs no read access. The temporary file is removed on every
// failure; one left behind by a killed run (a name of ours, owned by this
// user, older than kStaleAfterSeconds) is removed by the next write in that
// folder.
//
// File names are bytes and are passed to the system exactly as given.
namespace AtomicWrite {

inline constexpr int kStaleAfterSeconds = 60;

// Replaces (or creates) the file path leads to with contents.
bool Replace(const std::string& path, std::string_view contents, std::string& error);

// Whether Replace could write path now: its links resolve, nothing but a
// regular file stands there, and its folder takes a new file that gets the
// old one's owner, access control list and mode (one is created and
// removed again, so nothing is left and the target is not touched). Lets a
// caller refuse a place before gathering the contents.
bool CanReplace(const std::string& path, std::string& error);

// Opens the file path leads to for writing in place, under the rules of
// Replace: links followed by the walk only,
// anything but a regular file refused, and a file another user put in a
// shared sticky folder refused. flags are O_WRONLY | O_APPEND | O_CREAT for
// a log, O_RDWR for a file to lock; the descriptor is closed on exec and
// never becomes a controlling terminal. -1 with error on failure; missing
// tells a file that is not there (without O_CREAT), and errno is the open's
// when the open itself failed.
int OpenForWriting(const std::string& path, int flags, bool& missing, std::string& error);

enum class Created { Yes, AlreadyThere, Failed };

// Creates path with contents only if nothing stands there yet, atomically:
// of several processes creating the same file, one wins and the others get
// AlreadyThere. path itself is used, links are not followed.
Created CreateNew(const std::string& path, std::string_view contents, std::string& error);

// The same on a place PathWalk::Walk found (its last link followed), for a
// caller that works on the one file in several steps. A new file is made
// Shared (the mode the umask allows) or Private (the owner's alone, unless
// the folder's default access control list says who may use it).
enum class NewFile { Shared, Private };
bool ReplaceAt(const PathWalk::Found& target, std::string_view contents, NewFile kind, std::string& error);
int OpenForWritingAt(const PathWalk::Found& target, int flags, bool& missing, std::string& error);
// Created::AlreadyThere when something stands at the place already.
Created CreateNewAt(const PathWalk::Found& target, std::string_view contents, NewFile kind, std::string& error);

// Whether name (without folder) is one of the temporary names this writer
// gives the file named target (without folder).
bool IsTemporaryNameFor(std::string_view name, std::string_view target);

} // namespace AtomicWrite
