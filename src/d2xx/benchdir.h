// File access for the simulated bench's directory mode.
#pragma once

#include "bus.h"

#include <functional>
#include <thread>

namespace kestrova::d2xx::benchdir {

// Names of the regular files in `directory` whose names end in ".eeprom",
// sorted; none when the directory cannot be read.
std::vector<std::string> deviceFiles(const std::string &directory);

// The name without its ".eeprom" ending, if it has one.
std::string withoutDeviceSuffix(const std::string &name);

// Reads a whole file; false when it cannot be read.
bool readFile(const std::string &path, Image &bytes);

// Replaces the file's contents atomically: writes a temporary file in the same
// directory and renames it over `path`, so a reader sees the old or the new
// bytes, never a mix. False when that fails (the temporary file is removed).
bool replaceFile(const std::string &path, const Image &bytes);

// Calls `changed` from a thread of its own whenever a device file appears in
// `directory` or leaves it, until it is destroyed.
class DirectoryWatcher
{
public:
    DirectoryWatcher(const std::string &directory, std::function<void()> changed);
    ~DirectoryWatcher();
    DirectoryWatcher(const DirectoryWatcher &) = delete;
    DirectoryWatcher &operator=(const DirectoryWatcher &) = delete;

    // False when the directory cannot be watched.
    bool watching() const { return watch >= 0; }

private:
    void run();

    const std::function<void()> changed;
    int events = -1; // the inotify descriptor
    int watch = -1;
    int wakeUp[2] = {-1, -1}; // a pipe that ends the thread
    std::thread thread;
};

} // namespace kestrova::d2xx::benchdir
