#include "gpib/gpib.h"
#include "ui/qt/form1.h"
#include "ui/qt/window_icon.h"

#include <QApplication>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// What a person can do about a missing display, on the same line as what is missing. The
// toolkit's own VNC server listens on every network interface, without a password, and takes no
// address to listen on: anyone on the lab's network could press the buttons.
const char* const x_remedy =
    "log in with \"ssh -X\" to forward X; for VNC, use an X server that listens on loopback only "
    "(such as \"Xvnc -localhost\") through an SSH tunnel (\"ssh -L\"), not QT_QPA_PLATFORM=vnc, "
    "which cannot be bound to loopback and listens on every network interface without a password";
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
#define WAYLAND_PLUGIN_PACKAGE "qt6-wayland"
#else
#define WAYLAND_PLUGIN_PACKAGE "qtwayland5"
#endif
// A Wayland session without X: the toolkit needs its Wayland plugin, or the session XWayland.
const char* const wayland_remedy =
    "a Wayland session without X needs the toolkit's Wayland plugin: "
    "install " WAYLAND_PLUGIN_PACKAGE " and run with QT_QPA_PLATFORM=wayland, or start XWayland";

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

[[noreturn]] void no_display(const std::string& what) {
    bool wayland_only =
        setting("DISPLAY").empty() &&
        (!setting("WAYLAND_DISPLAY").empty() || setting("QT_QPA_PLATFORM").starts_with("wayland"));
    std::fprintf(stderr, "orvanel: %s: %s.\n", what.c_str(),
                 wayland_only ? wayland_remedy : x_remedy);
    std::fflush(stderr);
    // The toolkit may be half started: nothing of it is torn down on the way out.
    std::_Exit(1);
}

// The window-system settings in force, for the message; the toolkit reads them itself.
std::string display_settings() {
    std::string named;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (setting(name).empty())
            continue;
        named += (named.empty() ? "" : ", ") + std::string(name) + "=" + setting(name);
    }
    return named;
}

// The toolkit ends the process with an abort and a core dump when it cannot open the window
// system. While it starts, its messages are held back: a fatal one means the window system
// could not be opened, said in one line with the toolkit's first reason; otherwise they go out
// as they came once it has started.
bool starting = false;
QtMessageHandler toolkit_handler = nullptr;
struct Held {
    QtMsgType type;
    QByteArray category; // empty for the default category
    QString text;
};
QList<Held> held;

void on_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (!starting) {
        toolkit_handler(type, context, text);
        return;
    }
    if (type != QtFatalMsg) {
        held.append({type, QByteArray(context.category), text});
        return;
    }
    std::string why = held.isEmpty() ? text.section(QChar('\n'), 0, 0).toStdString()
                                     : held.first().text.toStdString();
    no_display("cannot open the window system (" + display_settings() + "; " + why + ")");
}

void started() {
    starting = false;
    for (const Held& h : held) {
        const char* category = h.category.isEmpty() ? nullptr : h.category.constData();
        toolkit_handler(h.type, QMessageLogContext(nullptr, 0, nullptr, category), h.text);
    }
    held.clear();
}

} // namespace

int main(int argc, char** argv) {
    if (display_settings().empty())
        no_display("no display to show the window on (DISPLAY is not set)");
    // The program takes no arguments: the toolkit is handed the program's name alone, so that
    // none of its own options (a caption, a geometry, a style sheet to read) applies. The
    // environment's settings, the platform and the scaling, still do.
    static char name[] = "orvanel";
    char* toolkit_argv[] = {argc > 0 && argv[0] ? argv[0] : name, nullptr};
    int toolkit_argc = 1;

    toolkit_handler = qInstallMessageHandler(on_message);
    starting = true;
    QApplication app(toolkit_argc, toolkit_argv);
    started();
    // The application name, not the display name, which would change the window's caption.
    QApplication::setApplicationName(QStringLiteral("Orvanel"));
    QApplication::setApplicationVersion(QStringLiteral(ORVANEL_VERSION_TEXT));
    // The desktop entry's name: a desktop ties the window to its launcher by it (and by the
    // window class, "Orvanel" after the application name, which the entry names as well).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Orvanel"));
    QApplication::setWindowIcon(window_icon());

    Form1 form;
    set_registration_reporter([&form](const std::string& message) { form.show_error(message); });
    form.show();
    return app.exec();
}
