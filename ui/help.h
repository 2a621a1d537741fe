// The help window: a fixed text about the two conversions and the input setup.
#pragma once

#include <QWidget>
#include <array>
#include <string>

class QPlainTextEdit;

namespace telvaris {

class HoverLabel;

// One line of the help text: English as it stands, then Georgian written in the Latin-letter
// form, which the decode lookup turns into Dinamic bytes. Text in braces inside the Georgian is
// kept as it is (English words, markup); the braces themselves are dropped.
struct HelpLine {
    const char* english;
    const char* georgian;
};

inline constexpr const char* kContactAddress = "telvaris@example.org";

extern const std::array<HelpLine, 27> kHelpLines;

// The bytes of a help line: its English part, then its Georgian part in the Geo_Times layout.
std::string helpLineBytes(const HelpLine& line);
// The Georgian part as the Latin-letter text it was written in, braces dropped.
std::string helpLineLatin(const HelpLine& line);

class TForm2 : public QWidget {
    Q_OBJECT

public:
    // Give it no parent: a window with an owner is kept above its owner by window managers.
    explicit TForm2(QWidget* parent = nullptr);

    // Shows the window, brings it to the front and activates it, without blocking the main
    // window.
    void showHelp();

private slots:
    void Label1Click();

private:
    QPlainTextEdit* Memo1;
    HoverLabel* Label1;
};

}  // namespace telvaris
