// The file browser: a file system selector, a directory list and a file list. Paths are kept
// as the system's own bytes, so names that are not valid UTF-8 can still be opened.
#pragma once

#include <QByteArray>
#include <QComboBox>
#include <QListWidget>
#include <map>

namespace telvaris {

// A directory joined with a name by "/", unless the directory already ends in one.
QByteArray joinPath(const QByteArray& directory, const QByteArray& name);
// How a path or name is shown: as UTF-8, whatever bytes it holds.
QString displayPath(const QByteArray& path);
// Whether a file name matches a filter mask such as "*.txt"; case is ignored and "*.*" matches
// every name.
bool matchesMask(const QByteArray& name, const QByteArray& mask);
// Whether a directory can be both entered and listed, so that the whole browser can show it.
bool canBrowse(const QByteArray& directory);

// The file systems a user browses (the root, a separate /home, removable media), standing in
// for drives. Each keeps its own current directory.
class TDriveComboBox : public QComboBox {
    Q_OBJECT

public:
    // mountTable is the system's list of mounted file systems, read again each time the list
    // opens, so that media mounted later appear and media gone disappear.
    explicit TDriveComboBox(const QByteArray& startDirectory, QWidget* parent = nullptr,
                            const QString& mountTable = QStringLiteral("/proc/self/mounts"));

    // The top of the chosen file system.
    QByteArray top() const;
    // The chosen file system's current directory.
    QByteArray directory() const;
    // Makes directory the current directory of the file system it is on.
    void rememberDirectory(const QByteArray& directory);

    void showPopup() override;

signals:
    void driveChosen();

private:
    void fill(const QByteArray& directory);

    QString mountTable_;                            // where the mounts are read from
    std::map<QByteArray, QByteArray> directories_;  // current directory of each file system
};

// The path from the file system's top down to the current directory, then its subdirectories
// without hidden ones. A double click or Enter opens an entry.
class TDirectoryListBox : public QListWidget {
    Q_OBJECT

public:
    explicit TDirectoryListBox(QWidget* parent = nullptr);

    // Shows directory under top; false, changing nothing, when it cannot be read.
    bool show(const QByteArray& top, const QByteArray& directory);
    QByteArray directory() const { return directory_; }
    // Moves the highlight back to the directory shown.
    void highlightShown();

signals:
    void openRequested(const QByteArray& directory);

private:
    QByteArray directory_;  // the directory shown as current
};

// The regular files of one directory that match a mask, sorted by name.
class TFileListBox : public QListWidget {
    Q_OBJECT

public:
    explicit TFileListBox(QWidget* parent = nullptr);

    // Makes directory the process's current directory and lists it; false, changing nothing,
    // when it cannot be entered.
    bool setDirectory(const QByteArray& directory);
    void setMask(const QByteArray& mask);
    // Re-reads the names; afterwards nothing is selected.
    void reread();

    QByteArray directory() const { return directory_; }
    // The selected file's full path, or empty when nothing is selected.
    QByteArray fileName() const;

signals:
    // The selection changed, or the list was re-read.
    void changed();

private:
    void fill();

    QByteArray directory_;     // the directory listed
    QByteArray mask_ = "*.*";  // the filter mask
};

}  // namespace telvaris
