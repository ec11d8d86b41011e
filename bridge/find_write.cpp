#include "bridge/find_write.h"

#include "bridge/backend.h"
#include "bridge/settings.h"

#include "driver_kit/settings_search.h"

#include <toml++/toml.h>

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace bridge::find {

namespace fs = std::filesystem;

namespace {

std::string resource_line(const std::string& resource) { return "resource = \"" + resource + "\""; }

struct Lines {
    std::vector<std::string> lines; // without their line ends
    std::string end = "\n";         // the file's own: CR LF when its first line has it
    bool ends_with_break = true;
};

Lines split_lines(const std::string& text) {
    Lines out;
    const auto lf = text.find('\n');
    if (lf != std::string::npos && lf > 0 && text[lf - 1] == '\r')
        out.end = "\r\n";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find('\n', start);
        out.ends_with_break = stop != std::string::npos;
        if (stop == std::string::npos)
            stop = text.size();
        std::string line = text.substr(start, stop - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.lines.push_back(line);
        start = stop + 1;
    }
    return out;
}

std::string join(const Lines& l) {
    std::string out;
    for (std::size_t i = 0; i < l.lines.size(); ++i)
        out += l.lines[i] + (i + 1 < l.lines.size() || l.ends_with_break ? l.end : "");
    return out;
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t") == std::string::npos; }

// Only blanks, or a comment.
bool nothing_else(std::string_view rest) {
    const auto at = rest.find_first_not_of(" \t");
    return at == std::string::npos || rest[at] == '#';
}

// Whether the line is the header "[board.0]" and nothing more.
bool board_header(const std::string& line) {
    std::string bare;
    for (char c : line)
        if (c != ' ' && c != '\t')
            bare += c;
    return bare.rfind("[board.0]", 0) == 0 && nothing_else(bare.substr(9));
}

// Whether the bridge reads the text as board 0 on that resource.
std::string check_result(const std::string& text, const std::string& file_name,
                         const std::string& resource) {
    try {
        const Settings s = parse_settings(text, file_name);
        const auto board = s.boards.find(0);
        if (board != s.boards.end() && board->second.resource_text == resource)
            return {};
        return "the bridge would not read the resource there";
    } catch (const SettingsError& e) {
        return std::string("the bridge could not read it afterwards: ") + e.what();
    }
}

Edited edited(const std::string& text, const std::string& file_name, const std::string& resource) {
    Edited out;
    toml::table root;
    try {
        root = toml::parse(text, file_name);
    } catch (const toml::parse_error& e) {
        out.fault = "line " + std::to_string(e.source().begin.line) + " is not TOML (" +
                    std::string(e.description()) + ")";
        return out;
    }
    Lines l = split_lines(text);
    const toml::table* board = root.at_path("board.0").as_table();
    if (!board) {
        if (!l.lines.empty() && !blank(l.lines.back()))
            l.lines.push_back("");
        l.lines.push_back("[board.0]");
        l.lines.push_back(resource_line(resource));
        l.ends_with_break = true;
        out.line = static_cast<int>(l.lines.size());
        out.text = join(l);
        return out;
    }
    for (const auto& [key, value] : *board) {
        if (key.str() != "resource")
            continue;
        const auto& k = key.source();
        const auto& v = value.source();
        const std::string& line = l.lines[k.begin.line - 1];
        if (k.begin.line != v.end.line || !blank(line.substr(0, k.begin.column - 1)) ||
            !nothing_else(std::string_view(line).substr(v.end.column - 1))) {
            out.fault =
                "its resource (line " + std::to_string(k.begin.line) + ") is not a line of its own";
            return out;
        }
        out.line = static_cast<int>(k.begin.line);
        out.old_line = line;
        l.lines[k.begin.line - 1] = line.substr(0, k.begin.column - 1) + resource_line(resource);
        out.text = join(l);
        return out;
    }
    const auto header = board->source().begin.line;
    if (header < 1 || header > l.lines.size() || !board_header(l.lines[header - 1])) {
        out.fault = "its board 0 has no resource, and no [board.0] line to put one under";
        return out;
    }
    l.lines.insert(l.lines.begin() + header, resource_line(resource));
    out.line = static_cast<int>(header + 1);
    out.text = join(l);
    return out;
}

} // namespace

Edited with_resource(const std::string& text, const std::string& file_name,
                     const std::string& resource) {
    Edited out = edited(text, file_name, resource);
    if (out.fault.empty())
        out.fault = check_result(out.text, file_name, resource);
    return out;
}

std::string new_settings(const std::string& resource) {
    return "# The Orvanel bridge's settings, written by orvanel-bridge-check --find --write.\n"
           "# The sample settings file shows every setting (failure_log, connect_timeout, "
           "portmapper_port).\n\n[board.0]\n" +
           resource_line(resource) + "\n";
}

namespace {

std::string shown(const fs::path& path) { return driver_kit::display(path); }

int failed(std::FILE* out, const std::string& why, const std::string& advice) {
    std::fprintf(out, "FAILED: writing the settings file: %s\nWhat to do: %s\n", why.c_str(),
                 advice.c_str());
    return 1;
}

// The offered line the person picks by its number; nothing when they pick none.
std::optional<std::size_t> choose(const std::vector<Line>& offered, const fs::path& file,
                                  Asker& asker, std::FILE* out) {
    const std::string question = "Which line goes into " + shown(file) + "? Its number (1 to " +
                                 std::to_string(offered.size()) + "), or Enter for none: ";
    for (;;) {
        const std::optional<std::string> answer = asker.ask(question);
        if (!answer || answer->empty())
            return std::nullopt;
        std::size_t used = 0;
        std::size_t number = 0;
        try {
            number = std::stoul(*answer, &used);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used == answer->size() && number >= 1 && number <= offered.size())
            return number - 1;
        std::fprintf(out, "'%s' is not one of the numbers.\n", answer->c_str());
    }
}

bool yes(Asker& asker, const std::string& question) {
    const std::optional<std::string> answer = asker.ask(question + " [y/N] ");
    return answer && (*answer == "y" || *answer == "Y" || *answer == "yes");
}

std::optional<std::string> read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof())
        return std::nullopt;
    return text.str();
}

// A file that did not exist, created so that none that came meanwhile is replaced.
std::string create_new(const fs::path& file, const std::string& text) {
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    if (error)
        return shown(file.parent_path()) + " cannot be made: " + error.message();
#ifdef _WIN32
    const int fd =
        ::_wopen(file.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
#endif
    if (fd < 0)
        return shown(file) + " cannot be created: " + std::generic_category().message(errno);
#ifdef _WIN32
    const bool written = ::_write(fd, text.data(), static_cast<unsigned>(text.size())) ==
                         static_cast<int>(text.size());
    const bool closed = ::_close(fd) == 0;
#else
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const bool closed = ::close(fd) == 0;
#endif
    if (written && closed)
        return {};
    fs::remove(file, error);
    return shown(file) + " could not be written whole";
}

// The file's new text in a file beside it, then put in its place: the old text stays whole
// until the new one is.
std::string replace(const fs::path& file, const std::string& text) {
    std::error_code error;
    const fs::path real = fs::is_symlink(file, error) ? fs::canonical(file, error) : file;
    if (error)
        return shown(file) + " is a link that leads nowhere: " + error.message();
    fs::path next = real;
    next += ".written-by-find";
    if (fs::exists(next, error))
        return shown(next) + " is in the way (left from an earlier try?): remove it first";
    if (std::string why = create_new(next, text); !why.empty())
        return why;
    fs::permissions(next, fs::status(real, error).permissions(), error);
    fs::rename(next, real, error);
    if (!error)
        return {};
    fs::remove(next, error);
    return shown(real) + " cannot be replaced: " + error.message();
}

} // namespace

int write_chosen(const std::vector<Line>& offered, const Target& target, Asker& asker,
                 std::FILE* out) {
    if (!target.user)
        return failed(out,
#ifdef _WIN32
                      "APPDATA is not set, so there is no user's settings folder",
#else
                      "HOME is not set, so there is no user's settings folder",
#endif
                      "paste the line into the settings file yourself");
    const fs::path& file = *target.user;
    std::size_t chosen = 0;
    if (offered.size() > 1) {
        if (!asker.terminal())
            return failed(out,
                          std::to_string(offered.size()) +
                              " lines were found, and there is no terminal to ask which one",
                          "run orvanel-bridge-check --find --write in a terminal, or paste the "
                          "line into " +
                              shown(file) + " yourself");
        const auto picked = choose(offered, file, asker, out);
        if (!picked) {
            std::fprintf(out, "Nothing written.\n");
            return 0;
        }
        chosen = *picked;
    }
    const std::string& resource = offered[chosen].resource;
    std::error_code error;
    const bool exists = fs::exists(file, error) || fs::is_symlink(file, error);
    Edited edit;
    std::string why;
    if (exists) {
        const std::optional<std::string> text =
            fs::is_regular_file(file, error) ? read_text(file) : std::nullopt;
        if (!text)
            return failed(out, shown(file) + " is not a file that can be read",
                          "check the file and that you may read it");
        edit = with_resource(*text, shown(file), resource);
        if (!edit.fault.empty())
            return failed(out, shown(file) + ": " + edit.fault,
                          "correct the file, or put " + resource_line(resource) +
                              " under [board.0] yourself");
        if (edit.old_line.find(resource_line(resource)) != std::string::npos) {
            std::fprintf(out, "%s line %d has that line already; nothing changed.\n",
                         shown(file).c_str(), edit.line);
            return 0;
        }
        if (!asker.terminal())
            return failed(out,
                          shown(file) + " exists, and there is no terminal to ask before "
                                        "changing it",
                          "run orvanel-bridge-check --find --write in a terminal, or put " +
                              resource_line(resource) + " under [board.0] yourself");
        const std::string question =
            edit.old_line.empty()
                ? shown(file) + " has no [board.0]. Add one at its end with " +
                      resource_line(resource) + "?"
                : shown(file) + " line " + std::to_string(edit.line) + " is\n    " + edit.old_line +
                      "\nReplace it with " + resource_line(resource) + "?";
        if (!yes(asker, question)) {
            std::fprintf(out, "Nothing written.\n");
            return 0;
        }
        why = replace(file, edit.text);
    } else {
        // Made from every user's file, when there is one, so that nothing else in force changes.
        std::optional<std::string> base;
        if (target.system && fs::is_regular_file(*target.system, error))
            base = read_text(*target.system);
        if (base)
            edit = with_resource(*base, shown(file), resource);
        if (!base || !edit.fault.empty())
            edit = with_resource(new_settings(resource), shown(file), resource);
        why = create_new(file, edit.text);
    }
    if (!why.empty())
        return failed(out, why, "check that you may write there, or paste the line yourself");
    std::fprintf(out, "Written: %s line %d: %s\n", shown(file).c_str(), edit.line,
                 resource_line(resource).c_str());
    if (!target.named.empty())
        std::fprintf(out,
                     "Note: ORVANEL_BRIDGE_SETTINGS names %s, which the bridge reads instead "
                     "while the variable is set.\n",
                     target.named.c_str());
    std::fprintf(out, "Run orvanel-bridge-check to try it.\n");
    return 0;
}

namespace {

class Terminal : public Asker {
public:
    bool terminal() const override {
#ifdef _WIN32
        return ::_isatty(0) && ::_isatty(1);
#else
        return ::isatty(0) && ::isatty(1);
#endif
    }
    std::optional<std::string> ask(const std::string& question) override {
        std::printf("%s", question.c_str());
        std::fflush(stdout);
        char line[256];
        if (!std::fgets(line, sizeof line, stdin))
            return std::nullopt;
        std::string answer(line);
        const auto first = answer.find_first_not_of(" \t");
        const auto last = answer.find_last_not_of(" \t\r\n");
        return first == std::string::npos || last == std::string::npos
                   ? std::string()
                   : answer.substr(first, last - first + 1);
    }
};

} // namespace

int write_chosen(const std::vector<Line>& offered) {
    const driver_kit::SettingsPlaces places = driver_kit::settings_places(settings_name);
    Target target{places.user, places.system, {}};
    if (const char* named = std::getenv(settings_variable); named && *named)
        target.named = named;
    Terminal terminal;
    return write_chosen(offered, target, terminal, stdout);
}

} // namespace bridge::find
