#include "driver_kit/frame.h"

#include <map>

namespace driver_kit {

namespace {

// The descriptors of the devices a back end opened.
class Devices : public Driver {
public:
    explicit Devices(std::unique_ptr<Backend> backend) : m_backend(std::move(backend)) {}

    Outcome open(const DeviceAddress& address) override {
        Outcome failure;
        const auto deadline = Clock::now() + m_backend->open_time(address.board);
        std::unique_ptr<Device> device = m_backend->open(address, deadline, failure);
        if (!device) {
            failure.status |= ERR;
            return failure;
        }
        const int ud = new_descriptor();
        if (ud < 0)
            return Outcome::failed(EDVR, "every descriptor is in use");
        m_devices[ud] = Open{address, std::move(device)};
        return Outcome::opened(ud);
    }

    Outcome write(int ud, const unsigned char* data, long count) override {
        Open* open = find(ud);
        if (!open)
            return Outcome::failed(EDVR, "no device with this descriptor");
        return open->device->write(data, count, Clock::now() + timeout_of(open->address.tmo));
    }

    Outcome read(int ud, unsigned char* data, long count) override {
        Open* open = find(ud);
        if (!open)
            return Outcome::failed(EDVR, "no device with this descriptor");
        return open->device->read(data, count, Clock::now() + timeout_of(open->address.tmo));
    }

    // A device goes offline alone; a board takes every device on it along.
    Outcome offline(int ud, int v) override {
        if (ud >= 0 && ud < Frame::first_device_ud) {
            if (v == 0) {
                for (auto it = m_devices.begin(); it != m_devices.end();) {
                    if (it->second.address.board != ud) {
                        ++it;
                        continue;
                    }
                    close(it->second);
                    it = m_devices.erase(it);
                }
            }
            return Outcome::done(0, false);
        }
        auto it = m_devices.find(ud);
        if (it == m_devices.end())
            return Outcome::failed(EDVR, "no device with this descriptor");
        if (v == 0) {
            close(it->second);
            m_devices.erase(it);
        }
        return Outcome::done(0, false);
    }

private:
    struct Open {
        DeviceAddress address;
        std::unique_ptr<Device> device;
    };

    Open* find(int ud) {
        auto it = m_devices.find(ud);
        return it == m_devices.end() ? nullptr : &it->second;
    }

    static void close(Open& open) {
        open.device->close(Clock::now() + timeout_of(open.address.tmo));
    }

    int new_descriptor() {
        // Descriptors stay within 16 bits, since the program keeps only those.
        for (int tries = 0; tries < 32768; ++tries) {
            const int ud = m_next_ud;
            m_next_ud = m_next_ud >= 32767 ? Frame::first_device_ud : m_next_ud + 1;
            if (!m_devices.count(ud))
                return ud;
        }
        return -1;
    }

    std::unique_ptr<Backend> m_backend;
    std::map<int, Open> m_devices;
    int m_next_ud = Frame::first_device_ud;
};

} // namespace

Frame::Frame(std::string driver_name, Setup_function setup, Reporter reporter)
    : m_site(
          {driver_name, false, first_device_ud},
          [name = driver_name, setup = std::move(setup)] {
              DriverSetup s = setup();
              CallSiteSetup out;
              if (s.backend)
                  out.driver = std::make_unique<Devices>(std::move(s.backend));
              else if (!s.fault.empty())
                  out.fault = {name + ": " + s.fault, s.fault, true, false};
              out.failure_log = std::move(s.failure_log);
              return out;
          },
          [reporter = std::move(reporter)](const std::string& caption, const Report& r) {
              reporter(caption, r.box.empty() ? r.line : r.box);
          }) {}

void Frame::show_fault(const std::string& driver, const std::string& message) {
    report(driver, {driver + ": " + message, message, true, false});
}

} // namespace driver_kit
