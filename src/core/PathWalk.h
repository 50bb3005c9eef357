#pragma once

#include "core/UniqueFd.h"

#include <string>
#include <sys/stat.h>

// Finding the file a path names, one part at a time, from a folder already
// held: every folder on the way is opened (O_PATH, links never followed by
// the system) from the one before, and every link on the way is read and
// followed here, under the rules below. A check on the last part only
// would let another user's link in the middle of a path choose where we
// write; checked part by part, nothing that changes after the check can
// lead the walk elsewhere.
//
// The rules, for every part of the path (the kernel's own protected_symlinks
// rule, which it cannot apply to links it never follows itself):
//  - in a sticky folder that everyone may write to (/tmp), a link is
//    followed only when it belongs to this user or to the folder's owner,
//    and a folder that belongs to neither was put there by someone else and
//    is not entered;
//  - running as root, no link another user owns is followed, wherever it
//    lies: root would write where that user chose.
// A path that does not start with "/" starts at the current folder, which
// the user chose.
namespace PathWalk {

// Where a path leads: the folder its last part lies in, held open, and
// what stands there.
struct Found {
    UniqueFd folder; // O_PATH
    struct stat folderInfo {};
    std::string folderShown; // the folder as messages name it, "." for the current one
    std::string name;        // the last part, never "", "." or ".."
    std::string shown;       // the whole path as messages name it
    bool exists = false;
    struct stat info {}; // what stands at name, when it exists; a link is not followed
};

struct Options {
    bool followLastLink = true; // false: a link as the last part is what is found
    bool makeFolders = false;   // folders on the way that are not there are made
};

enum class Failure { None, Missing, Refused, NotRegular, Other };

// Walks path. On false, error says why in one line, and failure tells a
// part that is not there (Missing, with code ENOENT) from a refusal by the
// rules (Refused), a path that leads to a folder (NotRegular) and any
// other failure (code is the system's).
struct Outcome {
    Failure failure = Failure::None;
    int code = 0;
};
bool Walk(const std::string& path, const Options& options, Found& found, std::string& error, Outcome& outcome);

// A sticky folder that everyone may write to (/tmp): anyone can put a file
// or a link there, and only the owner of an entry (or of the folder) can
// take it away again.
bool SharedSticky(const struct stat& folder);

// Whether an entry of a shared sticky folder was put there by someone else:
// it belongs neither to this user nor to the folder's owner.
bool PlantedByOther(const struct stat& entry, const struct stat& folder);

// ": it belongs to another user and lies in FOLDER, a folder everyone may
// write to", the tail of every refusal of a planted entry.
std::string InSharedFolder(const std::string& folder);

// The regular file a path leads to, opened for reading: looked at first
// (O_PATH and fstat), so that a device node or a FIFO is refused without
// being opened, and never made the controlling terminal. A file another
// user put in a shared sticky folder is refused as its links are. -1 with
// error on failure; outcome as for Walk.
int OpenForReading(const std::string& path, std::string& error, Outcome& outcome);

} // namespace PathWalk
