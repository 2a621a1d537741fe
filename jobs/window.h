// What a conversion job needs of the main window: a few operations on its named controls.
//
// Text crosses this interface as bytes: memo text in the memo's 8-bit form with lines separated
// by CR LF, file names as the system's own bytes. How the window shows them is its business.
#pragma once

#include <cstddef>
#include <string>

#include "core/progress.h"

namespace telvaris {

// The two large text boxes: `many` holds Normal text, `mdin` Dinamic text.
enum class Memo { Normal, Dinamic };

struct MemoText {
    std::string bytes;         // the memo's lines joined by CR LF, no break after the last
    std::size_t replaced = 0;  // characters that have no byte in the memo's form, saved as '?'
};

class JobWindow {
public:
    // FileListBox1.FileName: the selected file's full path, or empty when nothing is selected.
    virtual std::string selectedFile() = 0;
    // Label1.Caption.
    virtual void setPathLabel(const std::string& path) = 0;
    // fmemo.Checked; when false, ffile is the checked one.
    virtual bool fromMemo() = 0;
    virtual MemoText memoText(Memo memo) = 0;
    // Replaces a memo's whole text (lines separated by CR LF).
    virtual void setMemoText(Memo memo, const std::string& bytes) = 0;
    // The most bytes a memo can show and stay responsive, in all and on one line.
    virtual std::size_t memoCapacity() = 0;
    virtual std::size_t memoLineCapacity() = 0;
    // mess.Lines.Add.
    virtual void addLogLine(const std::string& line) = 0;
    // output.Text and output.Enabled.
    virtual std::string outputName() = 0;
    virtual void setOutputEnabled(bool enabled) = 0;
    // pr, the gauge.
    virtual ProgressSink& gauge() = 0;

protected:
    ~JobWindow() = default;
};

}  // namespace telvaris
