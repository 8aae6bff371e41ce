// A simulated bench with hooks into its devices' EEPROM writes: a read that
// fails once the device has been written (a board pulled just after the
// write, a USB glitch), and something that happens while a device is being
// written. The hooks run on whichever thread writes.
#pragma once

#include "d2xx/simulatedbus.h"

#include <atomic>
#include <functional>

class HookedBench : public kestrova::d2xx::SimulatedBus
{
public:
    std::atomic<bool> failReadsAfterWrite{false};
    // Set before the device is opened; runs in the middle of every write.
    std::function<void()> duringWrite;

    FT_STATUS open(DWORD index, std::unique_ptr<kestrova::d2xx::Device> &device) override
    {
        std::unique_ptr<kestrova::d2xx::Device> opened;
        const FT_STATUS status = SimulatedBus::open(index, opened);
        if (status == FT_OK)
            device = std::make_unique<HookedDevice>(*this, std::move(opened));
        return status;
    }

    void close(std::unique_ptr<kestrova::d2xx::Device> device) override
    {
        SimulatedBus::close(std::move(static_cast<HookedDevice &>(*device).inner));
    }

private:
    struct HookedDevice : kestrova::d2xx::Device {
        HookedDevice(HookedBench &owner, std::unique_ptr<kestrova::d2xx::Device> opened)
            : bench(owner), inner(std::move(opened))
        {
        }
        bool isFT232R() const override { return inner->isFT232R(); }
        FT_STATUS readImage(kestrova::d2xx::Image &image) override
        {
            if (written && bench.failReadsAfterWrite)
                return FT_IO_ERROR;
            return inner->readImage(image);
        }
        FT_STATUS writeImage(const kestrova::d2xx::Image &image) override
        {
            written = true;
            if (bench.duringWrite)
                bench.duringWrite();
            return inner->writeImage(image);
        }
        FT_STATUS readChipId(DWORD &chipId) override { return inner->readChipId(chipId); }

        HookedBench &bench;
        std::unique_ptr<kestrova::d2xx::Device> inner;
        bool written = false;
    };
};
