#include "sim/stand_in.h"

#include "sim/fault_report.h"

#include <cerrno>
#include <cstring>
#include <memory>

namespace sim {

namespace {

// The trace: every line written whole and at once, each write checked; the first that fails
// ends the trace, and says so.
class TraceFile : public driver_kit::LineSink {
public:
    TraceFile(std::unique_ptr<std::FILE, CloseFile> file, std::string name)
        : m_file(std::move(file)), m_name(std::move(name)) {}

    bool recording() const override { return false; }

    std::optional<driver_kit::Report> write(const std::string& line) override {
        if (!m_file)
            return std::nullopt;
        if (std::fwrite(line.data(), 1, line.size(), m_file.get()) == line.size() &&
            std::fflush(m_file.get()) == 0)
            return std::nullopt;
        const std::string reason = std::strerror(errno);
        m_file.reset();
        return driver_kit::Report{"gpib simulator: the trace file " + m_name +
                                      " could not be written: " + reason +
                                      "; it ends there, and the analyzer answers on",
                                  {},
                                  true,
                                  true};
    }

private:
    std::unique_ptr<std::FILE, CloseFile> m_file;
    std::string m_name;
};

driver_kit::CallSite::Setup_function setup_of(std::shared_ptr<Setup> setup) {
    return [setup] {
        driver_kit::CallSiteSetup out;
        if (setup->trace)
            out.lines = std::make_unique<TraceFile>(std::move(setup->trace), setup->trace_name);
        if (!setup->faults.empty()) {
            out.fault = faults_report(setup->faults);
            return out;
        }
        if (!setup->scenario.replay.empty()) {
            const std::vector<std::string> notes = setup->recording.notes();
            if (!notes.empty())
                out.notes.push_back(notes_report(notes));
        }
        out.driver = std::make_unique<Simulator>(std::move(*setup));
        return out;
    };
}

} // namespace

StandIn::StandIn() : StandIn(read_setup()) {}

StandIn::StandIn(Setup setup)
    : m_faults(setup.faults),
      m_site({fault_caption, false, 1}, setup_of(std::make_shared<Setup>(std::move(setup)))) {}

bool StandIn::answer_waiting(int ud) {
    std::lock_guard<std::mutex> lock(m_site.mutex());
    auto* simulator = static_cast<Simulator*>(m_site.driver());
    return simulator && simulator->answer_waiting(ud);
}

} // namespace sim
