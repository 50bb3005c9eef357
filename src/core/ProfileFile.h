#pragma once

#include <optional>
#include <string>
#include <string_view>

// A profile settings file of "[section]" headers and "key=value" lines, read
// and written the way existing rk9417EV.ini files expect: names compared
// without regard to case, blanks around "=" dropped, every other line of the
// file kept byte for byte when a value is written.
namespace ProfileFile {

// The file is found under PathWalk's rules, for reading as for writing.
// Files larger than this are treated as unreadable and never rewritten.
inline constexpr std::size_t kMaxFileSize = std::size_t{4} * 1024 * 1024;

// The text after the key's "=" with the blanks around it removed (a ";" and
// what follows it included), cut to bufferSize - 1 characters; nothing when
// the file, section or key is missing or unreadable, or the value is empty.
std::optional<std::string> GetString(std::string_view section, std::string_view key, const std::string& fileName,
                                     std::size_t bufferSize);

// The whole file, read at once; nothing when it is missing, unreadable, not
// a regular file or larger than kMaxFileSize.
std::optional<std::string> ReadText(const std::string& fileName);
// As ReadText, saying why not: missing, or error in one line.
std::optional<std::string> ReadText(const std::string& fileName, bool& missing, std::string& error);

// Sets key=value in section, creating the file, section or key as needed.
// The file is replaced atomically. False when it could not be written.
bool WriteString(std::string_view section, std::string_view key, std::string_view value, const std::string& fileName);
// As WriteString, saying why not in one line that names the file.
bool WriteString(std::string_view section, std::string_view key, std::string_view value, const std::string& fileName,
                 std::string& error);

// The same two operations on the text of a file, for tests and fuzzing.
std::optional<std::string> GetStringFromText(std::string_view text, std::string_view section, std::string_view key);
// As GetString, on the text of a file already read.
std::optional<std::string> GetStringFromText(std::string_view text, std::string_view section, std::string_view key,
                                             std::size_t bufferSize);
std::string WriteStringToText(std::string_view text, std::string_view section, std::string_view key,
                              std::string_view value);

} // namespace ProfileFile
