#include "ui/help.h"

#include <QPlainTextEdit>

#include "core/letters.h"
#include "ui/byte_codec.h"
#include "ui/hover_label.h"
#include "ui/look.h"

namespace telvaris {

// clang-format off
const std::array<HelpLine, 27> kHelpLines{{
    {"Help", ""},
    {"-------------------------------------------------------------", ""},
    {"", "es programa qarTul teqsts or Zvel rvabitian formas Soris gadaiyvans:"},
    {"", "laTinuri asoebiT nawers ({Normal}) da {Geo_Times} ganlagebas ({Dinamic})."},
    {"", ""},
    {"", "yuradReba:"},
    {"", "dekodirebisas teqsti gardaiqmneba, {<HTML>} tegebi ki"},
    {"", "({<} da {>} Soris) ucvlelad rCeba, ase rom {<HTML>} gverdebi da"},
    {"", "{PHP} skriptebi kvlav imuSaveben (kodi {<? ?>} niSnebs Soris)"},
    {"", ""},
    {"BASICS:", ""},
    {"ENCODE - Geo_Times -", "is teqsts laTinur asoebad gardaqmnis."},
    {"DECODE - Geo_Times -", "Si gadaiyvans laTinuri asoebiT nawer teqsts."},
    {"", ""},
    {"INPUT SETUP:", ""},
    {"FROM FILE - ", "airCieT faili, CawereT{ OUTPUT -}Si saxeli da daaWireT{ ENCODE/DECODE -}s."},
    {"FROM MEMO - ", "CawereT teqsti velSi da daaWireT{ ENCODE/DECODE -}s."},
    {"", ""},
    {"OUTPUT - ", "Sedegis faili; iqmneba siaSi gaxsnil saqaRaldeSi."},
    {"", ""},
    {"NORMAL TEXT - ", "laTinuri asoebiT naweri teqsti ({gamarjoba})."},
    {"DINAMIC TEXT - ", "{Geo_Times} Sriftis ganlagebiT naweri teqsti."},
    {"", ""},
    {"-------------------------------------------------------------", ""},
    {"", ""},
    {"E-Mail: telvaris@example.org", ""},
    {"Telvaris - free software for Georgian text in its old 8-bit forms.", ""},
}};
// clang-format on

namespace {

// The Georgian part of a line, with each byte outside braces passed through convert.
template <typename Convert>
std::string georgianPart(const HelpLine& line, Convert convert) {
    std::string bytes;
    bool kept = false;  // inside braces
    for (const char* c = line.georgian; *c != '\0'; ++c) {
        if (*c == '{' || *c == '}') {
            kept = *c == '{';
        } else {
            bytes += kept ? *c : convert(*c);
        }
    }
    return bytes;
}

}  // namespace

std::string helpLineBytes(const HelpLine& line) {
    return line.english + georgianPart(line, [](char c) {
               return static_cast<char>(decodeLookup(static_cast<std::uint8_t>(c)));
           });
}

std::string helpLineLatin(const HelpLine& line) {
    return georgianPart(line, [](char c) { return c; });
}

TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Form2"));
    // A window of its own with only a close box, not a tool window: window managers keep tool
    // (utility) windows above the program's other windows, and this one would hide most of the
    // main window for good. So a click on the main window brings that forward, and HELP this.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(QLatin1String(kContactAddress));
    setFixedSize(494, 445);
    move(190, 108);
    setFont(sansFont(11));
    paint(this, colours::kDesktop, Qt::black);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setAccessibleName(QStringLiteral("Help text"));
    Memo1->setGeometry(16, 8, 465, 393);
    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setFont(helpFont(13));
    Memo1->document()->setDocumentMargin(2);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    paint(Memo1, colours::kHelpPaper, Qt::black);
    const ByteCodec& codec = ByteCodec::dinamic();
    QStringList lines;
    for (const HelpLine& line : kHelpLines) {
        lines << codec.decode(helpLineBytes(line));
    }
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));

    // "&Close": the C is underlined, but no shortcut goes with it.
    Label1 = new HoverLabel(QStringLiteral("<u>C</u>lose"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAccessibleName(QStringLiteral("Close"));
    Label1->setTextFormat(Qt::RichText);
    Label1->setGeometry(432, 416, 40, 15);
    Label1->setFont(fixedsysFont(11));
    Label1->setBackground(colours::kDesktop);
    connect(Label1, &HoverLabel::clicked, this, &TForm2::Label1Click);
}

void TForm2::showHelp() {
    show();
    raise();
    activateWindow();
}

void TForm2::Label1Click() {
    close();
}

}  // namespace telvaris
