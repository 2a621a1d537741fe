/*
 * Reads the mount table and directories with POSIX calls and fills three Qt widgets from them: the
 * file systems, the current path with its subdirectories, and the files that match a mask. The
 * widgets do not know each other; their owner reacts to driveChosen and openRequested, checks the
 * path with canBrowse, and passes it to show, setDirectory and rememberDirectory. Rows carry their
 * path or name as bytes beside the text shown, and paths are built from those bytes. setDirectory
 * also moves the process's working directory, which the whole program shares.
 */
#include "ui/file_browser.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QStyle>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace telvaris {
namespace {

constexpr int kPathRole = Qt::UserRole;  // an item's path or name, as bytes

// unique_ptr skips its deleter for a null pointer, so a failed opendir never reaches closedir.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// name is what opens the entry; shown may have lost bytes that are not UTF-8 and cannot be turned
// back into it.
struct Entry {
    QByteArray name;
    QString shown;
};

// The entries of directory that are directories (wantDirectories) or regular files, sorted by
// the name shown, ignoring case; nothing when the directory cannot be read.
std::optional<std::vector<Entry>> readEntries(const QByteArray& directory, bool wantDirectories) {
    std::vector<Entry> entries;
    DirHandle dir(::opendir(directory.constData()));
    if (!dir) {
        return std::nullopt;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info {};
        // Flag 0 follows symbolic links, so a link to a directory counts as a directory; a
        // dangling link fails here and is left out.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, 0) != 0) {
            continue;
        }
        const bool isDirectory = S_ISDIR(info.st_mode);
        // Hidden directories are dropped but hidden files are kept.
        if (wantDirectories ? (isDirectory && !name.startsWith('.')) : S_ISREG(info.st_mode)) {
            entries.push_back({name, displayPath(name)});
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const int order = a.shown.compare(b.shown, Qt::CaseInsensitive);
        // Names that show alike, such as "A" and "a", are ordered by their bytes, so the order is
        // the same on each read.
        return order != 0 ? order < 0 : a.name < b.name;
    });
    return entries;
}

// The added slash keeps "/home2" from counting as under "/home". The root needs its own case,
// because "//" would match no ordinary path.
bool isUnder(const QByteArray& path, const QByteArray& top) {
    return top == "/" || path == top || path.startsWith(top + '/');
}

// Mount points of file systems a user browses, from /proc/self/mounts: the root, /home and
// removable media, and whichever holds the directory the program started in.
std::vector<QByteArray> browsableMounts(const QString& mountTable,
                                        const QByteArray& startDirectory) {
    std::vector<QByteArray> mounts{"/"};
    QFile table(mountTable);
    if (!table.open(QIODevice::ReadOnly)) {
        return mounts;
    }
    const auto unescape = [](QByteArray field) {  // spaces and the like stand as \040
        // "/media/My\040Disk" has its backslash at 9; the four characters there become the one
        // byte 32, a space. The search resumes after that byte, so a decoded backslash is not
        // taken for the start of another escape.
        for (qsizetype at = field.indexOf('\\'); at >= 0 && at + 3 < field.size();
             at = field.indexOf('\\', at + 1)) {
            field.replace(at, 4,
                          QByteArray(1, static_cast<char>(field.mid(at + 1, 3).toInt(nullptr, 8))));
        }
        return field;
    };
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The fields begin with device and mount point. Requiring a /dev/ device leaves out proc,
        // tmpfs and the like, and the empty piece after the last newline has too few fields.
        if (fields.size() < 3 || !fields[0].startsWith("/dev/")) {
            continue;
        }
        const QByteArray point = unescape(fields[1]);
        const bool userFacing = point == "/home" || point.startsWith("/home/") ||
                                point.startsWith("/media/") || point.startsWith("/mnt/") ||
                                point.startsWith("/run/media/") || isUnder(startDirectory, point);
        if (userFacing && std::find(mounts.begin(), mounts.end(), point) == mounts.end()) {
            mounts.push_back(point);
        }
    }
    std::sort(mounts.begin(), mounts.end());
    return mounts;
}

}  // namespace

QByteArray joinPath(const QByteArray& directory, const QByteArray& name) {
    return directory.endsWith('/') ? directory + name : directory + '/' + name;
}

QString displayPath(const QByteArray& path) {
    return QString::fromUtf8(path);
}

bool matchesMask(const QByteArray& name, const QByteArray& mask) {
    // fnmatch would demand a dot for "*.*" and so miss "README"; hence the shortcut.
    return mask == "*.*" || mask == "*" ||
           ::fnmatch(mask.constData(), name.constData(), FNM_CASEFOLD) == 0;
}

bool canBrowse(const QByteArray& directory) {
    struct stat info {};
    // Entering needs execute permission and listing needs read permission, so both are tried; the
    // temporary handle closes the directory at once.
    return ::stat(directory.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access(directory.constData(), X_OK) == 0 &&
           DirHandle(::opendir(directory.constData()));
}

TDriveComboBox::TDriveComboBox(const QByteArray& startDirectory, QWidget* parent,
                               const QString& mountTable)
    : QComboBox(parent), mountTable_(mountTable) {
    // fill must come first: it creates the keys of directories_ that rememberDirectory searches.
    fill(startDirectory);
    rememberDirectory(startDirectory);
    connect(this, &QComboBox::activated, this, &TDriveComboBox::driveChosen);
}

// Lists the mounted file systems, choosing the one that holds directory; one that is gone
// stays listed while it is the one chosen.
void TDriveComboBox::fill(const QByteArray& directory) {
    // Read before clear() empties the list; it is empty on the first fill, when the holder of the
    // directory is chosen instead.
    const QByteArray chosen = count() > 0 ? top() : QByteArray();
    std::vector<QByteArray> mounts = browsableMounts(mountTable_, directory);
    if (!chosen.isEmpty() && std::find(mounts.begin(), mounts.end(), chosen) == mounts.end()) {
        mounts.push_back(chosen);
        std::sort(mounts.begin(), mounts.end());
    }
    QByteArray holder = "/";
    const QSignalBlocker quiet(this);
    clear();
    for (const QByteArray& mount : mounts) {
        addItem(displayPath(mount), mount);
        // A file system already known keeps its remembered directory; a new one starts at its top.
        directories_.try_emplace(mount, mount);
        // The longest mount wins: "/home/user" lies under both "/" and "/home", and "/home" is
        // taken.
        if (isUnder(directory, mount) && mount.size() > holder.size()) {
            holder = mount;
        }
    }
    setCurrentIndex(findData(chosen.isEmpty() ? holder : chosen));
}

void TDriveComboBox::showPopup() {
    fill(directory());
    QComboBox::showPopup();
}

QByteArray TDriveComboBox::top() const {
    return currentData().toByteArray();
}

QByteArray TDriveComboBox::directory() const {
    // at() throws for an unknown key; fill gives each mount it lists an entry, and entries are not
    // erased.
    return directories_.at(top());
}

void TDriveComboBox::rememberDirectory(const QByteArray& directory) {
    QByteArray holder = "/";
    for (const auto& [mount, current] : directories_) {
        if (isUnder(directory, mount) && mount.size() > holder.size()) {
            holder = mount;
        }
    }
    directories_[holder] = directory;
}

TDirectoryListBox::TDirectoryListBox(QWidget* parent) : QListWidget(parent) {
    connect(this, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // The path is copied out of the item first, since a handler that calls show() deletes the
        // item.
        emit openRequested(item->data(kPathRole).toByteArray());
    });
}

bool TDirectoryListBox::show(const QByteArray& top, const QByteArray& directory) {
    // Read before anything is cleared, so a failure leaves the old list standing.
    const auto subdirectories = readEntries(directory, true);
    if (!subdirectories) {
        return false;
    }
    directory_ = directory;
    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    // The path from the top down: the top by its full name, then one entry a level.
    const QByteArray base = isUnder(directory, top) ? top : QByteArray("/");
    QByteArray path = base;
    int depth = 0;
    auto* item = new QListWidgetItem(open, displayPath(base), this);
    item->setData(kPathRole, base);
    // With base "/home" and directory "/home/user/docs", the rest "/user/docs" splits into "",
    // "user" and "docs". The empty part is skipped, the others are indented by 1 and 2 spaces, and
    // the subdirectories below by 3.
    for (const QByteArray& part : directory.mid(base.size()).split('/')) {
        if (part.isEmpty()) {
            continue;
        }
        path = joinPath(path, part);
        item =
            new QListWidgetItem(open, QString(++depth, QLatin1Char(' ')) + displayPath(part), this);
        item->setData(kPathRole, path);
    }
    setCurrentItem(item);  // the current directory is highlighted
    for (const Entry& entry : *subdirectories) {
        auto* sub =
            new QListWidgetItem(closed, QString(depth + 1, QLatin1Char(' ')) + entry.shown, this);
        sub->setData(kPathRole, joinPath(directory, entry.name));
    }
    return true;
}

void TDirectoryListBox::highlightShown() {
    for (int row = 0; row < count(); ++row) {
        if (item(row)->data(kPathRole).toByteArray() == directory_) {
            setCurrentRow(row);
            return;
        }
    }
}

TFileListBox::TFileListBox(QWidget* parent) : QListWidget(parent) {
    connect(this, &QListWidget::itemSelectionChanged, this, &TFileListBox::changed);
}

bool TFileListBox::setDirectory(const QByteArray& directory) {
    // Entering comes first, so on failure directory_ and the rows still agree with the working
    // directory.
    if (::chdir(directory.constData()) != 0) {
        return false;
    }
    directory_ = directory;
    reread();
    return true;
}

void TFileListBox::setMask(const QByteArray& mask) {
    mask_ = mask;
    reread();
}

void TFileListBox::reread() {
    {
        const QSignalBlocker quiet(this);  // one change for the whole re-read
        fill();
    }
    // Emitted after the blocker's scope ends; inside it this signal would be suppressed too.
    emit changed();
}

void TFileListBox::fill() {
    clear();
    const QIcon glyph = style()->standardIcon(QStyle::SP_FileIcon);
    // A directory that cannot be read gives an empty list, not an error.
    for (const Entry& entry : readEntries(directory_, false).value_or(std::vector<Entry>{})) {
        if (matchesMask(entry.name, mask_)) {
            auto* item = new QListWidgetItem(glyph, entry.shown, this);
            item->setData(kPathRole, entry.name);
        }
    }
    // With no row current or selected, fileName() stays empty until a file is picked.
    setCurrentRow(-1);
    clearSelection();
}

QByteArray TFileListBox::fileName() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) {
        return {};
    }
    return joinPath(directory_, selected.first()->data(kPathRole).toByteArray());
}

}  // namespace telvaris
