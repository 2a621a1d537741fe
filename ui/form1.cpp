#include "ui/form1.h"

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <memory>

#include "ui/byte_codec.h"
#include "ui/file_browser.h"
#include "ui/focus_frame.h"
#include "ui/gauge.h"
#include "ui/help.h"
#include "ui/hover_label.h"
#include "ui/look.h"

namespace telvaris {
namespace {

using namespace colours;

struct Filter {
    const char* description;
    const char* mask;
};
constexpr Filter kFilters[] = {
    {"All files", "*.*"},     {"Text files", "*.txt"},  {"Doc files", "*.doc"},
    {"HTML files", "*.html"}, {"PHP scripts", "*.php"},
};

QByteArray currentDirectory() {
    std::unique_ptr<char, decltype(&::free)> path(::getcwd(nullptr, 0), &::free);
    return path ? QByteArray(path.get()) : QByteArray("/");
}

// Names a control for tests and for screen readers alike.
template <typename W>
W* named(W* widget, const char* name, const QString& accessibleName) {
    widget->setObjectName(QLatin1String(name));
    widget->setAccessibleName(accessibleName);
    return widget;
}

QLabel* label(QWidget* parent, const char* name, const QString& caption, QRect geometry) {
    auto* l = named(new QLabel(caption, parent), name, caption);
    l->setTextFormat(Qt::PlainText);  // a path or caption, never markup
    l->setGeometry(geometry);
    return l;
}

QPlainTextEdit* memoBox(QWidget* parent, const char* name, const QString& accessibleName,
                        QRect geometry) {
    auto* m = named(new QPlainTextEdit(parent), name, accessibleName);
    m->setGeometry(geometry);
    m->setFrameShape(QFrame::NoFrame);
    return m;
}

// A list or combo box drawn flat on black in the window font.
void flatBlack(QWidget* widget) {
    paint(widget, Qt::black, kOlive);
    if (auto* frame = qobject_cast<QFrame*>(widget)) {
        frame->setFrameShape(QFrame::NoFrame);
    }
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    buildWindow();
    buildInputSetup();
    buildLogAndOutput();
    buildBrowser();
    buildPanels();
    buildMemos();
    setTabOrder();
    focusFrame_ = new FocusFrame(this, kOlive);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &TForm1::focusWindowChanged);
    FormActivate();  // as on first display
}

TForm1::~TForm1() = default;

void TForm1::setHelpWindow(TForm2* help) {
    help_ = help;
}

void TForm1::buildWindow() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Orvanta"));
    // A fixed dialog border with a close box only: the window manager is asked for a dialog,
    // which is neither resized nor maximised, with a title and a close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(615, 524);
    move(224, 133);
    keepOnScreen();
    setFont(fixedsysFont(11));
    paint(this, Qt::black, kOlive);
    setMouseTracking(true);

    Label1 = label(this, "Label1", QStringLiteral("No file selected"), {18, 61, 583, 15});
    Label1->setAccessibleName(QStringLiteral("Selected file"));
    paint(Label1, kLabelGrey, kOlive);
    pr = named(new TGauge(this), "pr", QStringLiteral("Progress"));
    pr->setGeometry(16, 227, 409, 25);
    pr->setToolTip(QStringLiteral("Progress indicator"));
    Label2 = label(this, "Label2", QStringLiteral("Dinamic [Geo_Times]:"), {17, 393, 160, 15});
    Label3 = label(this, "Label3", QStringLiteral("Normal:"), {16, 264, 56, 15});
    Label5 = label(this, "Label5", QStringLiteral("Output:"), {24, 88, 56, 15});
}

void TForm1::buildInputSetup() {
    Panel1 = named(new QFrame(this), "Panel1", QStringLiteral("Input setup"));
    Panel1->setGeometry(16, 16, 585, 33);
    paint(Panel1, kDarkGreen, kOlive);
    Label4 = label(Panel1, "Label4", QStringLiteral("Input Setup:"), {16, 10, 96, 15});
    paint(Label4, kDarkGreen, kOrange);
    About = named(new HoverLabel(QStringLiteral("HELP"), Panel1), "About", QStringLiteral("Help"));
    About->setGeometry(528, 8, 32, 15);
    About->setBackground(kDarkGreen);
    ffile = named(new QRadioButton(QStringLiteral("From File"), Panel1), "ffile",
                  QStringLiteral("From File"));
    ffile->setGeometry(144, 8, 105, 17);
    ffile->setChecked(true);
    fmemo = named(new QRadioButton(QStringLiteral("From Memo"), Panel1), "fmemo",
                  QStringLiteral("From Memo"));
    fmemo->setGeometry(248, 8, 97, 17);
    for (QRadioButton* radio : {ffile, fmemo}) {
        radio->setFont(fixedsysFont(11));
        paint(radio, kDarkGreen, kOrange);
        QPalette indicator = radio->palette();  // a white circle, as radio buttons have
        indicator.setColor(QPalette::Base, Qt::white);
        indicator.setColor(QPalette::Text, Qt::black);
        radio->setPalette(indicator);
    }
    // Only the checked radio button is in the Tab cycle; the arrow keys move between them.
    const auto tabToChecked = [this] {
        ffile->setFocusPolicy(ffile->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
        fmemo->setFocusPolicy(fmemo->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    };
    connect(ffile, &QRadioButton::toggled, this, tabToChecked);
    tabToChecked();
    connect(About, &HoverLabel::clicked, this, &TForm1::AboutClick);
    connect(About, &HoverLabel::mouseMoved, this, &TForm1::AboutMouseMove);
}

void TForm1::buildLogAndOutput() {
    mess = memoBox(this, "mess", QStringLiteral("Log"), {16, 120, 273, 87});
    mess->setReadOnly(true);
    mess->setTabChangesFocus(true);
    mess->setFont(fixedsysFont(12));
    paint(mess, Qt::black, kGreen);
    mess->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mess->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mess->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    output = named(new QLineEdit(QStringLiteral("output1.TXT"), this), "output",
                   QStringLiteral("Output file name"));
    output->setGeometry(88, 88, 201, 21);
    output->setFont(fixedsysFont(11));  // its own, so that a new style sheet keeps it
    output->setToolTip(QStringLiteral("Output file name"));
    setOutputBackground(kMaroon);
    output->setMouseTracking(true);
    output->installEventFilter(this);
}

void TForm1::buildBrowser() {
    const QByteArray start = currentDirectory();
    FileListBox1 = named(new TFileListBox(this), "FileListBox1", QStringLiteral("Files"));
    FileListBox1->setGeometry(456, 83, 145, 96);
    DriveComboBox1 =
        named(new TDriveComboBox(start, this), "DriveComboBox1", QStringLiteral("File system"));
    DriveComboBox1->setGeometry(304, 186, 145, 21);
    FilterComboBox1 = named(new QComboBox(this), "FilterComboBox1", QStringLiteral("File type"));
    FilterComboBox1->setGeometry(456, 186, 145, 23);
    for (const Filter& filter : kFilters) {
        FilterComboBox1->addItem(QLatin1String(filter.description), QByteArray(filter.mask));
    }
    DirectoryListBox1 =
        named(new TDirectoryListBox(this), "DirectoryListBox1", QStringLiteral("Directories"));
    DirectoryListBox1->setGeometry(304, 83, 145, 97);
    for (QWidget* w :
         {static_cast<QWidget*>(FileListBox1), static_cast<QWidget*>(DriveComboBox1),
          static_cast<QWidget*>(FilterComboBox1), static_cast<QWidget*>(DirectoryListBox1)}) {
        flatBlack(w);
    }
    for (QListWidget* list :
         {static_cast<QListWidget*>(FileListBox1), static_cast<QListWidget*>(DirectoryListBox1)}) {
        list->setFont(fixedsysFont(11));
        list->setIconSize(QSize(14, 14));
        list->setUniformItemSizes(true);
        list->setStyleSheet(QStringLiteral("QListView::item { height: 16px; }"));
    }

    connect(FileListBox1, &TFileListBox::changed, this, &TForm1::FileListBox1Change);
    connect(DirectoryListBox1, &TDirectoryListBox::openRequested, this, &TForm1::openDirectory);
    connect(DriveComboBox1, &TDriveComboBox::driveChosen, this,
            [this] { openDirectory(DriveComboBox1->directory()); });
    connect(FilterComboBox1, &QComboBox::currentIndexChanged, this,
            [this] { FileListBox1->setMask(FilterComboBox1->currentData().toByteArray()); });
    openDirectory(start);
    DirectoryListBox1->setFocus();
}

void TForm1::buildPanels() {
    encode = named(new HoverLabel(QStringLiteral("ENCODE"), this), "encode",
                   QStringLiteral("Encode FROM Dinamic Font"));
    encode->setGeometry(432, 227, 81, 25);
    encode->setToolTip(QStringLiteral("Encode FROM Dinamic Font"));
    decode = named(new HoverLabel(QStringLiteral("DECODE"), this), "decode",
                   QStringLiteral("Decode INTO Dinamic Font"));
    decode->setGeometry(520, 227, 81, 25);
    decode->setToolTip(QStringLiteral("Decode INTO Dinamic Font"));
    for (HoverLabel* panel : {encode, decode}) {
        panel->setAlignment(Qt::AlignCenter);
        panel->setBackground(kDesktop);
    }
    connect(encode, &HoverLabel::clicked, this, &TForm1::encodeClick);
    connect(decode, &HoverLabel::clicked, this, &TForm1::decodeClick);
    connect(encode, &HoverLabel::mouseMoved, this, &TForm1::encodeMouseMove);
    connect(decode, &HoverLabel::mouseMoved, this, &TForm1::decodeMouseMove);
}

void TForm1::buildMemos() {
    Memo1 = memoBox(this, "Memo1", QString(), {512, 32, 89, 17});
    Memo1->setReadOnly(true);
    Memo1->setVisible(false);
    Memo1->setFocusPolicy(Qt::NoFocus);
    many = memoBox(this, "many", QStringLiteral("Normal text"), {16, 288, 585, 97});
    many->setFont(timesFont(15));
    mdin = memoBox(this, "mdin", QStringLiteral("Dinamic text"), {16, 416, 585, 89});
    mdin->setFont(georgianFont(15));
    for (QPlainTextEdit* m : {many, mdin}) {
        m->setTabChangesFocus(true);  // Tab moves on; it types nothing
        paint(m, kSilver, Qt::black);
        m->setLineWrapMode(QPlainTextEdit::NoWrap);
        m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    }
}

void TForm1::setTabOrder() {
    const QList<QWidget*> order{
        mess,   FileListBox1, DriveComboBox1, FilterComboBox1, DirectoryListBox1,
        output, many,         mdin,           ffile,           fmemo};
    for (qsizetype i = 0; i + 1 < order.size(); ++i) {
        QWidget::setTabOrder(order[i], order[i + 1]);
    }
}

// Opening a directory: it becomes the directory list's and the file list's directory and the
// process's current directory, all of them or none. One that cannot be both entered and listed
// changes nothing.
void TForm1::openDirectory(const QByteArray& directory) {
    if (!canBrowse(directory) || !DirectoryListBox1->show(DriveComboBox1->top(), directory)) {
        DirectoryListBox1->highlightShown();  // not the one that could not be opened
        return;
    }
    if (!FileListBox1->setDirectory(directory)) {  // gone since it was looked at
        DirectoryListBox1->show(DriveComboBox1->top(), FileListBox1->directory());
        return;
    }
    DriveComboBox1->rememberDirectory(directory);
}

std::string TForm1::selectedFile() {
    return FileListBox1->fileName().toStdString();
}

void TForm1::setPathLabel(const std::string& path) {
    Label1->setText(displayPath(QByteArray::fromStdString(path)));
}

bool TForm1::fromMemo() {
    return fmemo->isChecked();
}

QPlainTextEdit* TForm1::memo(Memo which) const {
    return which == Memo::Normal ? many : mdin;
}

const ByteCodec& TForm1::codec(Memo which) const {
    return which == Memo::Normal ? ByteCodec::windows1252() : ByteCodec::dinamic();
}

MemoText TForm1::memoText(Memo which) {
    return codec(which).memoBytes(*memo(which));
}

void TForm1::setMemoText(Memo which, const std::string& bytes) {
    codec(which).showInMemo(*memo(which), bytes);
}

void TForm1::addLogLine(const std::string& line) {
    mess->appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    mess->verticalScrollBar()->setValue(mess->verticalScrollBar()->maximum());
}

std::string TForm1::outputName() {
    return QFile::encodeName(output->text()).toStdString();
}

void TForm1::setOutputEnabled(bool enabled) {
    output->setEnabled(enabled);
}

ProgressSink& TForm1::gauge() {
    return *pr;
}

void TForm1::run(JobKind kind) {
    try {
        runJob(kind, *this);
    } catch (const std::exception& e) {
        showErrorBox(this, QString::fromUtf8(e.what()));
    }
}

void TForm1::encodeClick() {
    run(JobKind::Encode);
}

void TForm1::decodeClick() {
    run(JobKind::Decode);
}

void TForm1::AboutClick() {
    if (help_) {
        help_->showHelp();
    }
}

void TForm1::FileListBox1Change() {
    Label1->setText(displayPath(FileListBox1->fileName()));
}

void TForm1::FormActivate() {
    Label1->setText(QStringLiteral("No file selected"));
}

// The main window counts as activated when the focus comes to it from another window of the
// program (the help window); not when it comes back from another program. On first display
// the label already reads "No file selected", and the focus may come only with a first click.
void TForm1::focusWindowChanged(QWindow* window) {
    if (window == nullptr) {
        return;
    }
    if (window == windowHandle() && lastActive_ != nullptr && lastActive_ != window) {
        FormActivate();
    }
    lastActive_ = window;
}

// Closing the main window ends the program, also while the help window is open.
void TForm1::closeEvent(QCloseEvent* event) {
    if (help_) {
        help_->close();
    }
    QWidget::closeEvent(event);
}

// As much of the window as fits stays on the screen it opens on, whatever the scale: moved left
// and up where it would run off, and to the top where it is taller than the screen. Before the
// window is shown its frame is not known; once the window manager has framed it, it is.
void TForm1::keepOnScreen() {
    const QScreen* on = screen();
    if (on == nullptr) {
        return;
    }
    const QRect available = on->availableGeometry();
    const QRect frame = frameGeometry();
    const int x =
        std::max(available.left(), std::min(frame.left(), available.right() + 1 - frame.width()));
    const int y =
        std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - frame.height()));
    if (x != frame.left() || y != frame.top()) {
        move(x, y);
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, &TForm1::keepOnScreen);
}

void TForm1::mouseMoveEvent(QMouseEvent* event) {
    if (childAt(event->position().toPoint()) == nullptr) {
        FormMouseMove();
    }
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == output && event->type() == QEvent::MouseMove) {
        outputMouseMove();
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::FormMouseMove() {
    encode->setBackground(kDesktop);
    decode->setBackground(kDesktop);
    setOutputBackground(Qt::black);
    About->setBackground(kDarkGreen);
}

void TForm1::encodeMouseMove() {
    encode->setBackground(kSkyBlue);
}

void TForm1::decodeMouseMove() {
    decode->setBackground(kSkyBlue);
}

void TForm1::outputMouseMove() {
    setOutputBackground(kDarkMaroon);
}

// The output box is drawn flat with a thin single border, so its colours go by style sheet.
void TForm1::setOutputBackground(const QColor& colour) {
    output->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid rgb(128,128,128); "
                                         "background: %1; color: %2; }")
                              .arg(colour.name(), kOlive.name()));
}

void TForm1::AboutMouseMove() {
    About->setBackground(Qt::white);
}

}  // namespace telvaris
