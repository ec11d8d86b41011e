#include "bridge/backend.h"

#include "driver_kit/settings_search.h"

namespace bridge {

BridgeBackend::BridgeBackend(Settings settings, std::string file)
    : m_settings(std::move(settings)), m_file(std::move(file)) {}

Clock::duration BridgeBackend::open_time(int board) const {
    auto it = m_settings.boards.find(board);
    return it == m_settings.boards.end() ? std::chrono::milliseconds(0)
                                         : it->second.connect_timeout;
}

std::unique_ptr<driver_kit::Device>
BridgeBackend::open_device(const DeviceAddress& address, Deadline deadline, OpenFailure& failure) {
    auto it = m_settings.boards.find(address.board);
    if (it == m_settings.boards.end()) {
        failure.step = "finding board " + std::to_string(address.board);
        failure.failure = Failure::other;
        failure.why = m_file + " has no [board." + std::to_string(address.board) + "]";
        failure.advice = "add a [board." + std::to_string(address.board) +
                         "] table with its resource to " + m_file;
        return nullptr;
    }
    const Board& board = it->second;
    // The settings may name the instrument's address; the program's is taken otherwise.
    DeviceAddress bus = address;
    bus.pad = instrument_address(board, address.pad);
    std::unique_ptr<driver_kit::Device> device;
    switch (board.resource.kind) {
    case Kind::vxi11: device = Vxi11Device::open(board, bus, deadline, failure); break;
    case Kind::socket: device = SocketDevice::open(board, deadline, failure); break;
    case Kind::prologix_tcp:
    case Kind::prologix_serial: device = PrologixDevice::open(board, bus, deadline, failure); break;
    }
    if (!device)
        failure.advice = advice(failure.failure, board.resource.kind);
    return device;
}

namespace {

// A device behind a gateway or adapter whose failed calls name the address they were for, so
// that a line of the failure log says which instrument did not answer.
class AddressedDevice : public driver_kit::Device {
public:
    AddressedDevice(std::unique_ptr<driver_kit::Device> device, std::string note)
        : m_device(std::move(device)), m_note(std::move(note)) {}
    Outcome write(const unsigned char* data, long count, Deadline deadline) override {
        return noted(m_device->write(data, count, deadline));
    }
    Outcome read(unsigned char* data, long count, Deadline deadline) override {
        return noted(m_device->read(data, count, deadline));
    }
    void close(Deadline deadline) override { m_device->close(deadline); }

private:
    Outcome noted(Outcome outcome) const {
        if (outcome.status & driver_kit::ERR)
            outcome.failure += m_note;
        return outcome;
    }
    std::unique_ptr<driver_kit::Device> m_device;
    std::string m_note;
};

} // namespace

std::unique_ptr<driver_kit::Device> BridgeBackend::open(const DeviceAddress& address,
                                                        Deadline deadline, Outcome& failure) {
    OpenFailure why;
    auto device = open_device(address, deadline, why);
    auto it = m_settings.boards.find(address.board);
    const std::string note = it != m_settings.boards.end() && has_bus(it->second.resource)
                                 ? " (instrument address " +
                                       std::to_string(instrument_address(it->second, address.pad)) +
                                       ")"
                                 : "";
    if (!device) {
        failure = Outcome::failed(driver_kit::EDVR, why.step + ": " + why.why + note);
        return nullptr;
    }
    if (note.empty())
        return device;
    return std::make_unique<AddressedDevice>(std::move(device), note);
}

std::unique_ptr<SocketDevice> SocketDevice::open(const Board& board, Deadline deadline,
                                                 OpenFailure& failure) {
    const Resource& r = board.resource;
    failure.step = "connecting to the SCPI socket of " + r.host + " port " + std::to_string(r.port);
    Connection c = connect_tcp(r.host, r.port, deadline);
    if (!c.stream) {
        failure.failure = c.failure;
        failure.why = c.why;
        return nullptr;
    }
    failure.connected = reached(r.host, c.peer) + " port " + std::to_string(r.port);
    return std::make_unique<SocketDevice>(std::move(c.stream));
}

std::unique_ptr<PrologixDevice> PrologixDevice::open(const Board& board,
                                                     const DeviceAddress& address,
                                                     Deadline deadline, OpenFailure& failure) {
    const Resource& r = board.resource;
    Connection c;
    if (r.kind == Kind::prologix_serial) {
        failure.step = "opening the serial port " + r.serial;
        c = open_serial(r.serial, deadline);
    } else {
        failure.step = "connecting to the adapter at " + r.host + " port " + std::to_string(r.port);
        c = connect_tcp(r.host, r.port, deadline);
    }
    if (!c.stream) {
        failure.failure = c.failure;
        failure.why = c.why;
        return nullptr;
    }
    failure.connected = r.kind == Kind::prologix_serial
                            ? "the serial port " + r.serial
                            : reached(r.host, c.peer) + " port " + std::to_string(r.port);
    auto device = std::make_unique<PrologixDevice>(std::move(c.stream), adapter_read_limit);
    failure.step = "setting the adapter up";
    if (!device->set_up(address, deadline, failure))
        return nullptr;
    return device;
}

#ifdef _WIN32
constexpr const char* no_serial_port =
    "no such COM port: check that the adapter is plugged in and its number in the Device "
    "Manager, under \"Ports (COM & LPT)\"; write that port, such as PROLOGIX::COM3";
#else
constexpr const char* no_serial_port =
    "no such serial port: check that the adapter is plugged in and its name (ls "
    "/dev/serial/by-id/ /dev/ttyUSB* /dev/ttyACM*)";
#endif

std::string advice(Failure failure, Kind kind) {
    const bool serial = kind == Kind::prologix_serial;
    switch (failure) {
    case Failure::none: return {};
    case Failure::no_host:
        return "check the host name in the resource, or write the device's address instead, "
               "four numbers such as 192.0.2.10";
    case Failure::refused:
        return kind == Kind::socket
                   ? "the host answers but nothing listens on that port: check the port (5025 "
                     "for most instruments) and that the instrument's SCPI socket is on"
                   : "the host answers but nothing listens on that port: check the resource's "
                     "kind and port, and that the gateway or adapter is switched on";
    case Failure::unreachable:
        return "the host cannot be reached: check the address, the network cable and the "
               "computer's network settings";
    case Failure::timed_out:
        return "nothing answered in time: check that the device is on and the address is "
               "right; a firewall may drop the connection";
    case Failure::permission:
#ifdef _WIN32
        return serial ? "the COM port is in use or refused: close any other program that has it "
                        "open (a terminal program, another copy of Orvanel)"
                      : "the system refused the connection: check firewall rules";
#else
        return serial ? "no permission on the serial port: add yourself to the dialout group "
                        "(sudo adduser $USER dialout), then log out and in again"
                      : "the system refused the connection: check firewall rules";
#endif
    case Failure::no_device: return no_serial_port;
    case Failure::no_link:
        return "the server has no device by that name: a gateway's bus is gpib0,N with the "
               "instrument's address N (gpib0 alone takes the program's address 8), an "
               "instrument's own server is usually inst0";
    case Failure::not_answering:
        return "the adapter does not take commands: check that it is a \"++\" adapter and that "
               "no other program has it open";
    case Failure::echoes:
        return "switch the echo off where it is on: in the port settings of a serial terminal "
               "server (local echo), or in the adapter's own settings; the bridge cannot tell "
               "its own lines from the adapter's answers while it echoes";
    case Failure::other:
        return serial ? "check the adapter and its serial port"
                      : "check that the resource's kind matches the device (VXI-11 INSTR, "
                        "SOCKET or PROLOGIX)";
    }
    return {};
}

driver_kit::DriverSetup bridge_setup() {
    driver_kit::DriverSetup setup;
    const driver_kit::SettingsSearch search =
        driver_kit::find_settings(settings_variable, settings_name);
    if (!search.found) {
        setup.fault = search.fault;
        return setup;
    }
    const std::string file = driver_kit::display(*search.found);
    try {
        Settings settings = load_settings(*search.found);
        setup.failure_log = settings.failure_log;
        setup.backend = std::make_unique<BridgeBackend>(std::move(settings), file);
    } catch (const SettingsError& e) {
        setup.fault = e.what();
    }
    return setup;
}

} // namespace bridge
