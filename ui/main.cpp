// Telvaris, the window program.
#include <QApplication>
#include <QIcon>

#include "ui/form1.h"
#include "ui/help.h"
#include "ui/look.h"

namespace {

// Shows any error that escapes an event handler in the error box, and carries on.
class Application : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception& e) {
            telvaris::showErrorBox(activeWindow(), QString::fromUtf8(e.what()));
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    Application app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Telvaris"));
    QGuiApplication::setDesktopFileName(QStringLiteral("telvaris"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/telvaris.svg")));

    telvaris::TForm1 form1;
    telvaris::TForm2 form2;  // hidden until HELP; a window of its own, closed with the main one
    form1.setHelpWindow(&form2);
    form1.show();
    return QApplication::exec();
}
