#include "cli/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "cli/output_file.h"
#include "cli/progress_bar.h"
#include "cli/report.h"
#include "core/byte_stream.h"

namespace telvaris {

std::vector<std::string> defaultInclude(const FileOptions& convert) {
    std::vector<std::string> masks = {"*.txt", "*.text", "*.htm",  "*.html", "*.xhtml", "*.shtml",
                                      "*.php", "*.php3", "*.php4", "*.php5", "*.phtml", "*.inc",
                                      "*.tpl", "*.xml",  "*.csv",  "*.tsv",  "*.ini",   "*.md",
                                      "*.srt", "*.asp",  "*.jsp"};
    if (!convert.autoFrom && convert.from != Form::Normal) {
        masks.insert(masks.end(), {"*.css", "*.js", "*.json"});
    }
    // Office documents convert by font into Unicode, and out of it in the legacy font named.
    if (convert.to == Form::Unicode || !convert.document.legacyFont.empty()) {
        for (const DocumentFormat& format : documentFormats()) {
            for (const char* extension : format.extensions) {
                if (extension != nullptr) {
                    masks.push_back(std::string("*.") + extension);
                }
            }
        }
    }
    if (convert.to == Form::Unicode) {
        masks.push_back("*.pdf");  // PDFs by their fonts' ToUnicode, into Unicode only
    }
    return masks;
}

namespace {

namespace fs = std::filesystem;

enum class Action { Convert, Copy, Link, Skip, Fail };

// Why an entry is skipped: only a mask the user chose is no news.
enum class SkipReason { None, NoMask, NotRegular, LinkOut, LinkLoop, Unreadable };

// One entry of the source tree and what becomes of it.
struct Item {
    std::string path;  // relative to the source (and to the destination)
    Action action;
    std::uint64_t size = 0;
    mode_t mode = 0;
    struct timespec modified {};
    std::string detail;  // a link's target, or why the entry is skipped or failed
    SkipReason skip = SkipReason::None;
};

struct Folder {
    std::string path;  // relative; "" for the top
    mode_t mode;
    struct timespec modified;
};

struct Tree {
    std::vector<Folder> folders;  // parents before children
    std::vector<Item> items;
    // Every folder of the tree as the system knows it (device, inode), whatever path leads to
    // it: a bind mount of one is the same folder by another name.
    std::set<std::pair<dev_t, ino_t>> identities;
};

std::string joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Whether a mask matches the file: one with a '/' its path below the source folder, each '*'
// within one folder name (sub/*.txt, */index.html); any other mask its name.
bool matches(const std::string& path, const std::string& name,
             const std::vector<std::string>& masks) {
    return std::any_of(masks.begin(), masks.end(), [&](const std::string& mask) {
        return mask.find('/') == std::string::npos
                   ? ::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD) == 0
                   : ::fnmatch(mask.c_str(), path.c_str(), FNM_CASEFOLD | FNM_PATHNAME) == 0;
    });
}

// The masks as they are matched: "./" before a path mask says nothing more.
std::vector<std::string> pathMasks(std::vector<std::string> masks) {
    for (std::string& mask : masks) {
        while (mask.starts_with("./")) {
            mask.erase(0, 2);
        }
    }
    return masks;
}

bool isInside(const fs::path& path, const fs::path& folder) {
    const auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
}

// Reads the tree under root, without following any symbolic link.
class Walker {
public:
    Walker(const fs::path& root, const FolderOptions& options)
        : root_(root),
          options_(options),
          masks_(pathMasks(options.include.empty() ? defaultInclude(options.convert)
                                                   : options.include)) {}

    Tree walk() {
        struct stat top {};
        if (::stat(root_.c_str(), &top) != 0) {
            top.st_mode = S_IFDIR | 0755;  // the walk below says why it cannot be read
        }
        tree_.folders.push_back({"", top.st_mode, top.st_mtim});
        tree_.identities.emplace(top.st_dev, top.st_ino);
        top_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        visit("");
        if (top_ >= 0) {
            ::close(top_);  // only looked at
        }
        if (options_.onlyMatching) {
            leaveOutUnusedFolders();
        }
        return std::move(tree_);
    }

private:
    // Notes every entry of folder (relative to the root), then walks its subfolders.
    void visit(const std::string& folder) {
        DIR* dir = openFolder(folder);
        if (dir == nullptr) {
            return;
        }
        std::vector<std::string> subfolders;
        for (const std::string& name : sortedNames(dir, folder)) {
            if (take(::dirfd(dir), joined(folder, name), name)) {
                subfolders.push_back(joined(folder, name));
            }
        }
        ::closedir(dir);  // only read from: nothing to lose
        for (const std::string& sub : subfolders) {
            visit(sub);
        }
    }

    // Opens a folder of the tree, never by a link; when it cannot be read, says so.
    DIR* openFolder(const std::string& folder) {
        const std::string where = (root_ / folder).string();
        const int fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (dir == nullptr) {
            const int error = errno;
            if (fd >= 0) {
                ::close(fd);  // only read from: nothing to lose
            }
            cannotRead(folder, error);
        }
        return dir;
    }

    void cannotRead(const std::string& folder, int error) {
        tree_.items.push_back({folder.empty() ? "." : folder,
                               Action::Fail,
                               0,
                               0,
                               {},
                               std::string("cannot read the folder: ") + std::strerror(error)});
    }

    // The names in a folder, in order. A folder that fails part way is a failure of its own:
    // the files not read would be missing from the mirror without a word.
    std::vector<std::string> sortedNames(DIR* dir, const std::string& folder) {
        std::vector<std::string> names;
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
            errno = 0;
        }
        if (errno != 0) {
            cannotRead(folder, errno);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Notes one entry of a folder (dir), path below the root, with what becomes of it. Returns
    // whether it is a folder, to be walked in turn.
    bool take(int dir, const std::string& path, const std::string& name) {
        struct stat info {};
        if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            tree_.items.push_back({path, Action::Fail, 0, 0, {}, std::strerror(errno)});
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            tree_.folders.push_back({path, info.st_mode, info.st_mtim});
            tree_.identities.emplace(info.st_dev, info.st_ino);
            return true;
        }
        Item item{path,         Action::Skip, static_cast<std::uint64_t>(info.st_size),
                  info.st_mode, info.st_mtim, {}};
        if (S_ISLNK(info.st_mode)) {
            link(item);
        } else if (!S_ISREG(info.st_mode)) {
            item.detail = "not a regular file";
            item.skip = SkipReason::NotRegular;
        } else if (matches(path, name, masks_)) {
            item.action = Action::Convert;
        } else if (!options_.onlyMatching) {
            item.action = Action::Copy;
        } else {
            item.detail = "matches no --include mask";
            item.skip = SkipReason::NoMask;
        }
        tree_.items.push_back(std::move(item));
        return false;
    }

    // With only the matching files, a folder is made only on the way to something made in it:
    // a tree of pages then leaves no empty folder for each folder of pictures.
    void leaveOutUnusedFolders() {
        std::set<std::string> used{""};
        for (const Item& item : tree_.items) {
            if (item.action == Action::Skip) {
                continue;
            }
            for (fs::path at = fs::path(item.path).parent_path();
                 !at.empty() && used.insert(at.string()).second; at = at.parent_path()) {
            }
        }
        std::erase_if(tree_.folders, [&](const Folder& f) { return !used.contains(f.path); });
    }

    // A symbolic link is made again in the mirror when it leads to a place inside the tree and
    // stays inside it on the way; one that leads out of it, by an absolute path, or out and back
    // in by the source folder's name (../src/a.txt), which in the mirror would lead into the
    // source, is not followed. A link to nothing is made again when its words stay inside.
    void link(Item& item) {
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = ::readlink((root_ / item.path).c_str(), target.data(), PATH_MAX);
        if (length < 0) {
            item.detail = std::strerror(errno);
            item.skip = SkipReason::Unreadable;
            return;
        }
        item.detail.assign(target.data(), static_cast<std::size_t>(length));
        int error = followBeneath(item.path);
        if (error == ENOSYS || error == EPERM) {  // a kernel before 5.6, or a filter
            error = followByName(item);
        } else if (error == ENOENT || error == ENOTDIR) {
            error = staysInside(item) ? 0 : EXDEV;
        }
        if (error == 0) {
            item.action = Action::Link;
            return;
        }
        item.skip = error == EXDEV ? SkipReason::LinkOut : SkipReason::LinkLoop;
        item.detail = (error == EXDEV   ? std::string("a symbolic link out of the folder, to ")
                       : error == ELOOP ? std::string("a symbolic link in a loop of links, to ")
                                        : "a symbolic link that cannot be followed (" +
                                              std::string(std::strerror(error)) + "), to ") +
                      item.detail;
    }

    // Follows the link at path as the system would, refusing every step above the tree's top:
    // 0 when it leads to something inside, EXDEV when it leaves the tree on the way, ELOOP, ...
    int followBeneath(const std::string& path) const {
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH;
        const long fd = ::syscall(SYS_openat2, top_, path.c_str(), &how, sizeof how);
        if (fd < 0) {
            return errno;
        }
        ::close(static_cast<int>(fd));  // only looked at
        return 0;
    }

    // Whether the link's words, read as a path from its folder, stay inside the tree.
    static bool staysInside(const Item& item) {
        const fs::path target(item.detail);
        const fs::path leadsTo = (fs::path(item.path).parent_path() / target).lexically_normal();
        return !target.is_absolute() && (leadsTo.empty() || *leadsTo.begin() != "..");
    }

    // Where openat2 is refused: the place the link leads to, by its name, and its words.
    int followByName(const Item& item) const {
        std::error_code error;  // a loop of links (ELOOP) above all
        const fs::path leadsTo =
            fs::weakly_canonical((root_ / item.path).parent_path() / item.detail, error);
        if (!staysInside(item) || (!error && !isInside(leadsTo, root_))) {
            return EXDEV;
        }
        return error.value();
    }

    fs::path root_;
    int top_ = -1;  // the tree's top folder, open while it is walked
    const FolderOptions& options_;
    const std::vector<std::string> masks_;
    Tree tree_;
};

// Bytes done over all files, for the one progress bar; each file's percentages become bytes.
class FileProgress final : public ProgressSink {
public:
    FileProgress(std::uint64_t size, std::atomic<std::uint64_t>& done) : size_(size), done_(done) {}
    ~FileProgress() { done_ += size_ - counted_; }
    void report(std::int64_t percent) override {
        const auto upTo =
            static_cast<std::uint64_t>(std::clamp<std::int64_t>(percent, 0, 100)) * size_ / 100;
        if (upTo > counted_) {
            done_ += upTo - counted_;
            counted_ = upTo;
        }
    }

private:
    std::uint64_t size_;
    std::atomic<std::uint64_t>& done_;
    std::uint64_t counted_ = 0;
};

// What became of the files, for the summary.
struct Tally {
    std::uint64_t converted = 0, copied = 0, linked = 0, skipped = 0, failed = 0;
    std::uint64_t other = 0;  // of the copied, files in none of the forms, or of unsure form
    std::uint64_t empty = 0;  // of the copied, files with no letters at all
    std::uint64_t bytes = 0, replaced = 0, charsets = 0, warned = 0;

    // Counts a file converted, or copied: as asked (copy), or as its conversion found it.
    void add(const Converted& done, bool copy) {
        bytes += done.size;
        warned += std::any_of(done.events.begin(), done.events.end(),
                              [](const Event& e) { return isWarning(e.kind); });
        if (copy || done.copied) {
            ++copied;
            other += done.other;
            empty += done.copied && !done.other && done.document == nullptr;
            return;
        }
        ++converted;
        replaced += done.report.problems();
        charsets += done.charsets > 0;
    }
};

// "1 file", "2 files".
std::string files(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

// The line that ends a run on standard output: what became of the files. A dry run gives the
// same counts, as what a run would give.
void printSummary(const Tally& tally, Form to, bool dryRun) {
    const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    std::printf("%s%llu converted, %llu copied",
                dryRun ? "nothing written; a run would give: " : "", n(tally.converted),
                n(tally.copied));
    if (tally.other + tally.empty > 0) {
        std::printf(
            " (%llu of them left unconverted as other text, binary or unsure, named "
            "above; %llu with no letters)",
            n(tally.other), n(tally.empty));
    }
    std::printf(", %llu linked, %llu skipped, %llu failed; %llu bytes read", n(tally.linked),
                n(tally.skipped), n(tally.failed), n(tally.bytes));
    if (tally.replaced > 0) {
        std::printf("; %llu characters written as ?", n(tally.replaced));
    }
    if (tally.charsets > 0) {
        std::printf("; %s now declare%s %s", files(tally.charsets).c_str(),
                    tally.charsets == 1 ? "s" : "", to == Form::Unicode ? "UTF-8" : "windows-1252");
    }
    if (tally.warned > 0) {
        std::printf("; warnings for %s", files(tally.warned).c_str());
    }
    std::printf("\n");
}

// Whether every folder from the destination's top down to path is a real folder, not a link.
// In a dry run a folder not there yet is one the run would make.
bool realFolders(const fs::path& top, const std::string& path, bool dryRun) {
    fs::path at = top;
    for (const auto& part : fs::path(path).parent_path()) {
        at /= part;
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0) {
            return dryRun && errno == ENOENT;
        }
        if (!S_ISDIR(info.st_mode)) {
            return false;
        }
    }
    return true;
}

// A file is never written through a link standing in the destination, nor through a folder
// that is one: it could lead anywhere, the source tree included.
void refuseWhatStandsThere(const fs::path& top, const std::string& path, bool dryRun) {
    struct stat there {};
    if (!realFolders(top, path, dryRun) ||
        (::lstat((top / path).c_str(), &there) == 0 && !S_ISREG(there.st_mode))) {
        throw IoError(shownName(path) +
                      ": what stands in the destination is no regular file; left as it is");
    }
}

// The mirror's file or folder gets the source's permissions (no setuid or setgid) and time;
// where the system refuses, a warning says so.
void keepModeAndTime(mode_t mode, const struct timespec& modified, const fs::path& to,
                     std::vector<Event>& events) {
    if (::chmod(to.c_str(), mode & 01777) != 0) {
        events.push_back(
            {EventKind::NotMirrored, 0, std::string("its mode: ") + std::strerror(errno)});
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, modified};
    if (::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        events.push_back({EventKind::NotMirrored, 0,
                          std::string("its modification time: ") + std::strerror(errno)});
    }
}

// How one file is converted, or copied as it is: one 8-bit form to itself, stored as such, and
// a document byte for byte.
FileOptions fileOptions(const FileOptions& asked, const Item& item) {
    FileOptions convert = asked;
    convert.noFollow = true;
    convert.wholeOnly = true;  // a failed file keeps its old mirror; other links their contents
    convert.inTree = true;
    convert.inputName = item.path;  // messages name the file by its place in the tree
    if (item.action == Action::Copy) {
        convert.copy = true;
        convert.autoFrom = false;
        convert.from = convert.to = Form::Normal;
        convert.encoding = Encoding::Utf8;
    }
    return convert;
}

// Makes a folder of the mirror: 0, or the error that stops it.
int makeFolder(const fs::path& at) {
    if (::mkdir(at.c_str(), 0700) == 0) {
        return 0;
    }
    const int error = errno;
    struct stat info {};
    if (error == EEXIST) {  // made by an earlier run or by another at once, or no folder
        return ::lstat(at.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    }
    return error;
}

// What would stop a run making a folder: something else standing there or on the way.
int wouldStop(const fs::path& at) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// Gives the mirror's folders their modes and times, deepest first, once nothing more is written
// into them; says where the system refuses.
void finishFolders(const fs::path& destination, const std::vector<Folder>& folders) {
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        const fs::path at = destination / folder->path;
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            continue;  // it could not be made, which was told
        }
        std::vector<Event> events;
        keepModeAndTime(folder->mode, folder->modified, at, events);
        tell(shownName(folder->path.empty() ? "." : folder->path), events);
    }
}

// Runs work(i) for every i below count, on up to jobs threads at once, each taking the next i
// left; meanwhile calls redraw, when there is one, every 50 ms.
template <typename Work>
void forEachAtOnce(std::size_t count, unsigned jobs, Work work,
                   const std::function<void()>& redraw) {
    std::atomic<std::size_t> next{0};   // the next i a worker takes
    std::atomic<unsigned> finished{0};  // workers done
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < std::min<std::size_t>(jobs, count); ++j) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) {
                work(i);
            }
            finished += 1;
        });
    }
    while (redraw && finished < workers.size()) {
        redraw();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
}

// Does what the tree says to the destination, a file a worker, and says what it did; or, in a
// dry run, does all of it but writing, and says what it would do, file by file.
class Mirror {
public:
    Mirror(const fs::path& source, const fs::path& destination, const std::string& shown,
           const FolderOptions& options, Tree& tree)
        : source_(source),
          destination_(destination),
          shown_(shown),
          options_(options),
          dryRun_(options.convert.dryRun),
          tree_(tree),
          plan_(tree.items.size()) {}

    ExitStatus run() {
        makeFolders();
        judgeSite();
        runWorkers();
        renameInSheets();
        if (dryRun_) {
            printPlan();
        } else {
            finishFolders(destination_, tree_.folders);
        }
        printSummary(tally_, options_.convert.to, dryRun_);
        return tally_.failed > 0 ? ExitStatus::Failed : ExitStatus::Done;
    }

private:
    // Runs print (messages on standard error) with the bar, if any, off the line.
    template <typename Print>
    void aside(Print print) {
        bar_ ? bar_->aside(print) : print();
    }
    // Prints a file's events.
    void say(const std::string& path, const std::vector<Event>& events) {
        if (!events.empty()) {
            aside([&] { tell(shownName(path), events); });
        }
    }
    // Counts and prints a failure; a dry run's plan says it too, at the file's line (plan).
    void fail(const std::string& message, std::string* plan = nullptr) {
        {
            const std::lock_guard hold(lock_);
            ++tally_.failed;
        }
        aside([&] { complain(message); });
        if (plan != nullptr) {
            *plan = "would fail: " + message;
        }
    }
    // A path as the user named the destination, for a dry run's plan.
    std::string shownDestination(const std::string& path) const {
        return shownName((fs::path(shown_) / path).string());
    }

    // A site's pages into Unicode: the fonts they name that are judged by their text are judged
    // first across all of them, so that a font with a line on each page is told by all its
    // lines, and every page takes it alike.
    void judgeSite() {
        const FileOptions& convert = options_.convert;
        if (convert.to != Form::Unicode || (!convert.autoFrom && convert.from == Form::Unicode)) {
            return;
        }
        DocumentOptions document = convert.document;
        if (convert.formNamed && convert.from != Form::Unicode && !document.from) {
            document.from = convert.from;
        }
        FontBook site(document);
        std::mutex gathered;
        const unsigned jobs =
            options_.jobs != 0 ? options_.jobs : std::max(1u, std::thread::hardware_concurrency());
        forEachAtOnce(tree_.items.size(), jobs,
                      [&](std::size_t i) {
                          const Item& item = tree_.items[i];
                          if (item.action != Action::Convert || !namesPage(item.path)) {
                              return;
                          }
                          FileOptions file = fileOptions(convert, item);
                          file.treeRoot = source_.string();
                          FontBook page(document);
                          try {
                              if (!gatherPageFile((source_ / item.path).string(), file, page)) {
                                  return;
                              }
                          } catch (const std::exception&) {
                              return;  // converting it says what is wrong
                          }
                          const std::lock_guard hold(gathered);
                          site.absorb(page);
                      },
                      {});
        site.decide();
        for (const FontOutcome& font : site.outcomes()) {
            if (font.name != kNoFontNamed &&
                (font.why.empty() || font.why == "other text" || font.why == "Unicode")) {
                siteFonts_[font.name] = FontRule{font.form};
            }
        }
    }

    // A style sheet of the tree that pages converted by their fonts read names, in the mirror,
    // each font they converted as its Unicode font, as the pages now do: written beside it and
    // then in its place, with the source's mode and time. A dry run says so.
    void renameInSheets() {
        for (const auto& [sheet, renames] : sheets_) {
            const fs::path path = fs::path(sheet).lexically_normal();
            const fs::path relative = path.lexically_relative(source_.lexically_normal());
            if (relative.empty() || *relative.begin() == "..") {
                continue;
            }
            const fs::path to = destination_ / relative;
            struct stat source {};
            struct stat mirrored {};
            std::string bytes;
            if (::stat(path.c_str(), &source) != 0 ||
                (!dryRun_ && (::lstat(to.c_str(), &mirrored) != 0 || !S_ISREG(mirrored.st_mode)))) {
                continue;
            }
            {
                std::ifstream in(dryRun_ ? path : to, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            const std::optional<std::string> renamed = renamedSheet(bytes, renames);
            if (!renamed) {
                continue;
            }
            std::vector<Event> events;
            std::set<std::string> unicode;
            for (const auto& entry : renames) {
                unicode.insert(entry.second);
            }
            std::string names;
            for (const std::string& name : unicode) {
                names += (names.empty() ? "" : ", ") + name;
            }
            events.push_back({EventKind::DocumentFonts, 0,
                              std::string(dryRun_ ? "would name " : "names ") + names +
                                  " in place of the fonts the pages that link to it converted"});
            if (!dryRun_) {
                try {
                    OutputFile out(to.string(), source, shownName(relative.string()),
                                   InPlace::Refused);
                    FdSink file(out.fd(), out.name());
                    file.write(reinterpret_cast<const std::uint8_t*>(renamed->data()),
                               renamed->size());
                    out.commit();
                } catch (const std::exception& e) {
                    fail(e.what());
                    continue;
                }
                keepModeAndTime(source.st_mode, source.st_mtim, to, events);
            }
            say(relative.string(), events);
        }
    }

    // Folders first, parents before children; a dry run only finds what would stop one.
    void makeFolders() {
        for (const Folder& folder : tree_.folders) {
            const fs::path at = destination_ / folder.path;
            const int error = dryRun_ ? wouldStop(at) : makeFolder(at);
            if (error != 0) {
                folderFailures_.push_back(ioMessage(
                    "Cannot make the folder",
                    shownName(folder.path.empty() ? destination_.string() : folder.path), error));
                fail(folderFailures_.back());
            }
        }
    }

    // The files, a worker each, under the one progress bar over all their bytes.
    void runWorkers() {
        std::uint64_t total = 0;
        for (const Item& item : tree_.items) {
            total += item.action == Action::Convert || item.action == Action::Copy ? item.size : 0;
        }
        std::function<void()> redraw;
        if (!options_.quiet && total > 0 && ::isatty(2) != 0) {
            bar_ = std::make_unique<ProgressBar>("folder");
            redraw = [this, total] {
                bar_->report(static_cast<std::int64_t>(
                    std::min<std::uint64_t>(100, bytesDone_.load() * 100 / total)));
            };
        }
        const unsigned jobs =
            options_.jobs != 0 ? options_.jobs : std::max(1u, std::thread::hardware_concurrency());
        forEachAtOnce(
            tree_.items.size(), jobs, [this](std::size_t i) { take(i); }, redraw);
        bar_.reset();
    }

    // One entry of the tree: done, or failed, and what a dry run's plan says of it.
    void take(std::size_t i) {
        try {
            plan_[i] = handle(tree_.items[i]);
        } catch (const std::exception& e) {
            fail(e.what(), &plan_[i]);  // it names the file
        }
    }

    // Does what the tree says for one entry; returns what a dry run's plan says of it.
    std::string handle(const Item& item) {
        switch (item.action) {
            case Action::Skip:
                skip(item);
                return "would skip " + shownName(item.path) + ": " + item.detail;
            case Action::Fail:
                throw IoError(shownName(item.path) + ": " + item.detail);
            case Action::Link:
                makeLink(item);
                return "would make " + shownDestination(item.path) + " a link to " +
                       shownName(item.detail);
            case Action::Convert:
            case Action::Copy:
                return copyOrConvert(item);
        }
        return "";
    }

    void skip(const Item& item) {
        {
            const std::lock_guard hold(lock_);
            ++tally_.skipped;
        }
        if (item.skip != SkipReason::NoMask) {  // a mask the user chose is no news
            aside([&] { complain(shownName(item.path) + ": skipped: " + item.detail); });
        }
    }

    void makeLink(const Item& item) {
        const std::string name = shownName(item.path);
        const fs::path to = destination_ / item.path;
        if (!realFolders(destination_, item.path, dryRun_)) {
            throw IoError(name + ": a folder on the way in the destination is not a folder");
        }
        struct stat info {};
        if (::lstat(to.c_str(), &info) == 0) {
            if (!S_ISLNK(info.st_mode) || (!dryRun_ && ::unlink(to.c_str()) != 0)) {
                throw IoError(name + ": cannot replace what stands in the destination");
            }
        }
        if (!dryRun_ && ::symlink(item.detail.c_str(), to.c_str()) != 0) {
            throw IoError(ioMessage("Cannot make the link", name, errno));
        }
        const std::lock_guard hold(lock_);
        ++tally_.linked;
    }

    std::string copyOrConvert(const Item& item) {
        const fs::path to = destination_ / item.path;
        refuseWhatStandsThere(destination_, item.path, dryRun_);
        Converted done;
        {
            FileProgress progress(item.size, bytesDone_);
            FileOptions convert = fileOptions(options_.convert, item);
            convert.treeRoot = source_.string();
            convert.document.siteFonts = siteFonts_;
            convert.sheetRead = [this](const std::string& sheet, const FontRenames& renames) {
                const std::lock_guard hold(lock_);
                sheets_[sheet].insert(renames.begin(), renames.end());
            };
            done = convertFile((source_ / item.path).string(), to.string(), convert, progress);
        }
        if (!dryRun_) {
            keepModeAndTime(item.mode, item.modified, to, done.events);
        }
        say(item.path, done.events);
        const bool copy = item.action == Action::Copy || done.copied;
        {
            const std::lock_guard hold(lock_);
            tally_.add(done, item.action == Action::Copy);
        }
        return wouldDo(shownName(item.path), shownDestination(item.path), done, options_.convert.to,
                       copy);
    }

    // A dry run's plan on standard output: a line for each folder that would fail, then one
    // for each entry of the tree, in its order.
    void printPlan() {
        for (const std::string& failure : folderFailures_) {
            std::printf("would fail: %s\n", failure.c_str());
        }
        for (const std::string& line : plan_) {
            std::printf("%s\n", line.c_str());
        }
    }

    fs::path source_;
    fs::path destination_;
    std::string shown_;  // the destination as the user named it
    const FolderOptions& options_;
    const bool dryRun_;  // do everything but write, and say what a run would do
    Tree& tree_;
    std::vector<std::string> plan_;            // for each item, what a dry run says of it
    std::vector<std::string> folderFailures_;  // why folders cannot be made
    std::mutex lock_;                          // held while tally_ or sheets_ changes
    Tally tally_;
    // The style sheets of the tree that pages converted by their fonts read, by their path, and
    // the fonts those pages converted.
    std::map<std::string, FontRenames> sheets_;
    std::map<std::string, FontRule> siteFonts_;  // fonts judged across the site's pages
    std::unique_ptr<ProgressBar> bar_;           // on a terminal, unless quiet
    std::atomic<std::uint64_t> bytesDone_{0};    // bytes of all files, for the bar
};

// Whether the destination, or a folder above it, is a folder of the tree: by its identity,
// which a bind mount shares, where paths differ.
bool reachesIntoTree(const Tree& tree, const fs::path& destination) {
    for (fs::path at = destination;; at = at.parent_path()) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0 &&
            tree.identities.contains({info.st_dev, info.st_ino})) {
            return true;
        }
        if (at == at.parent_path()) {
            return false;
        }
    }
}

// The refusal of a destination that is the source, lies inside it or holds it.
ExitStatus refuseSourceTree(const std::string& destination, const std::string& source) {
    complain("the destination " + shownName(destination) + " is the source " + shownName(source) +
             ", inside it or holds it; refusing to write into the source tree");
    return ExitStatus::Failed;
}

}  // namespace

ExitStatus convertFolder(const std::string& source, const std::string& destination,
                         const FolderOptions& options) {
    std::error_code error;
    const fs::path from = fs::canonical(source, error);
    if (error || !fs::is_directory(from)) {
        complain(shownName(source) + " is not a folder that can be read");
        return ExitStatus::Failed;
    }
    const fs::path to = fs::weakly_canonical(fs::absolute(destination), error);
    if (error) {  // a link in a loop, say
        complain(ioMessage("Cannot write into the folder", shownName(destination), error.value()));
        return ExitStatus::Failed;
    }
    if (isInside(to, from) || isInside(from, to)) {
        return refuseSourceTree(destination, source);
    }
    if (fs::exists(to) && !fs::is_directory(fs::symlink_status(to))) {
        complain("the destination " + shownName(destination) + " is not a folder");
        return ExitStatus::Failed;
    }
    Tree tree = Walker(from, options).walk();
    if (reachesIntoTree(tree, to)) {
        return refuseSourceTree(destination, source);
    }
    std::error_code made;
    if (!options.convert.dryRun) {
        fs::create_directories(to.parent_path(), made);
    }
    if (made) {
        complain(ioMessage("Cannot make the folder", shownName(to.parent_path().string()),
                           made.value()));
        return ExitStatus::Failed;
    }
    return Mirror(from, to, destination, options, tree).run();
}

}  // namespace telvaris
