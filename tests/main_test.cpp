// The program's own main, compiled under another name and run until its window shows: the name
// and version it gives the application, no driver loaded before the first click, and the box
// its reporter shows for a refused registration before the program ends; the window's icon.
#include "tests/support/form_expectations.h"
#include "tests/support/refusals.h"
#include "tests/support/sim_bus.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

int orvanel_main(int argc, char** argv);

using namespace testing_support;

namespace {

// What a test does once main's window shows; it runs from main's own event loop.
std::function<void(QWidget& form)> on_shown;
// Whether each message box is reported as it opens, from the application's start on.
bool watch_boxes = false;

QWidget* the_form() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("Form1"))
            return w;
    return nullptr;
}

// Each message box as it opens: what it shows, on the error output, then answered with OK.
void report_boxes() {
    auto* watch = new QTimer(QCoreApplication::instance());
    QObject::connect(watch, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible())
                continue;
            std::fprintf(stderr, "box %s: %s / critical %d / only OK %d / owned %d\n",
                         box->windowTitle().toUtf8().constData(), box->text().toUtf8().constData(),
                         box->icon() == QMessageBox::Critical,
                         box->standardButtons() == QMessageBox::Ok,
                         box->parentWidget() && box->parentWidget() == the_form());
            box->accept();
        }
    });
    watch->start(10);
}

// Runs as main's application starts; the timer fires once its event loop runs.
void watch_the_start() {
    if (watch_boxes)
        report_boxes();
    QTimer::singleShot(0, [] {
        QWidget* form = the_form();
        if (form && form->isVisible() && on_shown)
            on_shown(*form);
    });
}
Q_COREAPP_STARTUP_FUNCTION(watch_the_start)

int run_main(std::function<void(QWidget& form)> then) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    on_shown = std::move(then);
    // A program name of its own: the application's name must not come from the file's name.
    char program[] = "main-test";
    char* argv[] = {program, nullptr};
    return orvanel_main(1, argv);
}

bool loaded(const std::string& library) {
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return handle != nullptr;
}

// Whether any of the toolkit's image-format plugins is mapped into this process.
bool image_plugin_loaded() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("/imageformats/") != std::string::npos)
            return true;
    return false;
}

} // namespace

TEST(Main, NamesTheApplicationAndShowsTheWindowWithNoDriverLoaded) {
    // A driver loaded too early would be this one, by this path.
    SimBus bus;
    ASSERT_FALSE(loaded(stand_in_library()));
    bool shown = false;
    bool driver_loaded = true;
    QString name, version, display_name, caption;
    ASSERT_EQ(run_main([&](QWidget& form) {
                  shown = true;
                  driver_loaded = loaded(stand_in_library()) || loaded("libgpib.so.0");
                  name = QCoreApplication::applicationName();
                  version = QCoreApplication::applicationVersion();
                  display_name = QGuiApplication::applicationDisplayName();
                  caption = form.windowTitle();
                  QCoreApplication::quit();
              }),
              0);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(driver_loaded);
    EXPECT_EQ(name.toStdString(), expected_form::application_title);
    EXPECT_EQ(version.toStdString(), expected_form::version_text);
    // The display name follows the name; set apart, it would change the window's caption.
    EXPECT_EQ(display_name.toStdString(), expected_form::application_title);
    EXPECT_EQ(caption.toStdString(), expected_form::caption);
}

// The refusals that end the program: main's reporter shows each in the window's error box, then
// the program ends with status 1.
TEST(Main, ARefusedRegistrationIsShownInTheWindowsBoxThenEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.result);
        SimBus refusing("time = \"virtual\"\nregister = [" + std::to_string(c.result) + "]\n",
                        stand_in_with_registration());
        auto run = [] {
            watch_boxes = true;
            run_main([](QWidget& form) {
                form.findChild<QPushButton*>(QStringLiteral("Command1"))->click();
                std::fprintf(stderr, "the click went on\n");
            });
            std::fprintf(stderr, "main returned\n");
            std::exit(0);
        };
        EXPECT_EXIT(run(), testing::ExitedWithCode(1),
                    std::string("box Orvanel: ") + c.message +
                        " / critical 1 / only OK 1 / owned 1");
    }
}

// The window's icon looks as the icon file read by the toolkit does, in every mode and at every
// size a window manager, a task list or a dock may ask for, the file's own and those scaled from
// them; and showing the window decoded no picture for it.
TEST(Main, GivesTheWindowTheIconFilesPicturesWithoutLoadingAnImagePlugin) {
    bool shown = false;
    bool plugin_at_start = true;
    std::vector<std::string> differences;
    QList<QSize> sizes, file_sizes;
    ASSERT_EQ(run_main([&](QWidget& form) {
                  shown = true;
                  plugin_at_start = image_plugin_loaded();
                  const QIcon icon = form.windowIcon();
                  const QIcon from_file(QStringLiteral(ORVANEL_ICON_FILE));
                  sizes = icon.availableSizes();
                  file_sizes = from_file.availableSizes();
                  for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active})
                      for (int side : {16, 20, 22, 24, 32, 40, 48, 64, 96, 128, 192, 256, 512}) {
                          const QSize size(side, side);
                          if (icon.pixmap(size, mode).toImage() !=
                              from_file.pixmap(size, mode).toImage())
                              differences.push_back(std::to_string(side) + " in mode " +
                                                    std::to_string(mode));
                      }
                  QCoreApplication::quit();
              }),
              0);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(plugin_at_start);
    EXPECT_EQ(sizes, file_sizes);
    EXPECT_EQ(file_sizes.size(), 4); // 16, 32 and 48 as bitmaps, 256 as a PNG picture
    EXPECT_TRUE(differences.empty()) << "differs at " << testing::PrintToString(differences);
}
