#include "gpib/gpib.h"
#include "ui/qt/form1.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The application name, not the display name, which would change the window's caption.
    QApplication::setApplicationName(QStringLiteral("Orvanel"));
    QApplication::setApplicationVersion(QStringLiteral(ORVANEL_VERSION_TEXT));

    Form1 form;
    set_registration_reporter([&form](const std::string& message) { form.show_error(message); });
    form.show();
    return app.exec();
}
