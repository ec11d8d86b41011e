#include "bridge/find_platform.h"

#include "platform/wide_text.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <windows.h>

#include <initguid.h>

#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <map>

namespace bridge::find {

namespace {

// A text the system hands over, up to its NUL.
std::string utf8(const wchar_t* text) { return text ? platform::narrow(text) : std::string(); }

sockaddr_in socket_address(std::uint32_t address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(static_cast<u_short>(port));
    return a;
}

class UdpSocket : public Datagrams {
public:
    explicit UdpSocket(SOCKET s) : m_s(s) {}
    ~UdpSocket() override { ::closesocket(m_s); }
    SOCKET handle() const { return m_s; }

    bool send(std::uint32_t to, int port, const std::string& bytes, std::string& why) override {
        const sockaddr_in a = socket_address(to, port);
        if (::sendto(m_s, bytes.data(), static_cast<int>(bytes.size()), 0,
                     reinterpret_cast<const sockaddr*>(&a),
                     sizeof a) == static_cast<int>(bytes.size()))
            return true;
        why = system_error(static_cast<DWORD>(WSAGetLastError()));
        return false;
    }

    bool receive(std::string& bytes, std::uint32_t& from) override {
        char buffer[9000];
        for (;;) {
            sockaddr_in a{};
            int size = sizeof a;
            const int n =
                ::recvfrom(m_s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&a), &size);
            if (n >= 0) {
                bytes.assign(buffer, static_cast<std::size_t>(n));
                from = ntohl(a.sin_addr.s_addr);
                return true;
            }
            // Winsock reports an ICMP error for an earlier datagram on the next receive.
            const int error = WSAGetLastError();
            if (error != WSAECONNRESET && error != WSAEMSGSIZE)
                return false;
        }
    }

private:
    SOCKET m_s;
};

// A value of the device's registry key (PortName), or a property of the device, as text.
std::string device_value(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property) {
    wchar_t text[512] = {};
    DWORD type = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &info, property, &type,
                                           reinterpret_cast<BYTE*>(text), sizeof text - 2, nullptr))
        return {};
    return utf8(text); // a list's first entry, for the hardware ids
}

std::string port_name(HDEVINFO set, SP_DEVINFO_DATA& info) {
    HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE)
        return {};
    wchar_t text[64] = {};
    DWORD size = sizeof text - 2;
    DWORD type = 0;
    const LONG status =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? utf8(text) : std::string();
}

// "USB\VID_0403&PID_6001&REV_0600" or "FTDIBUS\VID_0403+PID_6001+..." as "USB 0403:6001".
std::string usb_ids(const std::string& hardware_id) {
    const auto vid = hardware_id.find("VID_"), pid = hardware_id.find("PID_");
    if (vid == std::string::npos || pid == std::string::npos)
        return {};
    return "USB " + hardware_id.substr(vid + 4, 4) + ":" + hardware_id.substr(pid + 4, 4);
}

unsigned com_number(const std::string& name) {
    return static_cast<unsigned>(std::atoi(name.c_str() + std::min<std::size_t>(3, name.size())));
}

bool is_com(const std::string& name) {
    return name.size() > 3 && _strnicmp(name.c_str(), "COM", 3) == 0 && com_number(name) > 0;
}

} // namespace

std::vector<Interface> interfaces(std::string& why) {
    std::vector<Interface> out;
    ULONG size = 16 << 10;
    std::vector<unsigned char> buffer;
    ULONG status = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; status == ERROR_BUFFER_OVERFLOW && tries < 4; ++tries) {
        buffer.resize(size);
        status = GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (status == ERROR_NO_DATA)
        return out;
    if (status != NO_ERROR) {
        why = "the network interfaces cannot be listed: " + system_error(status);
        return out;
    }
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            const sockaddr* s = u->Address.lpSockaddr;
            if (!s || s->sa_family != AF_INET)
                continue;
            Interface f;
            f.name = utf8(a->FriendlyName);
            f.address = ntohl(reinterpret_cast<const sockaddr_in*>(s)->sin_addr.s_addr);
            const unsigned prefix = std::min<unsigned>(u->OnLinkPrefixLength, 32);
            f.netmask = prefix ? ~0u << (32 - prefix) : 0;
            // Windows keeps no broadcast address: it is the subnet's last, where there is one.
            if (prefix >= 1 && prefix <= 30)
                f.broadcast = f.address | ~f.netmask;
            f.multicast = !(a->Flags & IP_ADAPTER_NO_MULTICAST);
            out.push_back(f);
        }
    }
    return out;
}

std::unique_ptr<Datagrams> Datagrams::open(const Interface& on, std::string& why) {
    if (!start_winsock()) {
        why = "winsock could not be started";
        return nullptr;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        why = system_error(static_cast<DWORD>(WSAGetLastError()));
        return nullptr;
    }
    auto socket = std::make_unique<UdpSocket>(s);
    u_long nonblocking = 1;
    const BOOL one = TRUE;
    const DWORD ttl = 255; // mDNS's own: a responder ignores a query with less
    in_addr group_interface{};
    group_interface.s_addr = htonl(on.address);
    const sockaddr_in self = socket_address(on.address, 0);
    if (::ioctlsocket(s, FIONBIO, &nonblocking) != 0 ||
        ::setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&one),
                     sizeof one) != 0 ||
        ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF,
                     reinterpret_cast<const char*>(&group_interface),
                     sizeof group_interface) != 0 ||
        ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, reinterpret_cast<const char*>(&ttl),
                     sizeof ttl) != 0 ||
        ::bind(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
        why = system_error(static_cast<DWORD>(WSAGetLastError()));
        return nullptr;
    }
    return socket;
}

void wait_any(const std::vector<Datagrams*>& sockets, Deadline deadline) {
    fd_set ready;
    FD_ZERO(&ready);
    for (Datagrams* d : sockets)
        FD_SET(static_cast<UdpSocket*>(d)->handle(), &ready);
    const long long left = std::min<long long>(milliseconds_left(deadline), 1 << 30);
    timeval tv{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
    ::select(0, &ready, nullptr, nullptr, &tv);
}

std::vector<SerialPort> serial_ports() {
    std::map<unsigned, SerialPort> ports;
    // The ports that serial drivers have made, by their device names.
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            wchar_t name[256], data[64] = {};
            DWORD name_size = 256, data_size = sizeof data - 2, type = 0;
            if (RegEnumValueW(key, i, name, &name_size, nullptr, &type,
                              reinterpret_cast<BYTE*>(data), &data_size) != ERROR_SUCCESS)
                break;
            const std::string com = utf8(data);
            if (type == REG_SZ && is_com(com))
                ports[com_number(com)] = {com, utf8(name), {}, {}};
        }
        RegCloseKey(key);
    }
    // What the device manager knows of each: its name, its USB ids, its bus.
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof info;
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
            const std::string com = port_name(set, info);
            if (!is_com(com))
                continue;
            SerialPort& p = ports[com_number(com)];
            p.name = com;
            p.description = device_value(set, info, SPDRP_FRIENDLYNAME);
            const std::string ids = usb_ids(device_value(set, info, SPDRP_HARDWAREID));
            if (!ids.empty())
                p.description += (p.description.empty() ? "" : ", ") + ids;
            // A built-in or Bluetooth port is no USB adapter; opening a Bluetooth one calls
            // the paired device, and can take long.
            const std::string bus = device_value(set, info, SPDRP_ENUMERATOR_NAME);
            if (!bus.empty() && _stricmp(bus.c_str(), "USB") != 0 &&
                _stricmp(bus.c_str(), "FTDIBUS") != 0)
                p.not_asked = "on " + bus + ", not USB";
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    std::vector<SerialPort> out;
    for (auto& [number, port] : ports)
        out.push_back(port);
    return out;
}

ProbeOpen open_for_probe(const std::string& port) {
    ProbeOpen out;
    Connection c = open_serial(port, Clock::now());
    // A COM port is one program's at a time: access is denied to the others.
    out.busy = c.failure == Failure::permission;
    out.why = out.busy ? "another program has it open" : c.why;
    out.stream = std::move(c.stream);
    return out;
}

} // namespace bridge::find
