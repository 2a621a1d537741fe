// How long the window takes with large results: filling a memo, and a whole DECODE job from
// the click to the filled memo. Prints one line a measurement (run with a display, or with
// QT_QPA_PLATFORM=offscreen).
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ui/file_browser.h"
#include "ui/form1.h"

namespace {

// Times a form's Dinamic memo being filled with 1 to 16 MiB, once as many short lines and once as
// a single line, and then a click on "decode" with a page of 1 and then 10 MiB selected. One form
// serves all the measurements, in a temporary directory made current before it is built and
// removed at the end. Painting is part of the times.
std::string shortLines(std::size_t size) {
    std::string text;
    while (text.size() < size) {
        text += "<p>gamarjoba saqarTvelo, rogor xar?</p>\r\n";
    }
    text.resize(size);
    return text;
}

double seconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto dir = std::filesystem::temp_directory_path() / "telvaris-window-bench";
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
    telvaris::TForm1 form;
    form.show();
    // Without an exposed window the painting would not be measured, so the bench gives up.
    if (!QTest::qWaitForWindowExposed(&form)) {
        return 1;
    }

    for (std::size_t kib : {1024, 2048, 10240, 16384}) {
        const std::string lines = shortLines(kib << 10);
        const std::string oneLine(kib << 10, 'a');
        for (const auto& [name, text] :
             {std::pair{"short lines", &lines}, {"one line", &oneLine}}) {
            QElapsedTimer timer;
            timer.start();
            form.setMemoText(telvaris::Memo::Dinamic, *text);
            QApplication::processEvents();
            form.repaint();
            std::printf("fill the Dinamic memo, %5zu KiB of %-11s %.3f s\n", kib, name,
                        seconds(timer));
            // Emptied after the time is printed, so the next fill starts from an empty memo and
            // the clearing is not measured.
            form.setMemoText(telvaris::Memo::Dinamic, "");
        }
    }

    for (std::size_t mib : {1, 10}) {
        std::ofstream(dir / "page.html", std::ios::binary) << shortLines(mib << 20);
        auto* files = form.findChild<telvaris::TFileListBox*>(QStringLiteral("FileListBox1"));
        // The list has to read the folder again to show the page just written; first() below needs
        // a match.
        files->reread();
        const auto found = files->findItems(QStringLiteral("page.html"), Qt::MatchExactly);
        files->setCurrentItem(found.first());
        QElapsedTimer timer;
        timer.start();
        QTest::mouseClick(form.findChild<QWidget*>(QStringLiteral("decode")), Qt::LeftButton);
        form.repaint();
        std::printf("DECODE click to filled memo, %2zu MiB page: %.3f s\n", mib, seconds(timer));
    }
    // Left before it is removed, so the process does not stand in a deleted directory.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    return 0;
}
