// The real main window on the offscreen platform, browsing and converting real files in a
// temporary directory.
#include "ui/form1.h"

#include <unistd.h>

#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "tests/support/files.h"
#include "ui/file_browser.h"
#include "ui/gauge.h"
#include "ui/help.h"
#include "ui/hover_label.h"

using namespace telvaris;
using telvaris::testing::readFile;
using telvaris::testing::TempDir;
using telvaris::testing::writeFile;
namespace fs = std::filesystem;

namespace {

const QString kGamarjoba = QStringLiteral("\u10D2\u10D0\u10DB\u10D0\u10E0\u10EF\u10DD\u10D1\u10D0");

// Runs what shows the error box, answers the box, and returns its caption, icon and text.
struct ErrorBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int boxes = 0;
};

}  // namespace

class Form1Test : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<TForm2> helpWindow_;  // a window of its own, as the program makes it
    TForm2* help_ = nullptr;

    template <typename T>
    T* control(const char* name) const {
        T* found = form_->findChild<T*>(QLatin1String(name));
        if (found == nullptr) {
            qFatal("no control %s", name);
        }
        return found;
    }
    QListWidget* files() const { return control<QListWidget>("FileListBox1"); }
    QStringList fileNames() const {
        QStringList names;
        for (int i = 0; i < files()->count(); ++i) {
            names << files()->item(i)->text();
        }
        return names;
    }
    void selectFile(const QString& name) {
        const auto found = files()->findItems(name, Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        files()->setCurrentItem(found.first());
    }
    void click(const char* name) { QTest::mouseClick(control<QWidget>(name), Qt::LeftButton); }
    void moveOver(QWidget* widget, QPoint at) {
        QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    }
    // A double click as a window system delivers it: press, release, press, double click,
    // release.
    void doubleClick(QWidget* widget) {
        QTest::mouseClick(widget, Qt::LeftButton);
        QTest::mousePress(widget, Qt::LeftButton);
        const QPoint at = widget->rect().center();
        QMouseEvent twice(QEvent::MouseButtonDblClick, at, widget->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &twice);
        QTest::mouseRelease(widget, Qt::LeftButton);
    }
    QColor pixel(QPoint at) { return form_->grab().toImage().pixelColor(at); }
    ErrorBox clickExpectingErrorBox(const char* name) {
        ErrorBox box;
        QTimer::singleShot(0, this, [&box] {
            if (auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                box = {shown->windowTitle(), shown->text(), shown->icon(), box.boxes + 1};
                shown->accept();
            }
        });
        click(name);
        return box;
    }

private slots:
    void init() {
        dir_ = std::make_unique<TempDir>();
        writeFile(dir_->file("page.html"), "<b class='x'>gamarjoba</b>\n");
        writeFile(dir_->file(".hidden"), "");
        writeFile(dir_->file("output1.TXT"), "");
        fs::create_directory(dir_->file("sub"));
        fs::current_path(dir_->path());
        QApplication::setApplicationName(QStringLiteral("Telvaris"));
        form_ = std::make_unique<TForm1>();
        helpWindow_ = std::make_unique<TForm2>();
        help_ = helpWindow_.get();
        form_->setHelpWindow(help_);
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }
    void cleanup() {
        form_.reset();
        helpWindow_.reset();
        fs::current_path("/");
        dir_.reset();
    }

    void startState() {
        QCOMPARE(control<QLabel>("Label1")->text(), QStringLiteral("No file selected"));
        QVERIFY(control<QRadioButton>("ffile")->isChecked());
        QCOMPARE(control<QLineEdit>("output")->text(), QStringLiteral("output1.TXT"));
        QCOMPARE(control<TGauge>("pr")->progress(), 0);
        for (const char* memo : {"mess", "many", "mdin", "Memo1"}) {
            QVERIFY(control<QPlainTextEdit>(memo)->toPlainText().isEmpty());
        }
        QCOMPARE(form_->size(), QSize(615, 524));
        QCOMPARE(form_->windowTitle(), QStringLiteral("Orvanta"));
        QCOMPARE(QApplication::focusWidget(), control<QWidget>("DirectoryListBox1"));
        QCOMPARE(pixel({5, 5}), QColor(Qt::black));
        QCOMPARE(pixel({150, 98}), QColor(128, 0, 0));   // output
        QCOMPARE(pixel({400, 20}), QColor(0, 64, 0));    // Panel1
        QCOMPARE(pixel({300, 68}), QColor(29, 29, 29));  // Label1
    }

    // Hidden files are listed, directories are not, and masks ignore case.
    void fileListAndMasks() {
        QCOMPARE(fileNames(), (QStringList{".hidden", "output1.TXT", "page.html"}));
        auto* filter = control<QComboBox>("FilterComboBox1");
        filter->setCurrentIndex(filter->findText(QStringLiteral("Text files")));
        QCOMPARE(fileNames(), QStringList{"output1.TXT"});
        filter->setCurrentIndex(filter->findText(QStringLiteral("HTML files")));
        QCOMPARE(fileNames(), QStringList{"page.html"});
    }

    void labelFollowsSelectionDirectoryAndHelp() {
        selectFile(QStringLiteral("page.html"));
        const QString path = QString::fromStdString(dir_->file("page.html"));
        QCOMPARE(control<QLabel>("Label1")->text(), path);
        QCOMPARE(QString::fromStdString(form_->selectedFile()), path);

        // Back from the help window: "No file selected", though the file stays selected.
        click("About");
        QVERIFY(help_->isVisible());
        QTRY_COMPARE(QApplication::focusWindow(), help_->windowHandle());
        form_->activateWindow();
        QTRY_COMPARE(control<QLabel>("Label1")->text(), QStringLiteral("No file selected"));
        QCOMPARE(QString::fromStdString(form_->selectedFile()), path);

        // Opening another directory makes it current and leaves nothing selected.
        auto* directories = control<QListWidget>("DirectoryListBox1");
        const auto sub = directories->findItems(QStringLiteral("sub"), Qt::MatchEndsWith);
        QCOMPARE(sub.size(), 1);
        emit directories->itemActivated(sub.first());
        QCOMPARE(fs::current_path(), fs::path(dir_->file("sub")));
        QCOMPARE(control<QLabel>("Label1")->text(), QString());
        QVERIFY(fileNames().isEmpty());
    }

    // A directory that cannot be entered (here: gone since it was listed) changes nothing.
    void directoryThatCannotBeEnteredChangesNothing() {
        selectFile(QStringLiteral("page.html"));
        auto* directories = control<QListWidget>("DirectoryListBox1");
        const auto sub = directories->findItems(QStringLiteral("sub"), Qt::MatchEndsWith);
        QCOMPARE(sub.size(), 1);
        const int listed = directories->count();
        fs::remove(dir_->file("sub"));
        emit directories->itemActivated(sub.first());
        QCOMPARE(fs::current_path(), dir_->path());
        QCOMPARE(QString::fromStdString(form_->selectedFile()),
                 QString::fromStdString(dir_->file("page.html")));
        QCOMPARE(directories->count(), listed);
    }

    // A directory that can be entered but not listed moves nothing: the directory list, the file
    // list and the current directory keep showing one directory. So does a drive whose
    // directory became such a one. Root reads every directory, so as root the test looks
    // through the eyes of an ordinary user.
    void directoryThatCannotBeListedMovesNothing() {
        fs::permissions(dir_->path(), fs::perms(0711));
        fs::create_directory(dir_->file("locked"));
        fs::permissions(dir_->file("locked"), fs::perms(0311));
        control<TFileListBox>("FileListBox1")->reread();
        auto* directories = control<QListWidget>("DirectoryListBox1");
        control<TDirectoryListBox>("DirectoryListBox1")->show("/", dir_->path().c_str());
        const auto locked = directories->findItems(QStringLiteral("locked"), Qt::MatchEndsWith);
        QCOMPARE(locked.size(), 1);
        const QStringList listed = [&] {
            QStringList items;
            for (int i = 0; i < directories->count(); ++i) {
                items << directories->item(i)->text();
            }
            return items;
        }();
        const QStringList files = fileNames();
        // As root, act as an ordinary user (nobody) while the browser looks.
        const auto asUser = [](auto action) {
            const bool root = ::geteuid() == 0;
            QVERIFY(!root || ::seteuid(65534) == 0);
            action();
            QVERIFY(!root || ::seteuid(0) == 0);
        };
        directories->setCurrentItem(locked.first());  // as the double click on it does
        asUser([&] { emit directories->itemActivated(locked.first()); });
        QCOMPARE(fs::current_path(), dir_->path());
        QCOMPARE(fileNames(), files);
        QCOMPARE(directories->count(), listed.size());
        // The highlight is back on the directory shown, not on the one that could not be.
        QCOMPARE(directories->currentItem()->data(Qt::UserRole).toByteArray(),
                 QByteArray(dir_->path().c_str()));

        // The same directory as the drive's current one, chosen again in the drive list.
        auto* drives = control<TDriveComboBox>("DriveComboBox1");
        drives->rememberDirectory(dir_->file("locked").c_str());
        asUser([&] { emit drives->driveChosen(); });
        QCOMPARE(fs::current_path(), dir_->path());
        QCOMPARE(fileNames(), files);
        QCOMPARE(directories->count(), listed.size());
    }

    // The drive list is read again when it opens: media mounted since appear, media gone go.
    void drivesComeAndGo() {
        writeFile(dir_->file("mounts"), "/dev/vda / ext4 rw 0 0\n");
        TDriveComboBox drives("/", nullptr, QString::fromStdString(dir_->file("mounts")));
        QCOMPARE(drives.count(), 1);
        writeFile(dir_->file("mounts"),
                  "/dev/vda / ext4 rw 0 0\n/dev/sdb1 /media/user/USB\\040STICK vfat rw 0 0\n");
        drives.showPopup();
        drives.hidePopup();
        QCOMPARE(drives.count(), 2);
        QCOMPARE(drives.itemText(1), QStringLiteral("/media/user/USB STICK"));
        QCOMPARE(drives.top(), QByteArray("/"));
        writeFile(dir_->file("mounts"), "/dev/vda / ext4 rw 0 0\n");
        drives.showPopup();
        drives.hidePopup();
        QCOMPARE(drives.count(), 1);
    }

    void decodeFileWithADoubleClickRunsOnce() {
        selectFile(QStringLiteral("page.html"));
        doubleClick(control<QWidget>("decode"));
        QCOMPARE(readFile(dir_->file("output1.TXT")),
                 "<b class='x'>\xC2\xC0\xCC\xC0\xD2\xE3\xCF\xC1\xC0</b>\n");
        QCOMPARE(control<QPlainTextEdit>("mdin")->toPlainText(),
                 QStringLiteral("<b class='x'>") + kGamarjoba + QStringLiteral("</b>\n"));
        QCOMPARE(control<QPlainTextEdit>("mess")->toPlainText().count(QStringLiteral("found.")), 1);
        QCOMPARE(control<TGauge>("pr")->progress(), 100);
        QCOMPARE(pixel({20, 240}), QColor(64, 0, 0));  // the gauge's bar
        QVERIFY(control<QLineEdit>("output")->isEnabled());
    }

    // Georgian typed into the Dinamic memo is its bytes; the result lands in the Normal memo.
    void encodeFromTheDinamicMemo() {
        control<QRadioButton>("fmemo")->setChecked(true);
        control<QPlainTextEdit>("mdin")->setPlainText(kGamarjoba + QStringLiteral("\n\u10D0!"));
        click("encode");
        QCOMPARE(readFile(dir_->file("~temp001.tmp")),
                 "\xC2\xC0\xCC\xC0\xD2\xE3\xCF\xC1\xC0\r\n\xC0!");
        QCOMPARE(control<QPlainTextEdit>("many")->toPlainText(), QStringLiteral("gamarjoba\na!"));
        QCOMPARE(control<QPlainTextEdit>("mess")->toPlainText(),
                 QStringLiteral("File  found.\nSize: 13 bytes"));
    }

    // What a job shows in a memo, a "From Memo" job saves back byte for byte: all bytes but NUL
    // (and CR and LF apart from each other, which a memo shows as line breaks).
    void memosGiveBackWhatJobsShowedThem_data() {
        QTest::addColumn<bool>("dinamicMemo");
        QTest::newRow("mdin, after DECODE") << true;
        QTest::newRow("many, after ENCODE") << false;
    }
    void memosGiveBackWhatJobsShowedThem() {
        QFETCH(bool, dinamicMemo);
        std::string bytes = "<?";  // a script run that never ends: DECODE copies it all
        for (int b = 1; b < 256; ++b) {
            bytes += b == '\r'   ? std::string()
                     : b == '\n' ? std::string("\r\n")
                                 : std::string(1, static_cast<char>(b));
        }
        bytes += "\xA0\r\n\xA0";
        writeFile(dir_->file("all.bin"), bytes);
        control<TFileListBox>("FileListBox1")->reread();
        selectFile(QStringLiteral("all.bin"));
        click(dinamicMemo ? "decode" : "encode");
        const std::string shown = readFile(dir_->file("output1.TXT"));
        control<QRadioButton>("fmemo")->setChecked(true);
        click(dinamicMemo ? "encode" : "decode");
        QCOMPARE(QByteArray::fromStdString(
                     readFile(dir_->file(dinamicMemo ? "~temp001.tmp" : "~temp002.tmp"))),
                 QByteArray::fromStdString(shown));
    }

    // Tab goes round the controls in their order and types nothing into a memo.
    void tabCyclesThroughTheControls() {
        form_->activateWindow();
        QTRY_VERIFY(form_->isActiveWindow());
        control<QWidget>("mess")->setFocus();
        const QStringList expected{"FileListBox1",
                                   "DriveComboBox1",
                                   "FilterComboBox1",
                                   "DirectoryListBox1",
                                   "output",
                                   "many",
                                   "mdin",
                                   "ffile",
                                   "mess"};
        QStringList visited;
        auto* frame = form_->findChild<QWidget*>(QStringLiteral("focusFrame"));
        QVERIFY(frame != nullptr);
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            visited << focused->objectName();
            // Every stop shows where the focus is: the frame stands around the control.
            QVERIFY2(frame->isVisible(), qPrintable(focused->objectName()));
            const QRect around(focused->mapTo(form_.get(), QPoint(0, 0)), focused->size());
            QVERIFY2(frame->geometry().contains(around) && frame->geometry() != around,
                     qPrintable(focused->objectName()));
        }
        QCOMPARE(visited, expected);
        control<QRadioButton>("fmemo")->setChecked(true);  // the checked one is in the cycle
        control<QWidget>("mdin")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("fmemo"));
        for (const char* memo : {"mess", "many", "mdin"}) {
            QVERIFY(control<QPlainTextEdit>(memo)->toPlainText().isEmpty());
        }
    }

    // A path, a caption or a log line is shown as it is, never read as markup.
    void pathsAreShownAsPlainText() {
        writeFile(dir_->file("<b>x<i>.txt"), "");
        control<TFileListBox>("FileListBox1")->reread();
        selectFile(QStringLiteral("<b>x<i>.txt"));
        auto* label = control<QLabel>("Label1");
        QCOMPARE(label->text(), QString::fromStdString(dir_->file("<b>x<i>.txt")));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        for (const QLabel* other : form_->findChildren<QLabel*>()) {
            if (other->window() != form_.get()) {
                continue;  // the help window's "Close" is drawn underlined on purpose
            }
            QVERIFY2(other->textFormat() == Qt::PlainText, qPrintable(other->objectName()));
        }
    }

    void decodeFromTheNormalMemoCountsCharactersWithoutAByte() {
        control<QRadioButton>("fmemo")->setChecked(true);
        control<QPlainTextEdit>("many")->setPlainText(QStringLiteral("ab \u20AC \u0436"));
        click("decode");
        QCOMPARE(readFile(dir_->file("output1.TXT")), "\xC0\xC1 \x80 ?");
        QVERIFY(control<QPlainTextEdit>("mess")->toPlainText().startsWith(
            QStringLiteral("1 character of the memo had no byte in Normal text")));
    }

    void outputThatCannotBeCreatedShowsTheErrorBox() {
        selectFile(QStringLiteral("page.html"));
        control<QLineEdit>("output")->setText(QStringLiteral("no/such/dir.txt"));
        const ErrorBox box = clickExpectingErrorBox("decode");
        QCOMPARE(box.boxes, 1);
        QCOMPARE(box.title, QStringLiteral("Telvaris"));
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.text, QStringLiteral("Cannot create file no/such/dir.txt."));
        QVERIFY(control<QLineEdit>("output")->isEnabled());
        // The event loop carries on: the next job works.
        control<QLineEdit>("output")->setText(QStringLiteral("ok.txt"));
        click("decode");
        QVERIFY(fs::exists(dir_->file("ok.txt")));
    }

    // Hover colours change only over their own control, and only the bare window background
    // puts them back.
    void hoverColours() {
        auto* encode = control<HoverLabel>("encode");
        auto* about = control<HoverLabel>("About");
        moveOver(encode, {5, 5});
        QCOMPARE(encode->background(), QColor(166, 202, 240));
        moveOver(control<QWidget>("output"), {5, 5});
        QCOMPARE(encode->background(), QColor(166, 202, 240));
        QCOMPARE(pixel({150, 98}), QColor(64, 0, 0));
        moveOver(about, {5, 5});
        QCOMPARE(about->background(), QColor(Qt::white));
        moveOver(control<QWidget>("Label1"), {5, 5});  // a label is not the background
        QCOMPARE(encode->background(), QColor(166, 202, 240));
        moveOver(form_.get(), {5, 260});
        QCOMPARE(encode->background(), QColor(0, 128, 128));
        QCOMPARE(about->background(), QColor(0, 64, 0));
        QCOMPARE(pixel({150, 98}), QColor(Qt::black));
        // Hovering and editing change the output box's colours, never its font.
        auto* output = control<QLineEdit>("output");
        const QFont font = output->font();
        QTest::keyClicks(output, QStringLiteral("x"));
        moveOver(output, {5, 5});
        moveOver(form_.get(), {5, 260});
        QCOMPARE(output->font(), font);
        QCOMPARE(QFontInfo(output->font()).family(), QFontInfo(form_->font()).family());
    }

    // Old archives hold names that are not UTF-8: listed, shown as well as can be, converted.
    void fileNameThatIsNotUtf8() {
        const std::string raw = "caf\xE9.txt";
        writeFile(dir_->path() / raw, "ab");
        files()->setCurrentRow(-1);
        auto* list = static_cast<TFileListBox*>(files());
        list->reread();
        const auto found = files()->findItems(QStringLiteral("caf"), Qt::MatchStartsWith);
        QCOMPARE(found.size(), 1);
        files()->setCurrentItem(found.first());
        QCOMPARE(form_->selectedFile(), dir_->file(raw));
        click("decode");
        QCOMPARE(readFile(dir_->file("output1.TXT")), "\xC0\xC1");
    }

    void closingTheMainWindowEndsTheProgramWhileHelpIsOpen() {
        click("About");
        QVERIFY(help_->isVisible());
        form_->close();
        QVERIFY(QApplication::topLevelWidgets().size() > 0);
        for (QWidget* window : QApplication::topLevelWidgets()) {
            QVERIFY(!window->isVisible());  // nothing keeps the event loop going
        }
    }

    void helpWindow() {
        click("About");
        QVERIFY(help_->isVisible());
        const QPoint where = help_->pos();
        auto* text = help_->findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
        const QString before = text->toPlainText();
        click("About");  // again while visible: same text, same place
        QCOMPARE(help_->pos(), where);
        QCOMPARE(text->toPlainText(), before);
        QVERIFY(text->isReadOnly());
        QTest::keyClick(help_, Qt::Key_C, Qt::AltModifier);
        QVERIFY(help_->isVisible());
        QTest::mouseClick(help_->findChild<QWidget*>(QStringLiteral("Label1")), Qt::LeftButton);
        QVERIFY(!help_->isVisible());
        click("About");
        QVERIFY(help_->isVisible());
        QCOMPARE(text->toPlainText(), before);
    }
};

QTEST_MAIN(Form1Test)
#include "form1_test.moc"
