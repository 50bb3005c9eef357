#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A small file that several processes change at once, as a small database.
// A change is a transaction: the file is locked (flock on the file itself,
// taken again if the file was replaced meanwhile), read, changed and
// replaced atomically (AtomicWrite) before the lock goes, so concurrent
// processes take turns and none loses another's change. A reader needs no
// lock: the file is only ever replaced whole.
//
// Messages name the file as what, "state file /tmp/charger.state".
namespace LockedFile {

enum class Decision { Save, Keep, Abandon };
// Gets the text the file holds; changes it and says whether to save it. On
// Abandon, error says why.
using Change = std::function<Decision(std::string& text, std::string& error)>;

struct Kind {
    std::string_view what; // "state file"
    std::size_t maxSize;   // a larger file is refused
};

// What the file holds now; nothing, with a reason, when it is missing (then
// missing is set), not a regular file, unreadable or too large.
std::optional<std::string> Read(const std::string& path, const Kind& kind, bool& missing, std::string& error);

// One transaction. A missing file is first created holding initial; a file
// that is a link stays one, and the file it leads to is locked and replaced.
bool Update(const std::string& path, const Kind& kind, std::string_view initial, const Change& change,
            std::string& error);

} // namespace LockedFile
