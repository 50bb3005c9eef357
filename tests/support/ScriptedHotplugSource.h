#pragma once

#include "adapter/i2cdev/HotplugSource.h"

#include <deque>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

// Device events from a test's script. Its descriptor is the read end of a
// pipe that holds one byte per waiting event, so it is readable exactly
// while events wait, as udev's monitor socket is, and a QSocketNotifier or
// poll() sees it the same way.
class ScriptedHotplugSource final : public HotplugSource {
public:
    // afterUdevRules: false for events as the kernel sends them, no udev behind.
    explicit ScriptedHotplugSource(bool afterUdevRules = true) : afterUdevRules_(afterUdevRules)
    {
        if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
            pipe_[0] = pipe_[1] = -1;
    }
    ~ScriptedHotplugSource() override
    {
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    ScriptedHotplugSource(const ScriptedHotplugSource&) = delete;
    ScriptedHotplugSource& operator=(const ScriptedHotplugSource&) = delete;

    // The events the script sends; each makes the descriptor readable.
    void Send(const DeviceEvent& event)
    {
        events_.push_back(event);
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(pipe_[1], &byte, 1);
    }

    int Descriptor() const override { return pipe_[0]; }
    bool AfterUdevRules() const override { return afterUdevRules_; }

    std::optional<DeviceEvent> Next() override
    {
        if (events_.empty())
            return std::nullopt;
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(pipe_[0], &byte, 1);
        DeviceEvent event = events_.front();
        events_.pop_front();
        return event;
    }

    std::size_t Waiting() const { return events_.size(); }

private:
    bool afterUdevRules_;
    int pipe_[2] = {-1, -1};
    std::deque<DeviceEvent> events_;
};
