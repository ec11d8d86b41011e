// The datagrams with which --find asks the local network who is there, and the reading of the
// answers: the port mapper's GETPORT for the VXI-11 core channel, sent to each interface's
// broadcast address, and a one-shot mDNS query for the instrument services, sent to the mDNS
// group. Every answer comes from a stranger: nothing is trusted beyond the bytes it holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bridge::discovery {

inline constexpr int portmapper_port = 111;
inline constexpr int mdns_port = 5353;
inline constexpr std::uint32_t mdns_group = 0xE00000FB; // 224.0.0.251, link-local

// GETPORT for the VXI-11 core channel over TCP, as one UDP datagram.
std::string getport_call(std::uint32_t xid);
// The core channel's TCP port from a reply to that call; 0 when the datagram is no reply to it,
// or the server has no core channel registered.
int getport_reply(std::string_view datagram, std::uint32_t xid);

// The services an instrument or gateway announces, and what each one is.
struct Service {
    const char* name;  // "_vxi-11._tcp.local"
    const char* label; // "VXI-11"
};
extern const std::vector<Service> services;

inline constexpr std::uint16_t type_a = 1;
inline constexpr std::uint16_t type_ptr = 12;
inline constexpr std::uint16_t type_srv = 33;

// A DNS name as its labels, which may hold dots of their own ("Bench 2.5 GHz").
using Name = std::vector<std::string>;
// "_lxi._tcp.local" as a name.
Name name_of(std::string_view dotted);

struct Question {
    Name name;
    std::uint16_t type = type_ptr;
};

// A query from a port other than 5353, so that responders answer it to that port alone.
std::string mdns_query(std::uint16_t id, const std::vector<Question>& questions);

// One instance of a service that an answer tells of.
struct Announcement {
    std::string service;  // one of `services`' names
    std::string instance; // the instance's own label, as announced ("Bench analyzer")
    Name instance_name;   // the whole name, for a follow-up question
    std::string target;   // the SRV record's host name, when it came
    int port = 0;         // the SRV record's port, 0 when none came
    std::vector<std::uint32_t> addresses; // the target's A records
};

// The announcements of our services in an mDNS answer with this query id (or 0, which
// responders use for answers to the group); nothing from a datagram that is not one.
std::vector<Announcement> mdns_answers(std::string_view message, std::uint16_t id);

// An IPv4 address in dotted form.
std::string dotted(std::uint32_t address);

// Text from the network or a device as a terminal may show it: printable ASCII and valid UTF-8
// as they are, every other byte as \xNN, so that no control sequence reaches the terminal.
std::string printable(std::string_view text);

} // namespace bridge::discovery
