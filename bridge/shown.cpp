#include "bridge/shown.h"

#include <cstdio>

namespace bridge {

std::string shown(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        }
    }
    return out;
}

std::string excerpt(std::string_view text, char mark, std::size_t limit) {
    if (text.size() <= limit)
        return mark + shown(text) + mark;
    return mark + shown(text.substr(0, limit)) + "..." + mark + " (" + std::to_string(text.size()) +
           " bytes)";
}

} // namespace bridge
