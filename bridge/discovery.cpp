#include "bridge/discovery.h"

#include "bridge/xdr.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

namespace bridge::discovery {

const std::vector<Service> services = {
    {"_vxi-11._tcp.local", "VXI-11"},
    {"_lxi._tcp.local", "LXI"},
    {"_scpi-raw._tcp.local", "SCPI socket"},
};

std::string getport_call(std::uint32_t xid) {
    // The stream's record mark has no place in a datagram.
    return call_record(xid, portmapper_program, portmapper_version, portmapper_getport,
                       core_channel_getport_arguments())
        .substr(4);
}

int getport_reply(std::string_view datagram, std::uint32_t xid) {
    const std::string record(datagram);
    std::size_t results = 0;
    std::string why;
    if (check_reply(record, xid, results, why) != Reply::ok)
        return 0;
    XdrReader in(record, results);
    const std::uint32_t port = in.u32();
    return in.ok() && port <= 65535 ? static_cast<int>(port) : 0;
}

Name name_of(std::string_view dotted) {
    Name out;
    std::size_t start = 0;
    while (start < dotted.size()) {
        const std::size_t dot = std::min(dotted.find('.', start), dotted.size());
        out.emplace_back(dotted.substr(start, dot - start));
        start = dot + 1;
    }
    return out;
}

namespace {

void put16(std::string& out, unsigned value) {
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

void put_name(std::string& out, const Name& name) {
    for (const std::string& label : name) {
        out += static_cast<char>(std::min<std::size_t>(label.size(), 63));
        out += label.substr(0, 63);
    }
    out += '\0';
}

bool same_label(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool same_name(const Name& a, const Name& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_label);
}

// Whether `name` is an instance of `service`: one label, then the service's name.
bool instance_of(const Name& name, const Name& service) {
    return name.size() == service.size() + 1 &&
           std::equal(service.begin(), service.end(), name.begin() + 1, same_label);
}

// The message's bytes, every read bounded by its end.
class Message {
public:
    explicit Message(std::string_view bytes) : m_bytes(bytes) {}
    std::size_t size() const { return m_bytes.size(); }

    std::optional<unsigned> u16(std::size_t at) const {
        if (at + 2 > m_bytes.size())
            return std::nullopt;
        return (byte(at) << 8) | byte(at + 1);
    }

    // The name at `at`, following compression pointers, each of which must point to an earlier
    // place, so that no loop of pointers holds the reader; `next` is where the name ends here.
    std::optional<Name> name(std::size_t at, std::size_t& next) const {
        Name out;
        std::size_t length = 0;
        bool jumped = false;
        for (;;) {
            if (at >= m_bytes.size())
                return std::nullopt;
            const unsigned size = byte(at);
            if ((size & 0xC0) == 0xC0) {
                if (at + 1 >= m_bytes.size())
                    return std::nullopt;
                const std::size_t target = ((size & 0x3F) << 8) | byte(at + 1);
                if (target >= at)
                    return std::nullopt;
                if (!jumped)
                    next = at + 2;
                jumped = true;
                at = target;
                continue;
            }
            if (size & 0xC0)
                return std::nullopt;
            if (size == 0) {
                if (!jumped)
                    next = at + 1;
                return out;
            }
            length += size + 1;
            if (at + 1 + size > m_bytes.size() || length > 255)
                return std::nullopt;
            out.emplace_back(m_bytes.substr(at + 1, size));
            at += 1 + size;
        }
    }

private:
    unsigned byte(std::size_t at) const { return static_cast<unsigned char>(m_bytes[at]); }
    std::string_view m_bytes;
};

struct Record {
    Name owner;
    unsigned type = 0;
    std::size_t data = 0;
    std::size_t size = 0;
};

// The records after the questions, as far as the message holds whole ones.
std::vector<Record> records(const Message& m) {
    std::vector<Record> out;
    const auto questions = m.u16(4);
    if (!questions)
        return out;
    unsigned count = 0;
    for (std::size_t at : {6u, 8u, 10u})
        count += m.u16(at).value_or(0);
    std::size_t at = 12;
    for (unsigned i = 0; i < *questions; ++i) {
        std::size_t next = 0;
        if (!m.name(at, next))
            return out;
        at = next + 4;
    }
    for (unsigned i = 0; i < count; ++i) {
        Record r;
        std::size_t next = 0;
        auto owner = m.name(at, next);
        const auto type = m.u16(next);
        const auto size = m.u16(next + 8);
        if (!owner || !type || !size || next + 10 + *size > m.size())
            break;
        r.owner = std::move(*owner);
        r.type = *type;
        r.data = next + 10;
        r.size = *size;
        at = r.data + r.size;
        out.push_back(std::move(r));
    }
    return out;
}

} // namespace

std::string mdns_query(std::uint16_t id, const std::vector<Question>& questions) {
    std::string out;
    put16(out, id);
    put16(out, 0); // a standard query
    put16(out, static_cast<unsigned>(questions.size()));
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    for (const Question& q : questions) {
        put_name(out, q.name);
        put16(out, q.type);
        put16(out, 1); // class IN
    }
    return out;
}

std::vector<Announcement> mdns_answers(std::string_view bytes, std::uint16_t id) {
    const Message m(bytes);
    const auto their_id = m.u16(0);
    const auto flags = m.u16(2);
    // An answer (QR set), to a standard query.
    if (!their_id || !flags || !(*flags & 0x8000) || ((*flags >> 11) & 0xF) != 0 ||
        (*their_id != id && *their_id != 0))
        return {};
    const std::vector<Record> all = records(m);
    std::vector<Announcement> out;
    auto announcement = [&](const Name& instance, const char* service) -> Announcement& {
        for (Announcement& a : out)
            if (same_name(a.instance_name, instance))
                return a;
        Announcement a;
        a.service = service;
        a.instance_name = instance;
        a.instance = instance.front();
        out.push_back(std::move(a));
        return out.back();
    };
    // The instances, from the pointers to them and from their own SRV records.
    for (const Record& r : all) {
        for (const Service& s : services) {
            const Name service = name_of(s.name);
            std::size_t next = 0;
            if (r.type == type_ptr && same_name(r.owner, service)) {
                if (auto instance = m.name(r.data, next);
                    instance && instance_of(*instance, service))
                    announcement(*instance, s.name);
            } else if (r.type == type_srv && instance_of(r.owner, service)) {
                announcement(r.owner, s.name);
            }
        }
    }
    for (Announcement& a : out) {
        for (const Record& r : all) {
            std::size_t next = 0;
            if (r.type != type_srv || r.size < 7 || !same_name(r.owner, a.instance_name))
                continue;
            if (auto target = m.name(r.data + 6, next)) {
                a.port = static_cast<int>(m.u16(r.data + 4).value_or(0));
                a.target.clear();
                for (const std::string& label : *target)
                    a.target += (a.target.empty() ? "" : ".") + label;
                for (const Record& host : all)
                    if (host.type == type_a && host.size == 4 && same_name(host.owner, *target))
                        a.addresses.push_back(
                            (static_cast<std::uint32_t>(*m.u16(host.data)) << 16) |
                            *m.u16(host.data + 2));
            }
        }
    }
    return out;
}

std::string dotted(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

namespace {

// The length of the valid UTF-8 sequence at `at` for a character from U+00A0 up (none of the
// C1 controls), or 0.
std::size_t utf8_length(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (n == 0 || at + n > text.size() || c > 0xF4)
        return 0;
    std::uint32_t code = c & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0xA0, 0x800, 0x10000};
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::string printable(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
        } else if (const std::size_t n = c >= 0x80 ? utf8_length(text, i) : 0) {
            out += text.substr(i, n);
            i += n;
        } else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
            ++i;
        }
    }
    return out;
}

} // namespace bridge::discovery
