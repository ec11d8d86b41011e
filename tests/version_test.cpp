// The program's own main, compiled under another name, run until its window shows: the name and
// version it gives the application are those of its version record.
#include "tests/support/form_expectations.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

int orvanel_main(int argc, char** argv);

namespace {

struct Seen {
    bool ran = false;
    QString name;
    QString version;
    QString display_name;
    QStringList shown_windows;
};
Seen seen;

// Runs as main's application starts; the timer fires once its event loop runs, the window shown.
void watch_the_start() {
    QTimer::singleShot(0, [] {
        seen.ran = true;
        seen.name = QCoreApplication::applicationName();
        seen.version = QCoreApplication::applicationVersion();
        seen.display_name = QGuiApplication::applicationDisplayName();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                seen.shown_windows << w->windowTitle();
        QCoreApplication::quit();
    });
}
Q_COREAPP_STARTUP_FUNCTION(watch_the_start)

} // namespace

TEST(VersionRecord, MainNamesTheApplicationAndItsVersion) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A program name of its own: the application's name must not come from the file's name.
    char program[] = "version-test";
    char* argv[] = {program, nullptr};
    ASSERT_EQ(orvanel_main(1, argv), 0);
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.name.toStdString(), expected_form::application_title);
    EXPECT_EQ(seen.version.toStdString(), expected_form::version_text);
    // The display name follows the name; set apart, it would change the window's caption.
    EXPECT_EQ(seen.display_name.toStdString(), expected_form::application_title);
    EXPECT_EQ(seen.shown_windows, QStringList{QString::fromLatin1(expected_form::caption)});
}
