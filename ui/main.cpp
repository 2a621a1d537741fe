// Telvaris, the window program.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <string_view>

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

// Answers --help and --version on standard output, as desktop programs do, instead of opening
// the window; returns whether it did. The window itself takes no arguments.
bool answeredOnTheCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--help" || word == "-h") {
            std::printf(
                "Usage: telvaris\n"
                "Opens the Telvaris window, which converts Georgian text between the Normal\n"
                "(Latin-letter) form and the Dinamic (Geo_Times) layout: choose a file in its\n"
                "file browser, or type into one of its two text boxes, then click ENCODE or\n"
                "DECODE. HELP in the window says more.\n"
                "\n"
                "  -h, --help     show this help and exit\n"
                "      --version  show the version and exit\n"
                "\n"
                "telvaris-convert does the same from the command line, and converts to and\n"
                "from Unicode.\n");
            return true;
        }
        if (word == "--version") {
            std::printf("telvaris %s\n", TELVARIS_VERSION);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (answeredOnTheCommandLine(argc, argv)) {
        return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
    }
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
