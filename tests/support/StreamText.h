#pragma once

#include <cstdio>
#include <string>

// All that a temporary stream holds, from its start: what a command printed
// to the stream it was given in place of stdout or stderr.
inline std::string ReadAll(std::FILE* file)
{
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    return text;
}
