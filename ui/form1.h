// The main window: the file browser, the Normal and Dinamic memos, the log, the gauge, and the
// ENCODE and DECODE panels that run the conversion jobs.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

#include "jobs/job.h"
#include "jobs/window.h"

class QFrame;
class QLabel;
class QLineEdit;
class QComboBox;
class QPlainTextEdit;
class QRadioButton;
class QWindow;
class QColor;

namespace telvaris {

class ByteCodec;
class FocusFrame;
class HoverLabel;
class TDirectoryListBox;
class TDriveComboBox;
class TFileListBox;
class TForm2;
class TGauge;

class TForm1 : public QWidget, public JobWindow {
    Q_OBJECT

public:
    // The most bytes a memo is given to show. Measured (bench/window_bench.cpp): a memo fills
    // with 16 MiB of short lines in about 1.5 s, but lays out one line at about 0.45 s a MiB.
    static constexpr std::size_t kMemoCapacity = std::size_t{16} << 20;
    static constexpr std::size_t kMemoLineCapacity = std::size_t{1} << 20;

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    void setHelpWindow(TForm2* help);

    // The window operations of the jobs.
    std::string selectedFile() override;
    void setPathLabel(const std::string& path) override;
    bool fromMemo() override;
    MemoText memoText(Memo memo) override;
    void setMemoText(Memo memo, const std::string& bytes) override;
    std::size_t memoCapacity() override { return kMemoCapacity; }
    std::size_t memoLineCapacity() override { return kMemoLineCapacity; }
    void addLogLine(const std::string& line) override;
    std::string outputName() override;
    void setOutputEnabled(bool enabled) override;
    ProgressSink& gauge() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void encodeClick();
    void decodeClick();
    void AboutClick();
    void FileListBox1Change();
    void FormActivate();
    void FormMouseMove();
    void encodeMouseMove();
    void decodeMouseMove();
    void outputMouseMove();
    void AboutMouseMove();

private:
    void buildWindow();
    void buildInputSetup();
    void buildLogAndOutput();
    void buildBrowser();
    void buildPanels();
    void buildMemos();
    void setTabOrder();
    void keepOnScreen();
    void openDirectory(const QByteArray& directory);
    void focusWindowChanged(QWindow* window);
    void run(JobKind kind);
    QPlainTextEdit* memo(Memo which) const;
    void setOutputBackground(const QColor& colour);
    const ByteCodec& codec(Memo which) const;

    QLabel* Label1;
    TGauge* pr;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label5;
    QPlainTextEdit* mess;
    TFileListBox* FileListBox1;
    TDriveComboBox* DriveComboBox1;
    QComboBox* FilterComboBox1;
    TDirectoryListBox* DirectoryListBox1;
    QLineEdit* output;
    HoverLabel* encode;
    HoverLabel* decode;
    QPlainTextEdit* Memo1;
    QPlainTextEdit* many;
    QPlainTextEdit* mdin;
    QFrame* Panel1;
    QLabel* Label4;
    HoverLabel* About;
    QRadioButton* ffile;
    QRadioButton* fmemo;

    FocusFrame* focusFrame_;        // shows which control has the focus
    QPointer<TForm2> help_;         // the help window
    QPointer<QWindow> lastActive_;  // the program's window that last had the focus
};

}  // namespace telvaris
