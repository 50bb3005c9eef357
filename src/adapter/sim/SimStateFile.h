#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The file in which a simulated chip keeps its register words, shared by
// every process simulating that chip: lines "0xCC=0xWWWW" (command code,
// word), "#" comments and blank lines.
//
// It behaves as a small database (LockedFile). A change is a transaction:
// the file is locked, loaded, changed and replaced atomically before the
// lock goes, so concurrent processes take turns and no update is lost; a
// lock held by another program for longer than LockedFile::kLockWait fails
// the change. A reader takes no lock: the file is only ever replaced whole. A file that exists but
// cannot be used (empty, unreadable, not a regular file, malformed) is
// refused, never taken for the power-on state. The file knows nothing of
// the registers: the caller checks the entries and says what a missing file
// holds.
class SimStateFile {
public:
    struct Entry {
        uint8_t command = 0;
        uint16_t word = 0;
        int line = 0; // in the file, for messages; 0 for entries made by the program
    };
    using Entries = std::vector<Entry>;

    enum class Decision { Save, Keep, Abandon };
    // Gets the entries the file holds; changes them and says whether to save
    // them. On Abandon, error says why.
    using Change = std::function<Decision(Entries& entries, std::string& error)>;

    explicit SimStateFile(std::string path) : path_(std::move(path)) {}

    const std::string& Path() const { return path_; }

    // What the file holds now; nothing, with a reason, when it is missing or
    // cannot be used (missing tells the two apart).
    std::optional<Entries> Read(bool& missing, std::string& error) const;

    // As Read, but a missing file is first created holding initial.
    std::optional<Entries> Load(const Entries& initial, std::string& error) const;

    // One transaction. A missing file is first created holding initial.
    bool Update(const Entries& initial, const Change& change, std::string& error) const;

    static std::string Format(const Entries& entries);
    static std::optional<Entries> Parse(std::string_view text, std::string& error);

private:
    std::string path_;
};
