/*
 * Starts a program through posix_spawn with byte-exact arguments and environment, waits for it
 * within a time limit, and returns its exit state and output. Pointers turns the string vectors
 * into the null-terminated arrays that posix_spawn needs, memory files catch stdout and stderr,
 * and ReadBack reads each one once the child has ended. NamesIn lists a folder through readdir for
 * the same byte-exact reason.
 */
#include "RawProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// The child wrote through a duplicate of fd that shares its file offset, which is left at the end
// of the output, so the seek to 0 is what lets the read see it; fd is closed afterwards.
std::string ReadBack(int fd)
{
    std::string text;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return text;
}

// The pointers aim into texts, so texts must outlive them and must not be resized before
// posix_spawn runs.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

RawResult RunRaw(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, int timeoutMs)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The given entries replace the test's own of the same name.
    std::vector<std::string> envp(environment);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view inherited(*entry);
        // The name keeps its '=', so an inherited PATH=/bin is replaced by a given PATH=/usr/bin
        // but not by a given PATHX=1.
        const auto name = inherited.substr(0, inherited.find('=') + 1);
        const bool replaced = std::any_of(environment.begin(), environment.end(),
                                          [&](const std::string& given) { return given.starts_with(name); });
        if (!replaced)
            envp.emplace_back(inherited);
    }
    auto argvPointers = Pointers(argv);
    auto envpPointers = Pointers(envp);

    // Output goes to memory files: no pipe to fill up while we wait.
    const int out = ::memfd_create("out", MFD_CLOEXEC);
    const int err = ::memfd_create("err", MFD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin reads /dev/null, so a child that reads input gets end of file at once rather than the
    // test's own stdin.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPointers.data(), envpPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    RawResult result;
    if (spawned != 0) {
        result.err = "cannot start " + program + ": " + std::strerror(spawned);
        ::close(out);
        ::close(err);
        return result;
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Polled every 2 ms instead of a blocking wait so the deadline can be checked; on expiry the
    // child is killed and reaped, leaving exited false and exitCode -1.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.out = ReadBack(out);
    result.err = ReadBack(err);
    return result;
}

std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    // A folder that cannot be opened ends the loop at once and gives an empty list.
    while (const dirent* entry = listing != nullptr ? ::readdir(listing) : nullptr) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    if (listing != nullptr)
        ::closedir(listing);
    // Sorted so the result does not depend on the order readdir returns.
    std::sort(names.begin(), names.end());
    return names;
}
