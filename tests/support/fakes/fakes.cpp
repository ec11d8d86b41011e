#include "tests/support/fakes/fakes.h"

#include "tests/support/fakes/net.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <utility>

namespace fakes {

namespace {

const std::pair<const char*, Fault> fault_table[] = {
    {"none", Fault::none},
    {"refuse", Fault::refuse},
    {"silent", Fault::silent},
    {"drop-mid-reply", Fault::drop_mid_reply},
    {"vxi11-timeout", Fault::vxi11_timeout},
    {"vxi11-io-error", Fault::vxi11_io_error},
    {"vxi11-invalid-link", Fault::vxi11_invalid_link},
    {"long-reply", Fault::long_reply},
    {"adapter-read-limit", Fault::adapter_read_limit},
    {"huge-fragment", Fault::huge_fragment},
    {"wrong-xid", Fault::wrong_xid},
    {"endless-reply", Fault::endless_reply},
    {"flood", Fault::flood},
    {"empty-fragments", Fault::empty_fragments},
    {"junk-after-reply", Fault::junk_after_reply},
    {"huge-answer", Fault::huge_answer},
    {"echo", Fault::echo},
    {"late-answer", Fault::late_answer},
};

} // namespace

std::optional<Fault> parse_fault(const std::string& name) {
    for (const auto& [text, fault] : fault_table)
        if (name == text)
            return fault;
    return std::nullopt;
}

bool fault_applies(Fault fault, const std::string& kind) {
    const bool vxi11 = kind.rfind("vxi11-", 0) == 0;
    switch (fault) {
    case Fault::vxi11_timeout:
    case Fault::vxi11_io_error:
    case Fault::vxi11_invalid_link:
    case Fault::huge_fragment:
    case Fault::wrong_xid:
    case Fault::empty_fragments:
    case Fault::junk_after_reply: return vxi11;
    case Fault::huge_answer: return kind == "scpi";
    case Fault::adapter_read_limit:
    case Fault::echo:
    case Fault::late_answer: return kind.rfind("prologix-", 0) == 0;
    default: return true;
    }
}

const char* fault_names() {
    return "none, refuse, silent, drop-mid-reply, vxi11-timeout, vxi11-io-error, "
           "vxi11-invalid-link, long-reply, adapter-read-limit, huge-fragment, wrong-xid, "
           "endless-reply, flood, empty-fragments, junk-after-reply, huge-answer, echo, "
           "late-answer";
}

std::optional<AdapterModes> parse_adapter_modes(const std::string& list, std::string& why) {
    AdapterModes modes;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string mode = list.substr(start, comma - start);
        start = comma + 1;
        if (mode == "prologix")
            modes.family = AdapterModes::Family::prologix;
        else if (mode == "ar488")
            modes.family = AdapterModes::Family::ar488;
        else if (mode == "deaf-after-open")
            modes.deaf_after_open = true;
        else if (mode == "small-buffer")
            modes.small_buffer = true;
        else if (mode == "no-end-mark")
            modes.no_end_mark = true;
        else if (mode == "device-mode")
            modes.device_mode = true;
        else {
            why = "unknown adapter mode '" + mode +
                  "' (known: prologix, ar488, deaf-after-open, small-buffer, no-end-mark, "
                  "device-mode)";
            return std::nullopt;
        }
    }
    return modes;
}

void send_without_end(int fd, const std::string& chunk) {
    while (write_all(fd, chunk)) {
    }
}

bool misbehave_on_connect(int fd, Fault fault, const std::string& flood_chunk) {
    switch (fault) {
    case Fault::refuse: return true;
    case Fault::silent: {
        char sink[4096];
        while (read(fd, sink, sizeof sink) > 0) {
        }
        return true;
    }
    case Fault::flood: send_without_end(fd, flood_chunk); return true;
    default: return false;
    }
}

void announce(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace fakes
