/*
 * Simulates a bus of FT232R devices for the D2XX layer. Each attached device is a Slot keyed by
 * name in State, with its image either held in memory or kept in a file in a bench directory. Bus
 * and device calls take State's recursive mutex, record themselves in a bounded call history and
 * consume any failure injected for their kind before doing their work. An OpenDevice holds its
 * slot's id, so each access checks through live() that the same plug of that name is still there.
 * Attach and a reloading bus reset plug a slot with a fresh id, detach erases it, and attach,
 * detach and an in-memory reset call the change callback after releasing the lock.
 */
#include "d2xx/simulatedbus.h"

#include "d2xx/benchdir.h"
#include "d2xx/ft232r_image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

namespace kestrova::d2xx {

namespace {

// What a device with this image shows on USB.
UsbIdentity identityOf(const Image &image)
{
    // Any status other than FT_OK falls back to the fixed identity below rather than using partly
    // decoded fields.
    const DecodedImage decoded(image);
    if (decoded.status != FT_OK)
        return {0x0403, 0x6001, "FT232R USB UART"};
    return {decoded.data.VendorId, decoded.data.ProductId, decoded.description};
}

using Lock = std::lock_guard<std::recursive_mutex>;

// The time `bytes` of EEPROM take at `perWord`.
void spend(std::chrono::microseconds perWord, std::size_t bytes)
{
    // A zero or negative rate skips sleeping. Odd byte counts round down: 128 bytes at 1000 µs per
    // word sleep 64 ms, and 3 bytes count as one word.
    if (perWord.count() > 0)
        std::this_thread::sleep_for(perWord * (bytes / 2));
}

std::chrono::microseconds millisecondsIn(const std::string &text)
{
    // Parses a decimal millisecond count and rounds it to microseconds: "2.5" gives 2500 µs. Text
    // that strtod cannot parse gives 0, which means no delay.
    return std::chrono::microseconds(std::llround(std::strtod(text.c_str(), nullptr) * 1000));
}

} // namespace

// Shared by the bus and by every OpenDevice, which reaches it through a reference.
struct SimulatedBus::State {
    // One attached device.
    struct Slot {
        std::uint64_t id = 0; // tells a replugged device from the one opened before
        std::string serial;   // latched when the device appeared
        UsbIdentity identity; // so is this
        Image image;          // in memory; over a directory the file holds it
        bool ft232r = true;
        DWORD chipId = 0;
        // When set, writeImage flips the last byte it stores; plug builds a fresh Slot, so a
        // replug or a reloading reset clears it.
        bool corruptWrites = false;
        ResetBehaviour onReset = ResetBehaviour::Reloads; // in memory
    };
    struct Injection {
        // Failures still owed; injected() counts it down to zero and then lets calls through.
        int remaining = 0;
        FT_STATUS status = FT_OK;
    };
    class OpenDevice;

    // The timing model is read from the directory's "timing" file only here; after this only
    // setTiming changes it.
    explicit State(std::optional<std::string> folder)
        : directory(std::move(folder)), timing(directory ? timingOf(*directory) : Timing())
    {
    }

    const std::optional<std::string> directory;
    Timing timing;
    // Recursive: openListed holds it across the listing calls it makes.
    mutable std::recursive_mutex mutex;
    // Keyed by device name, so the map's order is the listing order that nameAt indexes into.
    std::map<std::string, Slot> slots;
    // Starts at 1 and only grows, so no plug reuses an id that an open device still holds.
    std::uint64_t nextId = 1;
    // Indexed with operator[], so asking about a call kind with no entry inserts a zero Injection,
    // which injects nothing.
    std::map<Call, Injection> injections;
    std::deque<CallRecord> history;
    // Opens minus closes; SimulatedBus::close decrements it even when the Close failed by
    // injection.
    int openDevices = 0;
    // Told of attaches and detaches in memory; over a directory, the watcher.
    std::function<void()> changed;
    std::unique_ptr<benchdir::DirectoryWatcher> directoryWatcher;

    // The members below expect `mutex` to be held.

    void record(Call call, const std::string &device)
    {
        // The oldest record is dropped as soon as there are more than kCallHistory, so history
        // never holds more than kCallHistory.
        history.push_back({call, device});
        if (history.size() > kCallHistory)
            history.pop_front();
    }

    // True (with the status to fail with) when a failure is pending for `call`.
    bool injected(Call call, FT_STATUS &status)
    {
        Injection &injection = injections[call];
        if (injection.remaining <= 0)
            return false;
        --injection.remaining;
        status = injection.status;
        return true;
    }

    // Records the call; the injected status, or FT_OK to go on.
    FT_STATUS enter(Call call, const std::string &device)
    {
        // Recorded before the injection check, so failing calls still appear in the history.
        record(call, device);
        FT_STATUS status = FT_OK;
        injected(call, status);
        return status;
    }

    void plug(const std::string &name, const Image &image, bool ft232r, DWORD chipId)
    {
        Slot slot;
        // A fresh id on every plug, including a replug of the same name, is what makes live()
        // reject handles opened before.
        slot.id = nextId++;
        slot.serial = serialOf(image);
        slot.identity = identityOf(image);
        slot.ft232r = ft232r;
        slot.chipId = chipId;
        // Over a directory the image is not copied: load and store go to the file.
        if (!directory)
            slot.image = image;
        // Assignment replaces any slot of this name wholesale, so corruptWrites and onReset return
        // to their defaults.
        slots[name] = std::move(slot);
    }

    std::string pathOf(const std::string &name) const { return *directory + "/" + name; }

    // Over a directory: unplugs the devices whose files are gone and plugs in
    // the new files, latching their serial numbers.
    void rescan()
    {
        if (!directory)
            return;
        const std::vector<std::string> files = benchdir::deviceFiles(*directory);
        for (auto slot = slots.begin(); slot != slots.end();) {
            // binary_search answers correctly only if `files` is in ascending order, the same
            // order as the map's keys.
            const bool present = std::binary_search(files.begin(), files.end(), slot->first);
            slot = present ? std::next(slot) : slots.erase(slot);
        }
        for (const std::string &name : files) {
            Image image;
            // A file that cannot be read is not plugged now and is tried again on the next rescan;
            // slots already present are kept, so their latched serials survive rewrites of their
            // files.
            if (!slots.count(name) && benchdir::readFile(pathOf(name), image))
                plug(name, image, true, benchChipId(name));
        }
    }

    const std::string *nameAt(DWORD index) const
    {
        // Walks the map from its start, so index 0 is the smallest name; an index past the end
        // gives null.
        return index < slots.size() ? &std::next(slots.begin(), index)->first : nullptr;
    }

    // The slot of the device opened as `id`, unless it has been unplugged since.
    Slot *live(const std::string &name, std::uint64_t id)
    {
        auto slot = slots.find(name);
        // Null both when the name is gone and when it has been replugged with a new id.
        return slot != slots.end() && slot->second.id == id ? &slot->second : nullptr;
    }

    bool load(const std::string &name, const Slot &slot, Image &image) const
    {
        if (!directory) {
            image = slot.image;
            return true;
        }
        return benchdir::readFile(pathOf(name), image);
    }

    // Over a directory, the file "reset" says; in memory, the slot.
    ResetBehaviour resetBehaviourOf(const std::string &name, const Slot &slot) const
    {
        if (!directory)
            return slot.onReset;
        // A missing or unreadable file yields no lines, so the device reloads.
        std::ifstream file(*directory + "/reset");
        std::string line;
        ResetBehaviour behaviour = ResetBehaviour::Reloads;
        // Every line is read and the last one for this name wins; lines for other names are
        // ignored.
        while (std::getline(file, line)) {
            if (line == name + "=keeps")
                behaviour = ResetBehaviour::KeepsIdentity;
            else if (line == name + "=stays-away")
                behaviour = ResetBehaviour::StaysAway;
            else if (line == name + "=reloads")
                behaviour = ResetBehaviour::Reloads;
        }
        return behaviour;
    }

    // The device's bus reset; true when it is listed otherwise afterwards.
    bool reset(const std::string &name, Slot &slot)
    {
        switch (resetBehaviourOf(name, slot)) {
        case ResetBehaviour::KeepsIdentity:
            return false;
        case ResetBehaviour::StaysAway:
            if (directory)
                std::rename(pathOf(name).c_str(), (pathOf(name) + ".away").c_str());
            // After this erase `slot` must not be used again; the case returns at once.
            slots.erase(name);
            return true;
        case ResetBehaviour::Reloads:
            break;
        }
        Image image;
        // plug installs a new Slot with the default onReset, so the in-memory setting is saved
        // here and restored after it.
        const ResetBehaviour behaviour = slot.onReset;
        if (load(name, slot, image)) {
            // The new id makes the handle that cycled the port answer FT_DEVICE_NOT_FOUND from now
            // on, like a re-enumerated USB device.
            plug(name, image, slot.ft232r, slot.chipId);
            slots[name].onReset = behaviour;
        }
        return true;
    }

    bool store(const std::string &name, Slot &slot, const Image &image)
    {
        if (!directory) {
            slot.image = image;
            return true;
        }
        return benchdir::replaceFile(pathOf(name), image);
    }
};

// A device opened on the bench; it reaches its slot through the bench state.
class SimulatedBus::State::OpenDevice : public Device {
public:
    // Remembers the slot id at open time, which every access compares through live().
    OpenDevice(State &bench, std::string deviceName, std::uint64_t openId, bool isFt232r)
        : state(bench), name(std::move(deviceName)), id(openId), ft232r(isFt232r)
    {
    }

    bool isFT232R() const override { return ft232r; }

    FT_STATUS readImage(Image &image) override
    {
        // The delay is spent before the bench lock is taken, so reads on several devices overlap;
        // timing() holds the lock only to copy the model.
        spend(timing().read, kImageSize);
        Lock lock(state.mutex);
        // Rescanning first lets a removed file make this slot vanish, so the read reports
        // FT_DEVICE_NOT_FOUND.
        state.rescan();
        if (const FT_STATUS status = state.enter(Call::Read, name); status != FT_OK)
            return status;
        const Slot *slot = state.live(name, id);
        return slot && state.load(name, *slot, image) ? FT_OK : FT_DEVICE_NOT_FOUND;
    }

    FT_STATUS writeImage(const Image &image) override
    {
        spend(timing().write, image.size());
        Lock lock(state.mutex);
        state.rescan();
        if (const FT_STATUS status = state.enter(Call::Program, name); status != FT_OK)
            return status;
        Slot *slot = state.live(name, id);
        if (!slot)
            return FT_DEVICE_NOT_FOUND;
        Image stored = image;
        // A last byte of 0x12, for example, is stored as 0xED; only the copy is flipped, so the
        // caller's image is unchanged.
        if (slot->corruptWrites && !stored.empty())
            stored.back() = static_cast<std::uint8_t>(~stored.back());
        // In memory store always succeeds; FT_IO_ERROR comes only from a failed file write.
        return state.store(name, *slot, stored) ? FT_OK : FT_IO_ERROR;
    }

    FT_STATUS readChipId(DWORD &chipId) override
    {
        Lock lock(state.mutex);
        state.rescan();
        if (const FT_STATUS status = state.enter(Call::ChipId, name); status != FT_OK)
            return status;
        const Slot *slot = state.live(name, id);
        if (!slot)
            return FT_DEVICE_NOT_FOUND;
        chipId = slot->chipId;
        return FT_OK;
    }

    FT_STATUS cyclePort() override
    {
        // The callback is copied under the lock and called after it is released, so it runs
        // without the bench held.
        std::function<void()> changed;
        {
            Lock lock(state.mutex);
            state.rescan();
            if (const FT_STATUS status = state.enter(Call::CyclePort, name); status != FT_OK)
                return status;
            Slot *slot = state.live(name, id);
            if (!slot)
                return FT_DEVICE_NOT_FOUND;
            // `changed` is called only in memory; over a directory state.changed holds nothing,
            // because watch hands the callback to the directory watcher instead.
            if (state.reset(name, *slot) && !state.directory)
                changed = state.changed;
        }
        if (changed)
            changed();
        return FT_OK;
    }

    // The Close itself is recorded by SimulatedBus::close, which every close reaches.
    FT_STATUS close() override
    {
        Lock lock(state.mutex);
        FT_STATUS status = FT_OK;
        // Consumes a pending Close injection and returns its status without releasing anything
        // itself.
        state.injected(Call::Close, status);
        return status;
    }

    const std::string &deviceName() const { return name; }

private:
    Timing timing() const
    {
        Lock lock(state.mutex);
        return state.timing;
    }

    State &state;
    const std::string name;
    const std::uint64_t id;
    const bool ft232r;
};

SimulatedBus::SimulatedBus() : state(std::make_unique<State>(std::nullopt)) {}

SimulatedBus::SimulatedBus(std::string directory)
    : state(std::make_unique<State>(std::move(directory)))
{
}

SimulatedBus::~SimulatedBus() = default;

void SimulatedBus::attach(const std::string &name, Image image, bool ft232r,
                      std::optional<DWORD> chipId)
{
    std::function<void()> changed;
    {
        Lock lock(state->mutex);
        // Over a directory the file is written first; if that fails, nothing is plugged and no
        // callback runs.
        if (state->directory && !benchdir::replaceFile(state->pathOf(name), image))
            return;
        // Plugging here rather than at the next rescan latches the serial from `image` at once.
        state->plug(name, image, ft232r, chipId.value_or(benchChipId(name)));
        changed = state->changed;
    }
    if (changed)
        changed();
}

void SimulatedBus::detach(const std::string &name)
{
    std::function<void()> changed;
    {
        Lock lock(state->mutex);
        // The result of remove is ignored: the slot is erased and the callback runs even for an
        // unknown name.
        if (state->directory)
            std::remove(state->pathOf(name).c_str());
        state->slots.erase(name);
        changed = state->changed;
    }
    if (changed)
        changed();
}

FT_STATUS SimulatedBus::watch(std::function<void()> changed)
{
    Lock lock(state->mutex);
    state->directoryWatcher.reset(); // joins its thread: no call to the former is under way
    // In memory, or when clearing, the callback is only stored; a null callback over a directory
    // also clears the stored one.
    if (!state->directory || !changed) {
        state->changed = std::move(changed);
        return FT_OK;
    }
    state->directoryWatcher =
        std::make_unique<benchdir::DirectoryWatcher>(*state->directory, std::move(changed));
    return state->directoryWatcher->watching() ? FT_OK : FT_IO_ERROR;
}

Image SimulatedBus::image(const std::string &name) const
{
    Lock lock(state->mutex);
    Image image;
    // Over a directory the file is read directly, so the result shows writes and files that no
    // rescan has plugged yet.
    if (state->directory) {
        benchdir::readFile(state->pathOf(name), image);
        return image;
    }
    auto slot = state->slots.find(name);
    return slot != state->slots.end() ? slot->second.image : Image();
}

std::vector<std::string> SimulatedBus::listedSerials() const
{
    Lock lock(state->mutex);
    state->rescan();
    std::vector<std::string> serials;
    for (const auto &slot : state->slots)
        serials.push_back(slot.second.serial);
    return serials;
}

void SimulatedBus::failNext(Call call, int count, FT_STATUS status)
{
    Lock lock(state->mutex);
    // Replaces any earlier injection for this kind rather than adding to it; a count of zero or
    // less cancels it.
    state->injections[call] = {count, status};
}

void SimulatedBus::corruptWrites(const std::string &name, bool on)
{
    Lock lock(state->mutex);
    // Rescanning first lets a device file that has just appeared be flagged; a later replug of
    // that name clears the flag.
    state->rescan();
    auto slot = state->slots.find(name);
    if (slot != state->slots.end())
        slot->second.corruptWrites = on;
}

void SimulatedBus::setTiming(Timing timing)
{
    Lock lock(state->mutex);
    state->timing = timing;
}

void SimulatedBus::setResetBehaviour(const std::string &name, ResetBehaviour behaviour)
{
    Lock lock(state->mutex);
    // No rescan here, and over a directory resetBehaviourOf ignores this value and reads the
    // "reset" file instead.
    auto slot = state->slots.find(name);
    if (slot != state->slots.end())
        slot->second.onReset = behaviour;
}

std::vector<CallRecord> SimulatedBus::calls() const
{
    Lock lock(state->mutex);
    return {state->history.begin(), state->history.end()};
}

void SimulatedBus::clearCalls()
{
    Lock lock(state->mutex);
    state->history.clear();
}

int SimulatedBus::openDevices() const
{
    Lock lock(state->mutex);
    return state->openDevices;
}

FT_STATUS SimulatedBus::countDevices(DWORD &count)
{
    Lock lock(state->mutex);
    // An injected failure returns before the rescan, so later index calls still see the positions
    // of the previous count.
    if (const FT_STATUS status = state->enter(Call::Count, {}); status != FT_OK)
        return status;
    state->rescan();
    count = static_cast<DWORD>(state->slots.size());
    return FT_OK;
}

// Positions refer to the devices found by the last count, as on a USB bus:
// only the count looks at the directory again.
FT_STATUS SimulatedBus::serialNumber(DWORD index, std::string &serial)
{
    Lock lock(state->mutex);
    // The name is looked up before the injection check so that even a failing call is recorded
    // with the device it addressed; an index past the end records an empty name.
    const std::string *name = state->nameAt(index);
    if (const FT_STATUS status = state->enter(Call::SerialByIndex, name ? *name : std::string());
        status != FT_OK)
        return status;
    if (!name)
        return FT_DEVICE_NOT_FOUND;
    // at() cannot throw here: nameAt returned the name of an existing slot under the same lock.
    serial = state->slots.at(*name).serial;
    return FT_OK;
}

FT_STATUS SimulatedBus::identity(DWORD index, UsbIdentity &identity)
{
    Lock lock(state->mutex);
    const std::string *name = state->nameAt(index);
    if (const FT_STATUS status = state->enter(Call::IdentityByIndex, name ? *name : std::string());
        status != FT_OK)
        return status;
    if (!name)
        return FT_DEVICE_NOT_FOUND;
    identity = state->slots.at(*name).identity;
    return FT_OK;
}

FT_STATUS SimulatedBus::portPath(DWORD index, std::string &path)
{
    Lock lock(state->mutex);
    const std::string *name = state->nameAt(index);
    if (const FT_STATUS status = state->enter(Call::PortByIndex, name ? *name : std::string());
        status != FT_OK)
        return status;
    if (!name)
        return FT_DEVICE_NOT_FOUND;
    path = benchdir::withoutDeviceSuffix(*name);
    return FT_OK;
}

FT_STATUS SimulatedBus::open(DWORD index, std::unique_ptr<Device> &device)
{
    Lock lock(state->mutex);
    FT_STATUS status = FT_OK;
    // An injected failure skips the lookup, so that Open is recorded with an empty device name.
    const std::string *name = state->injected(Call::Open, status) ? nullptr : state->nameAt(index);
    if (status == FT_OK && !name)
        status = FT_DEVICE_NOT_FOUND;
    state->record(Call::Open, name ? *name : std::string());
    if (status != FT_OK)
        return status;
    const State::Slot &slot = state->slots.at(*name);
    // The handle keeps the slot's current id and kind; later replugs are detected through that id.
    device = std::make_unique<State::OpenDevice>(*state, *name, slot.id, slot.ft232r);
    ++state->openDevices;
    return FT_OK;
}

FT_STATUS SimulatedBus::openListed(Listed by, const std::string &text,
                               std::unique_ptr<Device> &device)
{
    Lock lock(state->mutex);
    // With the lock held, no attach, detach or rescan from another thread can shift positions
    // between the listing calls and the open they lead to.
    return Bus::openListed(by, text, device);
}

void SimulatedBus::close(std::unique_ptr<Device> device)
{
    // A device not made by this bench casts to null and is recorded with an empty name, and the
    // count is still decremented.
    const auto *opened = dynamic_cast<const State::OpenDevice *>(device.get());
    Lock lock(state->mutex);
    state->record(Call::Close, opened ? opened->deviceName() : std::string());
    --state->openDevices;
}

SimulatedBus::Timing timingOf(const std::string &directory)
{
    SimulatedBus::Timing timing;
    std::ifstream file(directory + "/timing");
    std::string line;
    while (std::getline(file, line)) {
        const std::size_t equals = line.find('=');
        const std::string key = line.substr(0, equals);
        // Lines without '=' are skipped and unknown keys ignored; a repeated key keeps its last
        // value, e.g. "read=0.25" sets 250 µs per word.
        if (equals == std::string::npos)
            continue;
        if (key == "read")
            timing.read = millisecondsIn(line.substr(equals + 1));
        else if (key == "write")
            timing.write = millisecondsIn(line.substr(equals + 1));
    }
    return timing;
}

DWORD benchChipId(const std::string &name)
{
    // 32-bit FNV-1a
    DWORD hash = 2166136261u;
    for (const unsigned char byte : name) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return hash;
}

Image freshImage(const std::string &serial)
{
    // The strings are locals because FT_PROGRAM_DATA holds only char pointers into them; they must
    // live until encodeImage returns.
    std::string manufacturer = "Bench";
    std::string description = "FT232R USB UART";
    std::string serialNumber = serial;
    FT_PROGRAM_DATA data = factoryRecord();
    data.Manufacturer = manufacturer.data();
    data.Description = description.data();
    data.SerialNumber = serialNumber.data();

    // Encoding fills a zeroed image of the full size; on failure an empty Image is returned
    // instead of a partial one.
    Image image(kImageSize, 0);
    return encodeImage(data, image) == FT_OK ? image : Image();
}

} // namespace kestrova::d2xx
