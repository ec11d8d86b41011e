// The bridge as a back end of the drivers' frame: each board's settings make its devices.
#pragma once

#include "bridge/devices.h"
#include "bridge/settings.h"

#include "driver_kit/frame.h"

namespace bridge {

class BridgeBackend : public driver_kit::Backend {
public:
    BridgeBackend(Settings settings, std::string file);

    std::unique_ptr<driver_kit::Device> open(const DeviceAddress& address, Deadline deadline,
                                             Outcome& failure) override;
    Clock::duration open_time(int board) const override;

    // The same, with the failed step and what to do about it.
    std::unique_ptr<driver_kit::Device> open_device(const DeviceAddress& address, Deadline deadline,
                                                    OpenFailure& failure);
    const Settings& settings() const { return m_settings; }

private:
    Settings m_settings;
    std::string m_file;
};

// What a person can do about a failure.
std::string advice(Failure failure, Kind kind);

// The settings file in force (or the fault), as the driver reads it at its first call.
driver_kit::DriverSetup bridge_setup();

// The environment variable that names the settings file, and the file's name.
inline constexpr const char* settings_variable = "ORVANEL_BRIDGE_SETTINGS";
inline constexpr const char* settings_name = "bridge.toml";

// How long the adapter waits for the instrument after "++read" before it gives up.
inline constexpr std::chrono::milliseconds adapter_read_limit{3000};

} // namespace bridge
