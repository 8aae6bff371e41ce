/*
 * Gives the simulated bench's directory mode its file operations: listing the .eeprom device
 * files, reading one whole, replacing one through a temporary file and a rename, and watching the
 * directory with inotify on a background thread. The watcher's thread blocks in poll on the
 * inotify descriptor and a pipe. The destructor writes to the pipe to end that thread, then closes
 * all three descriptors.
 */
#include "d2xx/benchdir.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::d2xx::benchdir {
namespace {

namespace fs = std::filesystem;

const std::string kDeviceSuffix = ".eeprom";
// Temporary files end in this, so they are never taken for devices.
const std::string kTemporarySuffix = ".tmp";

bool isDeviceName(const std::string &name)
{
    return name.size() >= kDeviceSuffix.size()
           && name.compare(name.size() - kDeviceSuffix.size(), kDeviceSuffix.size(), kDeviceSuffix)
                  == 0;
}

bool writeAll(int fd, const Image &bytes)
{
    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop continues with the rest; any negative
    // return gives up.
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0)
            return false;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

} // namespace

std::vector<std::string> deviceFiles(const std::string &directory)
{
    std::vector<std::string> names;
    std::error_code error;
    // A directory that cannot be opened, or an error while iterating, ends the loop and returns
    // the names found so far, still sorted.
    for (fs::directory_iterator entry(directory, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        std::error_code typeError;
        if (isDeviceName(name) && entry->is_regular_file(typeError))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string withoutDeviceSuffix(const std::string &name)
{
    return isDeviceName(name) ? name.substr(0, name.size() - kDeviceSuffix.size()) : name;
}

bool readFile(const std::string &path, Image &bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

bool replaceFile(const std::string &path, const Image &bytes)
{
    const fs::path target(path);
    // For "/d/a.eeprom" the template is "/d/.a.eeprom.XXXXXX.tmp". It is hidden, it lies in the
    // same directory so the rename stays on one file system, and it ends in .tmp so the watcher
    // ignores it.
    std::string temporary =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX" + kTemporarySuffix))
            .string();
    const int fd = ::mkstemps(temporary.data(), static_cast<int>(kTemporarySuffix.size()));
    if (fd < 0)
        return false;
    // mkstemps creates the file with mode 0600, so the mode is widened before the rename turns it
    // into the device file.
    const bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, bytes);
    // The descriptor is closed whether or not writing succeeded, and a failed close also abandons
    // the rename.
    const bool closed = ::close(fd) == 0;
    if (written && closed && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    std::remove(temporary.c_str());
    return false;
}

DirectoryWatcher::DirectoryWatcher(const std::string &directory, std::function<void()> onChange)
    : changed(std::move(onChange))
{
    events = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Returning here leaves watch at -1, so watching() is false and no thread starts.
    if (events < 0 || pipe2(wakeUp, O_CLOEXEC) != 0)
        return;
    // Device files come and go as whole files: written, renamed in, removed
    // or renamed out.
    watch = inotify_add_watch(events, directory.c_str(),
                              IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
    if (watch >= 0)
        thread = std::thread([this] { run(); });
}

DirectoryWatcher::~DirectoryWatcher()
{
    if (thread.joinable()) {
        const char stop = 0;
        (void)!write(wakeUp[1], &stop, 1);
        thread.join();
    }
    for (const int descriptor : {events, wakeUp[0], wakeUp[1]}) {
        if (descriptor >= 0)
            close(descriptor);
    }
}

void DirectoryWatcher::run()
{
    pollfd waited[2] = {{events, POLLIN, 0}, {wakeUp[0], POLLIN, 0}};
    for (;;) {
        // An interrupted poll is retried; any other poll error ends the thread, and no further
        // calls follow.
        if (poll(waited, 2, -1) < 0 && errno != EINTR)
            return;
        // The stop byte is checked before any inotify events, so pending changes are dropped once
        // destruction starts.
        if (waited[1].revents)
            return;
        if (!(waited[0].revents & POLLIN))
            continue;
        alignas(inotify_event) char buffer[4096];
        bool deviceFiles = false;
        // The inotify descriptor is non-blocking, so this drains every queued event and stops when
        // read finds nothing left.
        for (ssize_t size; (size = read(events, buffer, sizeof buffer)) > 0;) {
            for (ssize_t offset = 0; offset < size;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
                deviceFiles =
                    deviceFiles || (event->len > 0 && isDeviceName(std::string(event->name)));
                offset += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        // A whole batch of events yields at most one call.
        if (deviceFiles)
            changed();
    }
}

} // namespace kestrova::d2xx::benchdir
