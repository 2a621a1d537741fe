#include "cli/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
        visit("");
        if (options_.onlyMatching) {
            leaveOutUnusedFolders();
        }
        return std::move(tree_);
    }

private:
    void visit(const std::string& folder) {
        const std::string where = (root_ / folder).string();
        const int fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (dir == nullptr) {
            if (fd >= 0) {
                ::close(fd);  // only read from: nothing to lose
            }
            tree_.items.push_back({folder.empty() ? "." : folder,
                                   Action::Fail,
                                   0,
                                   0,
                                   {},
                                   std::string("cannot read the folder: ") + std::strerror(errno)});
            return;
        }
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        std::vector<std::string> subfolders;
        for (const std::string& name : names) {
            struct stat info {};
            const std::string path = joined(folder, name);
            if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                tree_.items.push_back({path, Action::Fail, 0, 0, {}, std::strerror(errno)});
                continue;
            }
            Item item{path,         Action::Skip, static_cast<std::uint64_t>(info.st_size),
                      info.st_mode, info.st_mtim, {}};
            if (S_ISDIR(info.st_mode)) {
                tree_.folders.push_back({path, info.st_mode, info.st_mtim});
                subfolders.push_back(path);
                continue;
            }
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
        }
        ::closedir(dir);  // only read from: nothing to lose
        for (const std::string& sub : subfolders) {
            visit(sub);
        }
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

    // A symbolic link is made again in the mirror when it leads to a place inside the tree by
    // a relative path; one that leads out of it, or by an absolute path, is not followed.
    void link(Item& item) {
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = ::readlink((root_ / item.path).c_str(), target.data(), PATH_MAX);
        if (length < 0) {
            item.detail = std::strerror(errno);
            item.skip = SkipReason::Unreadable;
            return;
        }
        item.detail.assign(target.data(), static_cast<std::size_t>(length));
        std::error_code error;  // a loop of links (ELOOP) above all
        const fs::path leadsTo =
            fs::weakly_canonical((root_ / item.path).parent_path() / item.detail, error);
        if (fs::path(item.detail).is_absolute() || (!error && !isInside(leadsTo, root_))) {
            item.detail = "a symbolic link out of the folder, to " + item.detail;
            item.skip = SkipReason::LinkOut;
            return;
        }
        if (error) {
            item.detail =
                (error == std::errc::too_many_symbolic_link_levels
                     ? "a symbolic link in a loop of links, to "
                     : "a symbolic link that cannot be followed (" + error.message() + "), to ") +
                item.detail;
            item.skip = SkipReason::LinkLoop;
            return;
        }
        item.action = Action::Link;
    }

    fs::path root_;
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

struct Tally {
    std::uint64_t converted = 0, copied = 0, linked = 0, skipped = 0, failed = 0;
    std::uint64_t other = 0;  // of the copied, files in none of the forms, or of unsure form
    std::uint64_t empty = 0;  // of the copied, files with no letters at all
    std::uint64_t bytes = 0, replaced = 0, charsets = 0, warned = 0;
};

const char* verb(Action action) {
    switch (action) {
        case Action::Convert:
            return "convert";
        case Action::Copy:
            return "copy";
        case Action::Link:
            return "link";
        case Action::Skip:
            return "skip";
        case Action::Fail:
            return "fail";
    }
    return "";
}

// "1 file", "2 files".
std::string files(std::uint64_t count) {
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

// Whether every folder from the destination's top down to path is a real folder, not a link.
bool realFolders(const fs::path& top, const std::string& path) {
    fs::path at = top;
    for (const auto& part : fs::path(path).parent_path()) {
        at /= part;
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            return false;
        }
    }
    return true;
}

class Mirror {
public:
    Mirror(const fs::path& source, const fs::path& destination, const FolderOptions& options,
           Tree& tree)
        : source_(source), destination_(destination), options_(options), tree_(tree) {}

    ExitStatus run() {
        std::uint64_t total = 0;
        for (const Item& item : tree_.items) {
            total += item.action == Action::Convert || item.action == Action::Copy ? item.size : 0;
        }
        if (!options_.quiet && total > 0 && ::isatty(2) != 0) {
            bar_ = std::make_unique<ProgressBar>("folder");
        }
        makeFolders();
        const unsigned jobs =
            options_.jobs != 0 ? options_.jobs : std::max(1u, std::thread::hardware_concurrency());
        std::vector<std::thread> workers;
        for (unsigned j = 0; j < std::min<std::size_t>(jobs, tree_.items.size()); ++j) {
            workers.emplace_back([this] { work(); });
        }
        showProgress(total, workers.size());
        for (std::thread& worker : workers) {
            worker.join();
        }
        bar_.reset();
        finishFolders();
        return summary();
    }

private:
    // Runs print (messages on standard error) with the bar, if any, off the line.
    template <typename Print>
    void aside(Print print) {
        bar_ ? bar_->aside(print) : print();
    }
    // Prints a file's events, or a failure.
    void say(const std::string& path, const std::vector<Event>& events) {
        if (!events.empty()) {
            aside([&] { tell(shownName(path), events); });
        }
    }
    void fail(const std::string& message) {
        {
            const std::lock_guard hold(lock_);
            ++tally_.failed;
        }
        aside([&] { complain(message); });
    }

    void makeFolders() {
        for (const Folder& folder : tree_.folders) {
            const fs::path at = destination_ / folder.path;
            if (::mkdir(at.c_str(), 0700) == 0) {
                continue;
            }
            const int error = errno;
            struct stat info {};
            if (error == EEXIST && ::lstat(at.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                continue;  // there already, made by an earlier run or by another at once
            }
            fail(ioMessage("Cannot make the folder",
                           shownName(folder.path.empty() ? destination_.string() : folder.path),
                           error == EEXIST ? ENOTDIR : error));
        }
    }

    void work() {
        for (std::size_t i = next_++; i < tree_.items.size(); i = next_++) {
            handle(tree_.items[i]);
        }
        finished_ += 1;
    }

    void handle(const Item& item) {
        const fs::path to = destination_ / item.path;
        try {
            switch (item.action) {
                case Action::Skip: {
                    {
                        const std::lock_guard hold(lock_);
                        ++tally_.skipped;
                    }
                    if (item.skip != SkipReason::NoMask) {
                        aside(
                            [&] { complain(shownName(item.path) + ": skipped: " + item.detail); });
                    }
                    return;
                }
                case Action::Fail:
                    throw IoError(shownName(item.path) + ": " + item.detail);
                case Action::Link:
                    makeLink(item, to);
                    return;
                case Action::Convert:
                case Action::Copy:
                    copyOrConvert(item, to);
                    return;
            }
        } catch (const std::exception& e) {
            fail(e.what());  // it names the file
        }
    }

    void makeLink(const Item& item, const fs::path& to) {
        const std::string name = shownName(item.path);
        if (!realFolders(destination_, item.path)) {
            throw IoError(name + ": a folder on the way in the destination is not a folder");
        }
        struct stat info {};
        if (::lstat(to.c_str(), &info) == 0) {
            if (!S_ISLNK(info.st_mode) || ::unlink(to.c_str()) != 0) {
                throw IoError(name + ": cannot replace what stands in the destination");
            }
        }
        if (::symlink(item.detail.c_str(), to.c_str()) != 0) {
            throw IoError(ioMessage("Cannot make the link", name, errno));
        }
        const std::lock_guard hold(lock_);
        ++tally_.linked;
    }

    void copyOrConvert(const Item& item, const fs::path& to) {
        // Never written through a link standing in the destination: it could lead anywhere,
        // the source tree included.
        struct stat there {};
        if (!realFolders(destination_, item.path) ||
            (::lstat(to.c_str(), &there) == 0 && !S_ISREG(there.st_mode))) {
            throw IoError(shownName(item.path) +
                          ": what stands in the destination is no regular file; left as it is");
        }
        FileOptions convert = options_.convert;
        convert.noFollow = true;
        convert.inputName = item.path;      // messages name the file by its place in the tree
        if (item.action == Action::Copy) {  // as it is: one 8-bit form to itself, stored as such
            convert.copy = true;            // and a document byte for byte
            convert.autoFrom = false;
            convert.from = convert.to = Form::Normal;
            convert.encoding = Encoding::Utf8;
        }
        Converted done;
        {
            FileProgress progress(item.size, bytesDone_);
            done = convertFile((source_ / item.path).string(), to.string(), convert, progress);
        }
        keepModeAndTime(item.mode, item.modified, to, done.events);
        say(item.path, done.events);

        const std::lock_guard hold(lock_);
        tally_.bytes += done.size;
        tally_.warned += std::any_of(done.events.begin(), done.events.end(),
                                     [](const Event& e) { return isWarning(e.kind); });
        if (item.action == Action::Copy || done.copied) {
            ++tally_.copied;
            tally_.other += done.other;
            tally_.empty += done.copied && !done.other && done.document == nullptr;
            return;
        }
        ++tally_.converted;
        tally_.replaced += done.report.problems();
        tally_.charsets += done.charsets > 0;
    }

    // The mirror's file gets the source's permissions (no setuid or setgid) and time; where
    // the system refuses, a warning says so.
    static void keepModeAndTime(mode_t mode, const struct timespec& modified, const fs::path& to,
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

    // The one bar over all bytes, redrawn while the workers run.
    void showProgress(std::uint64_t total, std::size_t workers) {
        if (!bar_) {
            return;  // nothing to draw: the workers are joined at once
        }
        while (finished_ < workers) {
            bar_->report(static_cast<std::int64_t>(
                std::min<std::uint64_t>(100, bytesDone_.load() * 100 / total)));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Folders last, deepest first, once nothing more is written into them.
    void finishFolders() {
        for (auto folder = tree_.folders.rbegin(); folder != tree_.folders.rend(); ++folder) {
            const fs::path at = destination_ / folder->path;
            struct stat info {};
            if (::lstat(at.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                continue;  // it could not be made, which was told
            }
            std::vector<Event> events;
            keepModeAndTime(folder->mode, folder->modified, at, events);
            say(folder->path.empty() ? "." : folder->path, events);
        }
    }

    ExitStatus summary() {
        const auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
        std::printf("%llu converted, %llu copied", n(tally_.converted), n(tally_.copied));
        if (tally_.other + tally_.empty > 0) {
            std::printf(
                " (%llu of them left unconverted as other text, binary or unsure, named "
                "above; %llu with no letters)",
                n(tally_.other), n(tally_.empty));
        }
        std::printf(", %llu linked, %llu skipped, %llu failed; %llu bytes read", n(tally_.linked),
                    n(tally_.skipped), n(tally_.failed), n(tally_.bytes));
        if (tally_.replaced > 0) {
            std::printf("; %llu characters written as ?", n(tally_.replaced));
        }
        if (tally_.charsets > 0) {
            std::printf("; %s now declare%s %s", files(tally_.charsets).c_str(),
                        tally_.charsets == 1 ? "s" : "",
                        options_.convert.to == Form::Unicode ? "UTF-8" : "windows-1252");
        }
        if (tally_.warned > 0) {
            std::printf("; warnings for %s", files(tally_.warned).c_str());
        }
        std::printf("\n");
        return tally_.failed > 0 ? ExitStatus::Failed : ExitStatus::Done;
    }

    fs::path source_;
    fs::path destination_;
    const FolderOptions& options_;
    Tree& tree_;
    std::mutex lock_;  // held while tally_ changes
    Tally tally_;
    std::unique_ptr<ProgressBar> bar_;         // on a terminal, unless quiet
    std::atomic<std::size_t> next_{0};         // the next item a worker takes
    std::atomic<unsigned> finished_{0};        // workers done
    std::atomic<std::uint64_t> bytesDone_{0};  // bytes of all files, for the bar
};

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
        complain("the destination " + shownName(destination) + " is the source " +
                 shownName(source) +
                 ", inside it or holds it; refusing to write into the "
                 "source tree");
        return ExitStatus::Failed;
    }
    if (fs::exists(to) && !fs::is_directory(fs::symlink_status(to))) {
        complain("the destination " + shownName(destination) + " is not a folder");
        return ExitStatus::Failed;
    }
    Tree tree = Walker(from, options).walk();
    if (options.convert.dryRun) {
        for (const Item& item : tree.items) {
            std::printf("%-7s %s%s%s\n", verb(item.action), shownName(item.path).c_str(),
                        item.detail.empty() ? "" : ": ", item.detail.c_str());
        }
        return ExitStatus::Done;
    }
    std::error_code made;
    fs::create_directories(to.parent_path(), made);
    if (made) {
        complain(ioMessage("Cannot make the folder", shownName(to.parent_path().string()),
                           made.value()));
        return ExitStatus::Failed;
    }
    return Mirror(from, to, options, tree).run();
}

}  // namespace telvaris
