// Writes the adapter forms of the registry's table in the shapes the
// documents want them, so that the bash completion and the man pages are
// made from the table that --help prints, at build time:
//   rk_adapter_forms completion   one form a line, as the completion offers it
//   rk_adapter_forms troff        a man-page .BR line for each form with options
// Only the names that are typed as they stand take part (sim and its
// options); placeholders such as i2c-N or "ADAPTER NAME" are described in
// the man pages' own words, and the completion asks rk9417ctl list for them.
#include "adapter/ComponentRegistry.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A name as it is typed: a word of lowercase letters, digits and hyphens.
bool IsLiteral(std::string_view word)
{
    if (word.empty())
        return false;
    for (const char c : word) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    }
    return true;
}

// One option of a form: ":flaky=P" is the name ":flaky" with the value P
// to fill in, ":stall[=MS]" the name ":stall" whose value MS may be left
// out, ":frozen" a name alone.
struct Option {
    std::string_view name;
    std::string_view value;
    bool valueOptional = false;
};

Option ParseOption(std::string_view group)
{
    Option option;
    const auto equals = group.find('=');
    option.name = group.substr(0, equals);
    if (equals == std::string_view::npos)
        return option;
    option.value = group.substr(equals + 1);
    option.valueOptional = option.name.ends_with('[') && option.value.ends_with(']');
    if (option.valueOptional) {
        option.name.remove_suffix(1);
        option.value.remove_suffix(1);
    }
    return option;
}

// "sim[:nocharger][:flaky=P][:stall[=MS]]" as its base "sim" and its
// options; false when the name has another shape.
bool Split(std::string_view name, std::string_view& base, std::vector<Option>& options)
{
    const auto open = std::min(name.find('['), name.size());
    base = name.substr(0, open);
    if (!IsLiteral(base))
        return false;
    options.clear();
    for (auto rest = name.substr(open); !rest.empty();) {
        if (!rest.starts_with("[:"))
            return false;
        // The bracket that closes this one, past any bracket inside it.
        std::size_t close = 0;
        for (int depth = 0; close < rest.size(); ++close) {
            depth += rest[close] == '[' ? 1 : rest[close] == ']' ? -1 : 0;
            if (depth == 0)
                break;
        }
        if (close == rest.size())
            return false;
        options.push_back(ParseOption(rest.substr(1, close - 1)));
        rest.remove_prefix(close + 1);
    }
    return true;
}

void PrintLine(std::string_view first, std::string_view second = "")
{
    std::string line(first);
    line += second;
    std::puts(line.c_str());
}

// What the completion offers: the base, and each option as it stands or
// with its value left to type after the "=".
void PrintCompletion(std::string_view base, const std::vector<Option>& options)
{
    PrintLine(base);
    for (const auto& option : options) {
        const std::string name = std::string(base) + std::string(option.name);
        if (option.value.empty() || option.valueOptional)
            PrintLine(name);
        if (!option.value.empty())
            PrintLine(name, "=");
    }
}

std::string Troff(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '-' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// .BR sim [ :nocharger ][ :flaky=\fIP\fR ][ :stall [ =\fIMS\fR ]]: the
// typed parts bold, the brackets roman, each value to fill in italic. .BR
// alternates bold and roman from word to word, so neighbouring brackets
// share a word.
void PrintTroff(std::string_view base, const std::vector<Option>& options)
{
    std::vector<std::string> words{Troff(base)};
    const auto bold = [&words](const std::string& text) { words.push_back(text); };
    const auto roman = [&words](const std::string& text) {
        if (words.size() % 2 == 0)
            words.back() += text;
        else
            words.push_back(text);
    };
    const auto value = [](std::string_view text) { return "=\\fI" + Troff(text) + "\\fR"; };
    for (const auto& option : options) {
        roman("[");
        if (option.valueOptional) {
            bold(Troff(option.name));
            roman("[");
            bold(value(option.value));
            roman("]");
        } else {
            bold(Troff(option.name) + (option.value.empty() ? "" : value(option.value)));
        }
        roman("]");
    }
    std::string line = ".BR";
    for (const auto& word : words)
        line += " " + word;
    PrintLine(line);
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string_view shape = argc == 2 ? argv[1] : "";
    if (shape != "completion" && shape != "troff") {
        std::fputs("usage: rk_adapter_forms completion|troff\n", stderr);
        return 2;
    }
    std::string_view base;
    std::vector<Option> options;
    for (const auto& entry : ComponentRegistry::Entries()) {
        if (!Split(entry.name, base, options))
            continue;
        if (shape == "completion")
            PrintCompletion(base, options);
        else
            PrintTroff(base, options);
    }
    return 0;
}
