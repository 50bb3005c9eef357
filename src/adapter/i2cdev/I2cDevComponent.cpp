#include "adapter/i2cdev/I2cDevComponent.h"

#include "adapter/AdapterStatus.h"
#include "adapter/i2cdev/KnownBridges.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr unsigned long kWordTransfers = I2C_FUNC_SMBUS_READ_WORD_DATA | I2C_FUNC_SMBUS_WRITE_WORD_DATA;

unsigned long AddressOf(void* object)
{
    return reinterpret_cast<unsigned long>(object);
}

} // namespace

I2cDevComponent::I2cDevComponent(std::unique_ptr<I2cOs> os) : os_(std::move(os)), readiness_(*os_)
{
    Init();
}

I2cDevComponent::I2cDevComponent(std::unique_ptr<I2cOs> os, std::vector<I2cBuses::Target> named)
    : os_(std::move(os)), discover_(false), named_(std::move(named)), readiness_(*os_)
{
    Init();
}

// One descriptor for the program to watch: the retry timer now, the device
// events once they are watched.
void I2cDevComponent::Init()
{
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    timer_ = os_->CreateTimer();
    if (epoll_ >= 0 && timer_ >= 0) {
        epoll_event watched{};
        watched.events = EPOLLIN;
        watched.data.fd = timer_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, timer_, &watched);
    }
}

I2cDevComponent::~I2cDevComponent()
{
    CloseDescriptor();
    if (udevDataWatch_ >= 0)
        ::close(udevDataWatch_);
    hotplug_.reset();
    if (timer_ >= 0)
        ::close(timer_);
    if (epoll_ >= 0)
        ::close(epoll_);
}

std::unique_ptr<I2cDevComponent> I2cDevComponent::ForName(std::unique_ptr<I2cOs> os, std::string_view name,
                                                          std::string& error)
{
    const auto lookup = I2cBuses::Find(*os, name);
    std::vector<I2cBuses::Target> named;
    switch (lookup.result) {
    case I2cBuses::LookupResult::Found:
        named.push_back(lookup.target);
        break;
    case I2cBuses::LookupResult::NoMatch:
        // The adapter may just be unplugged: the window then says so in its
        // own words, and this line tells which buses there are.
        os->Diagnose("i2c adapter: " + lookup.message);
        break;
    case I2cBuses::LookupResult::Ambiguous:
    case I2cBuses::LookupResult::Malformed:
        error = lookup.message;
        return nullptr;
    }
    auto component = std::make_unique<I2cDevComponent>(std::move(os), std::move(named));
    component->userName_ = std::string(name);
    component->AwaitNamed(lookup);
    return component;
}

// How a name the user gave is waited for while its bus is not there. A bus
// number names a place, not a device: a number waited for is taken only
// when a known bridge's bus gets it. A link (one made by a udev rule of the
// user's) follows its device and is taken as it then resolves.
void I2cDevComponent::AwaitNamed(const I2cBuses::Lookup& lookup)
{
    if (lookup.result == I2cBuses::LookupResult::Found)
        choice_.atStart = I2cBuses::Numbered(*os_, I2cBuses::ParseBusName(lookup.target.name).value_or(-1));
    const bool path = userName_.find('/') != std::string::npos;
    // An adapter name stands for the device that carries it, whatever
    // number it has now or gets later.
    if (lookup.result != I2cBuses::LookupResult::Found || (!path && !I2cBuses::ParseBusName(userName_))) {
        choice_.form = path ? BusLife::Choice::Form::Link : BusLife::Choice::Form::Name;
        choice_.adapterName = userName_;
        return;
    }
    std::error_code ec;
    const bool link = path && std::filesystem::is_symlink(userName_, ec) &&
                      !I2cBuses::ParseBusName(std::filesystem::path(userName_).filename().string());
    if (link) {
        choice_.form = BusLife::Choice::Form::Link;
        return;
    }
    choice_.form = BusLife::Choice::Form::Number;
    choice_.number = I2cBuses::ParseBusName(lookup.target.name).value_or(-1);
    if (!I2cBuses::Numbered(*os_, choice_.number)) {
        const std::string module = I2cBuses::ModuleHint(*os_);
        os_->Diagnose("i2c adapter: there is no bus " + lookup.target.name + " now; " +
                      (module.empty() ? "buses present: " + I2cBuses::Describe(I2cBuses::List(*os_)) : module));
        named_.clear(); // waited for, as a name that matches no bus
    }
}

void I2cDevComponent::WatchHotplug(std::unique_ptr<HotplugSource> source, std::string unavailable)
{
    if (hotplug_ && epoll_ >= 0)
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, hotplug_->Descriptor(), nullptr);
    hotplug_ = std::move(source);
    eventsTrusted_ = true;
    if (hotplug_ && epoll_ >= 0) {
        epoll_event watched{};
        watched.events = EPOLLIN;
        watched.data.fd = hotplug_->Descriptor();
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, hotplug_->Descriptor(), &watched);
    }
    noEventsReason_ = hotplug_ ? std::string() : std::move(unavailable);
}

int I2cDevComponent::EventDescriptor() const
{
    return epoll_;
}

int16_t I2cDevComponent::StatusFromErrno(int error)
{
    if (error <= 0 || error > std::numeric_limits<int16_t>::max())
        return AdapterStatus::kIo;
    return static_cast<int16_t>(error);
}

uint8_t I2cDevComponent::SevenBitAddress(int16_t deviceAddress)
{
    return static_cast<uint8_t>((deviceAddress & 0xFF) >> 1);
}

I2cDevComponent::Probe I2cDevComponent::ProbeBus(const std::string& devicePath)
{
    const int fd = os_->Open(devicePath, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return Probe::Unopenable;
    unsigned long funcs = 0;
    const int result = os_->Ioctl(fd, I2C_FUNCS, AddressOf(&funcs));
    os_->Close(fd);
    // A bridge busy with another program's transfer, or hung, cannot say
    // what it does: some drivers fail the question, others (i2c-tiny-usb)
    // answer no functions at all, which no working adapter does.
    const bool silent = result == -ETIMEDOUT || result == -EBUSY || result == -EAGAIN || result == -EIO;
    if (silent || (result >= 0 && funcs == 0))
        return Probe::DidNotAnswer;
    if (result < 0 || (funcs & kWordTransfers) != kWordTransfers)
        return Probe::LacksWordTransfers;
    return Probe::WordCapable;
}

bool I2cDevComponent::Resolve(const std::string& name, I2cBuses::Target& target)
{
    const auto named = std::find_if(named_.begin(), named_.end(),
                                    [&name](const I2cBuses::Target& candidate) { return candidate.name == name; });
    if (named != named_.end()) {
        target = *named;
        return true;
    }
    const auto lookup = I2cBuses::Find(*os_, name);
    if (lookup.result != I2cBuses::LookupResult::Found) {
        os_->Diagnose("i2c adapter: " + lookup.message);
        return false;
    }
    target = lookup.target;
    return true;
}

int16_t I2cDevComponent::OpenDevice(const std::string& name)
{
    EndLife();
    I2cBuses::Target target;
    if (!Resolve(name, target))
        return AdapterStatus::kNoSuchAdapter;
    life_.Apply(BusLife::Input::SeenReady); // listed, or named: there to be opened
    std::string why;
    const int16_t status = OpenTarget(target, why);
    // Refused at start by what may pass (the seat's access not applied yet,
    // another program holding the bridge): tried again while it is there,
    // as an arrival that cannot be opened yet is. A bus opened later by the
    // user's own pick is not waited for.
    const auto action = life_.Apply(awaitingFirst_ || status == AdapterStatus::kOk ? BusLife::OpenOutcome(status)
                                                                                   : BusLife::Input::Closed);
    if (action != BusLife::Action::ArmRetry && status != AdapterStatus::kOk)
        os_->Diagnose(why);
    Follow(action, why);
    if (status != AdapterStatus::kOk)
        return status;
    if (!discover_)
        SayWhenNotABridge(target);
    return status;
}

// Opened as named, with one line when the bus is none of a known bridge.
void I2cDevComponent::SayWhenNotABridge(const I2cBuses::Target& target)
{
    const auto bus = I2cBuses::Numbered(*os_, opened_ ? opened_->busNumber : -1);
    if (bus && !bus->knownBridge)
        os_->Diagnose("i2c adapter: " + I2cBuses::NotABridge(*bus) + "; opened " + target.name + " as named");
}

// Opens the bus for transfers; on failure why holds the line that says so.
int16_t I2cDevComponent::OpenTarget(const I2cBuses::Target& target, std::string& why, const I2cBuses::Bus* chosen)
{
    const int fd = os_->Open(target.devicePath, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = "i2c adapter: cannot open " + target.devicePath + ": " + std::strerror(-fd);
        const std::string hint = I2cBuses::OpenFailureHint(*os_, -fd, target.devicePath);
        if (!hint.empty())
            why += "; " + hint;
        return StatusFromErrno(-fd);
    }
    // The kernel lets any transfer through whatever the adapter advertises,
    // so a bus without word transfers is refused here.
    unsigned long funcs = 0;
    const int result = os_->Ioctl(fd, I2C_FUNCS, AddressOf(&funcs));
    if (result < 0 || (funcs & kWordTransfers) != kWordTransfers) {
        os_->Close(fd);
        why = "i2c adapter: " + target.devicePath +
              (result < 0 ? " is not an i2c bus: " + std::string(std::strerror(-result))
                          : std::string(" does not do SMBus read-word and write-word"));
        return result < 0 ? StatusFromErrno(-result) : AdapterStatus::kNotSupported;
    }
    fd_ = fd;
    if (!WatchOpenNode(target.devicePath)) {
        CloseDescriptor();
        why = "i2c adapter: " + target.devicePath + " went as it was opened";
        return AdapterStatus::kNoSuchAdapter;
    }
    RememberOpened(target, chosen);
    return AdapterStatus::kOk;
}

// The kernel unlinks an adapter's node from devtmpfs when the adapter goes,
// then waits for every descriptor on the adapter to close before its driver
// can finish letting the device go; udev's removal event may only come after
// that, since udev's own workers can be stuck on the same device. So the
// node's unlinking is the word to let go on. Only the node's own changes
// wake this watch, so an idle program is not woken by other devices. Where
// /dev is no devtmpfs (a container's own /dev), the node is never unlinked
// and the events and failing transfers decide as before. False when the
// node was unlinked before the watch began, as nothing would tell then.
bool I2cDevComponent::WatchOpenNode(const std::string& devicePath)
{
    nodeWatch_ = os_->WatchNode(fd_, devicePath);
    if (nodeWatch_ >= 0 && epoll_ >= 0) {
        epoll_event watched{};
        watched.events = EPOLLIN;
        watched.data.fd = nodeWatch_;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, nodeWatch_, &watched);
    }
    return os_->NodeLinked(fd_);
}

// What the node watch has to say, read to the end so that it stops being
// readable: true when the open node has been unlinked.
bool I2cDevComponent::NodeRemoved()
{
    if (nodeWatch_ < 0 || fd_ < 0)
        return false;
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    while (::read(nodeWatch_, buffer, sizeof buffer) > 0)
        changed = true;
    return changed && !os_->NodeLinked(fd_);
}

// The bus as it was chosen, when it was chosen from a listing: sysfs read
// again now could already show it half removed (a bridge pulled as it was
// taken), without the port it is to be waited for at.
void I2cDevComponent::RememberOpened(const I2cBuses::Target& target, const I2cBuses::Bus* chosen)
{
    OpenedAdapter opened;
    opened.target = target;
    opened.busNumber = I2cBuses::ParseBusName(target.name).value_or(-1);
    const auto remember = [&opened](const I2cBuses::Bus& bus) {
        opened.name = bus.adapterName;
        opened.usbPort = bus.usbPort;
        opened.usbSerial = bus.usbSerial;
        opened.devPath = bus.devPath;
        if (const auto* bridge = KnownBridges::ForDriver(bus.driver))
            opened.nackAsTimeoutWithinMs = bridge->nackAsTimeoutWithinMs;
    };
    if (chosen && chosen->number == opened.busNumber)
        remember(*chosen);
    else
        for (const auto& bus : I2cBuses::List(*os_))
            if (bus.number == opened.busNumber)
                remember(bus);
    opened_ = std::move(opened);
    awaitingFirst_ = false;
    starting_.clear();
    Changed();
    FollowUdevDatabase();
}

// The open bus has left sysfs, or its number now belongs to another adapter
// (another device, even at the same port: both events may have been lost).
bool I2cDevComponent::Vanished() const
{
    if (!opened_ || opened_->usbPort.empty())
        return false;
    const auto buses = I2cBuses::List(*os_);
    return std::none_of(buses.begin(), buses.end(), [this](const I2cBuses::Bus& bus) {
        return bus.number == opened_->busNumber && bus.usbPort == opened_->usbPort &&
               (opened_->devPath.empty() || bus.devPath == opened_->devPath);
    });
}

bool I2cDevComponent::Reconnect()
{
    if (!opened_ || opened_->usbPort.empty())
        return false;
    for (const auto& bus : I2cBuses::List(*os_)) {
        if (!BusLife::Returns(opened_->usbPort, opened_->name, bus) ||
            (!opened_->usbSerial.empty() && bus.usbSerial != opened_->usbSerial) ||
            life_.Peek(Sight(bus)).action != BusLife::Action::Open)
            continue;
        life_.Apply(Sight(bus));
        const OpenedAdapter before = *opened_;
        std::string why;
        const int16_t status = OpenTarget(I2cBuses::TargetFor(*os_, bus.number), why, &bus);
        if (status != AdapterStatus::kOk) {
            opened_ = before; // still the one being waited for
            Follow(life_.Apply(BusLife::OpenOutcome(status)), why);
            continue;
        }
        Follow(life_.Apply(BusLife::Input::Opened));
        os_->Diagnose("i2c adapter: " + opened_->name + " is back at USB port " + opened_->usbPort + " as " +
                      opened_->target.name);
        return true;
    }
    return false;
}

std::string I2cDevComponent::DescribeAdapterInUse() const
{
    if (!opened_ && !starting_.empty())
        return starting_ + " (starting)";
    if (!opened_)
        return "no adapter";
    std::string text = opened_->target.name;
    if (!opened_->name.empty())
        text += " \u00b7 " + opened_->name;
    if (fd_ < 0)
        text += " (unplugged)";
    return text;
}

int16_t I2cDevComponent::Close()
{
    EndLife();
    awaitingFirst_ = false;
    starting_.clear();
    Changed();
    FollowUdevDatabase();
    return AdapterStatus::kOk;
}

// The user's own choice ends the bus's life as it was: closed, nothing
// waited for or tried again.
void I2cDevComponent::EndLife()
{
    life_.Apply(BusLife::Input::Closed);
    CloseDescriptor();
    opened_.reset();
    StopTimer();
}

void I2cDevComponent::CloseDescriptor()
{
    if (nodeWatch_ >= 0) {
        if (epoll_ >= 0)
            ::epoll_ctl(epoll_, EPOLL_CTL_DEL, nodeWatch_, nullptr);
        ::close(nodeWatch_);
        nodeWatch_ = -1;
    }
    if (fd_ < 0)
        return;
    os_->Close(fd_);
    fd_ = -1;
}

int16_t I2cDevComponent::ReadWord(int16_t command, int16_t& word, int16_t deviceAddress)
{
    uint16_t value = 0;
    const int16_t status = Transfer(I2C_SMBUS_READ, command, value, deviceAddress);
    if (status == AdapterStatus::kOk)
        word = static_cast<int16_t>(value);
    return status;
}

int16_t I2cDevComponent::WriteWord(int16_t command, int16_t word, int16_t deviceAddress)
{
    uint16_t value = static_cast<uint16_t>(word);
    return Transfer(I2C_SMBUS_WRITE, command, value, deviceAddress);
}

int16_t I2cDevComponent::Transfer(uint8_t readWrite, int16_t command, uint16_t& word, int16_t deviceAddress)
{
    // Whatever arrived while the program was busy counts before the answer.
    if (fd_ < 0 && hotplug_)
        HandleEvents();
    if (fd_ < 0 && !opened_ && !awaitingFirst_)
        return Finish(AdapterStatus::kNotOpen);
    if (command < 0 || command > 0xFF || deviceAddress < 0 || deviceAddress > 0xFF)
        return Finish(AdapterStatus::kInvalid);
    // Away, or not there yet: the events bring it; without them, one look
    // for it. Either way an answer at once.
    if (fd_ < 0 && LookInsteadOfEvents()) {
        if (opened_)
            Reconnect();
        else
            LookForAwaited();
    }
    if (fd_ < 0)
        return Finish(opened_ ? AdapterStatus::kNoSuchAdapter : AdapterStatus::kNotOpen);
    int16_t status = TransferOnce(readWrite, command, word, deviceAddress);
    if (status != AdapterStatus::kOk && Vanished() &&
        life_.Apply(BusLife::Input::TransferLost) == BusLife::Action::Close) {
        // Closed at once: while the descriptor is open the kernel cannot
        // remove the old adapter, and the bridge cannot come back. Its
        // removal may never arrive (events lost, or none reach this
        // container): until an event about the bridge is seen again, each
        // transaction looks for it.
        CloseDescriptor();
        if (hotplug_ && eventsTrusted_) {
            eventsTrusted_ = false;
            noEventsReason_ = "the bus went before its removal was announced";
            HandleEvents(); // a removal already waiting shows the events can be trusted
        }
        SayGone();
        Changed();
        FollowUdevDatabase();
        status = LookInsteadOfEvents() && Reconnect() ? TransferOnce(readWrite, command, word, deviceAddress)
                                                      : AdapterStatus::kNoSuchAdapter;
    }
    return Finish(status);
}

int16_t I2cDevComponent::TransferOnce(uint8_t readWrite, int16_t command, uint16_t& word, int16_t deviceAddress)
{
    // Set on every transaction, never forced: a kernel driver bound to the
    // address meanwhile makes this fail with EBUSY instead of sharing the chip.
    int result = os_->Ioctl(fd_, I2C_SLAVE, SevenBitAddress(deviceAddress));
    if (result < 0)
        return StatusFromErrno(-result);
    i2c_smbus_data data{};
    data.word = word; // the kernel puts it on the bus low byte first
    i2c_smbus_ioctl_data request{};
    request.read_write = readWrite;
    request.command = static_cast<uint8_t>(command);
    request.size = I2C_SMBUS_WORD_DATA;
    request.data = &data;
    const auto started = std::chrono::steady_clock::now();
    result = os_->Ioctl(fd_, I2C_SMBUS, AddressOf(&request));
    if (result == -ETIMEDOUT && NackGivenAsTimeout(std::chrono::steady_clock::now() - started))
        return AdapterStatus::kNoDevice;
    if (result < 0)
        return StatusFromErrno(-result);
    word = data.word;
    return AdapterStatus::kOk;
}

// The charger's silence is the same status on every bridge, so that the
// user reads "no answer from the charger" whichever bridge is on the desk.
bool I2cDevComponent::NackGivenAsTimeout(std::chrono::steady_clock::duration took) const
{
    return opened_ && opened_->nackAsTimeoutWithinMs > 0 &&
           took < std::chrono::milliseconds(opened_->nackAsTimeoutWithinMs);
}

int16_t I2cDevComponent::Finish(int16_t status)
{
    lastError_ = status;
    return status;
}
