// Under wine: the memory one answer line takes in the log's control, and what the control's
// settings and the way of appending change in it. Each candidate is a shown log of the log's size
// and font in a process of its own, all at the same time; each takes 10,000 answer lines, and the
// figure is the working set after them, less before, per line: the memory the control has
// touched (the address space it has reserved grows in steps of tens of megabytes, too coarse
// here). The address space is what runs out: a 32-bit program has 4 GB of it on a 64-bit system.
#include "bench/support/bench_support.h"
#include "bench/win32/bare.h"
#include "ui/win32/form1.h"

#include <windows.h>

#include <richedit.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int lines = 10000;

struct Candidate {
    const char* name;
    const char* label;
};
constexpr Candidate candidates[] = {
    {"form1", "Form1"},
    {"rich", "bare rich edit"},
    {"undo0", "with no undo (EM_SETUNDOLIMIT 0)"},
    {"undoable", "with the appends undoable"},
    {"pieces", "appended 1,000 lines at a time"},
    {"nowrap", "not wrapping"},
    {"short", "lines of 10 characters"},
};

// The appends one by one as the log makes them: drawing held, the selection replaced, the undo
// history emptied, the caret shown, the drawing let go; a pass over the messages every 100.
int child(const std::string& name) {
    std::unique_ptr<Form1> form;
    HWND log = nullptr;
    if (name == "form1") {
        form = std::make_unique<Form1>();
        form->show();
        log = form->results_log().hwnd();
    } else {
        log = bare::edit(bare::log_class());
        if (!log)
            return 1;
        // Wrapping at the window's width, as the log does, or not at all.
        SendMessageW(log, EM_SETTARGETDEVICE, 0, name == "nowrap" ? 1 : 0);
        if (name == "undo0")
            SendMessageW(log, EM_SETUNDOLIMIT, 0, 0);
    }
    HWND window = GetAncestor(log, GA_ROOT);
    bare::pump_pending(window);
    const int piece = name == "pieces" ? 1000 : 1;
    std::wstring text;
    for (const std::u16string& line : bench::answer_lines(piece))
        text += name == "short" ? std::wstring(line.begin(), line.begin() + 10) + L"\r\n"
                                : std::wstring(line.begin(), line.end());
    const long before = bench::resident_kib();
    for (int done = 0; done < lines; done += piece) {
        if (form) {
            form->append_result(std::u16string(text.begin(), text.end()));
        } else {
            SendMessageW(log, WM_SETREDRAW, FALSE, 0);
            SendMessageW(log, EM_REPLACESEL, name == "undoable",
                         reinterpret_cast<LPARAM>(text.c_str()));
            if (name != "undoable")
                SendMessageW(log, EM_EMPTYUNDOBUFFER, 0, 0);
            SendMessageW(log, EM_SCROLLCARET, 0, 0);
            SendMessageW(log, WM_SETREDRAW, TRUE, 0);
            InvalidateRect(log, nullptr, FALSE);
        }
        if ((done + piece) % 100 == 0)
            bare::pump_pending(window);
    }
    bare::pump_pending(window);
    bench::answer("bytes_per_line", (bench::resident_kib() - before) * 1024.0 / lines);
    return 0;
}

std::string kib(double bytes) { return bench::fixed(bytes / 1024, 1) + " KiB"; }

int parent(int runs) {
    std::vector<std::vector<std::string>> jobs;
    for (int run = 0; run < runs; ++run)
        for (const Candidate& c : candidates)
            jobs.push_back({c.name});
    const std::vector<bench::ChildResult> results = bench::run_children(jobs);
    const std::string figure =
        "the log's memory per answer line, wine, after " + bench::thousands(lines) + " lines";
    for (int run = 0; run < runs; ++run) {
        bench::set_run(runs > 1 ? run + 1 : 0);
        std::string measured;
        bool all = true;
        double rich = 0;
        for (std::size_t i = 0; i < std::size(candidates); ++i) {
            const bench::ChildResult& r =
                results[static_cast<std::size_t>(run) * std::size(candidates) + i];
            if (!r.ok || !r.values.count("bytes_per_line")) {
                bench::report_failure(figure, "reported",
                                      std::string("the ") + candidates[i].label +
                                          " run failed: " + r.ending);
                all = false;
                break;
            }
            const double bytes = r.values.at("bytes_per_line").at(0);
            if (std::strcmp(candidates[i].name, "rich") == 0)
                rich = bytes;
            measured += std::string(i ? "; " : "") + candidates[i].label + " " + kib(bytes);
        }
        if (!all)
            continue;
        // What 4 GB of address space would hold at the bare rich edit control's cost, everything
        // else of the program aside.
        measured += " (4 GB at the bare rich edit's cost: " +
                    bench::thousands(static_cast<long long>(4294967296.0 / rich)) + " lines)";
        bench::note(figure, measured);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strncmp(argv[1], "--", 2) != 0)
        return child(argv[1]);
    return parent(bench::runs_asked(argc, argv));
}
