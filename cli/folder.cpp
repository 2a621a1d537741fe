#include "cli/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>

#include "cli/output_file.h"
#include "cli/progress_bar.h"
#include "cli/report.h"
#include "core/byte_stream.h"
#include "io/folders.h"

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
        masks.push_back("*.sql");  // SQL dumps by column, into Unicode only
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
        top_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

    // Opens a folder of the tree from its top, a name at a time, never by a link (one put in a
    // folder's place meanwhile); when it cannot be read, says so.
    DIR* openFolder(const std::string& folder) {
        const int fd = openFolderBelow(top_, folder).release();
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
            link(item, dir, name);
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
    void link(Item& item, int dir, const std::string& name) {
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t length = ::readlinkat(dir, name.c_str(), target.data(), PATH_MAX);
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

// Whether every folder from the destination's top down to path is a real folder, not a link:
// what a dry run looks at, by name, as the run finds it by descriptor. A folder not there yet
// is one the run would make.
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
// that is one: it could lead anywhere, the source tree included. What a dry run looks at.
void refuseWhatStandsThere(const fs::path& top, const std::string& path, bool dryRun) {
    struct stat there {};
    if (!realFolders(top, path, dryRun) ||
        (::lstat((top / path).c_str(), &there) == 0 && !S_ISREG(there.st_mode))) {
        throw IoError(shownName(path) +
                      ": what stands in the destination is no regular file; left as it is");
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

// Whether the run opens an existing folder of the mirror to its owner while it writes: one of
// the caller's own with its source's mode, which the caller may not write into (the mirror of a
// mode-555 folder, made so by an earlier run).
bool opensForTheRun(const struct stat& info, const Folder& folder) {
    return info.st_uid == ::geteuid() && (info.st_mode & 0300) != 0300 &&
           (info.st_mode & 01777) == (folder.mode & 01777);
}

// What would stop a run making a folder: something else standing there or on the way.
int wouldStop(const fs::path& at) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// As many of jobs workers as the descriptors the program may still open allow (ulimit -n): each
// holds a file's folders in both trees, the file, its temporary file and the old one open.
unsigned fitToDescriptors(unsigned jobs) {
    constexpr unsigned kEach = 8;    // a worker's descriptors at most, and some to spare
    constexpr unsigned kSpare = 16;  // the program's own, the trees' tops, LibreOffice's
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur >= kSpare + rlim_t{kEach} * jobs) {
        return jobs;
    }
    const auto room = limit.rlim_cur > kSpare ? (limit.rlim_cur - kSpare) / kEach : 0;
    return static_cast<unsigned>(std::clamp<rlim_t>(room, 1, jobs));
}

// As many of jobs workers as the address space the program may still take allows (ulimit -v):
// each thread takes its stack and an allocation arena of its own, which a small limit leaves
// no room for, and files then failed for memory that one thread converts. 0: none, this thread
// does the work.
unsigned fitToMemory(unsigned jobs) {
    constexpr std::uint64_t kEach = std::uint64_t{96} << 20;  // stack, arena, buffers
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return jobs;
    }
    std::uint64_t pages = 0;  // the address space taken now
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%" SCNu64, &pages) != 1) {
            pages = 0;
        }
        std::fclose(statm);
    }
    const std::uint64_t used = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t room = limit.rlim_cur > used ? (limit.rlim_cur - used) / kEach : 0;
    return static_cast<unsigned>(std::min<std::uint64_t>(room > 0 ? room - (room > 1) : 0, jobs));
}

// Runs work(i) for every i below count, on up to jobs threads at once, each taking the next i
// left; meanwhile calls redraw, when there is one, every 50 ms. With no thread to be had (jobs
// 0, or the system gives none), this thread does the work.
template <typename Work>
void forEachAtOnce(std::size_t count, unsigned jobs, Work work,
                   const std::function<void()>& redraw) {
    std::atomic<std::size_t> next{0};   // the next i a worker takes
    std::atomic<unsigned> finished{0};  // workers done
    std::vector<std::thread> workers;
    const auto worker = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            work(i);
        }
        finished += 1;
    };
    for (unsigned j = 0; j < std::min<std::size_t>(jobs, count); ++j) {
        try {
            workers.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // no more threads (ulimit -v, -u): those there are do the work
        }
    }
    if (workers.empty()) {
        worker();  // not even one: this thread does it all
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
          plan_(tree.items.size()),
          sourceTop_(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

    ExitStatus run() {
        makeFolders();
        judgeSite();
        runWorkers();
        renameInSheets();
        if (dryRun_) {
            printPlan();
        } else {
            finishFolders();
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
    // each font they converted as its Unicode font, as the pages now do: replaced whole inside
    // its open folder of the mirror, with the source's mode and time. A dry run says so.
    void renameInSheets() {
        for (const auto& [sheet, renames] : sheets_) {
            const fs::path path = fs::path(sheet).lexically_normal();
            const fs::path relative = path.lexically_relative(source_.lexically_normal());
            if (relative.empty() || *relative.begin() == "..") {
                continue;
            }
            // The sheet as the mirror has it (in a dry run, as the source has it), opened by its
            // name inside its folder, opened a name at a time: never through a link.
            const std::string name = relative.string();
            FileHandle sourceFolder;
            FileHandle folder;
            FileHandle file;
            struct stat source {};
            try {
                sourceFolder = sourceFolderOf(name);
                folder = dryRun_ ? FileHandle() : mirrorFolderOf(name);
            } catch (const IoError&) {
                continue;  // its page said what stands in the way
            }
            const int from = dryRun_ ? sourceFolder.fd() : folder.fd();
            file = FileHandle(::openat(from, lastName(name).c_str(),
                                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat held {};
            if (::fstatat(sourceFolder.fd(), lastName(name).c_str(), &source,
                          AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(source.st_mode) || !file || ::fstat(file.fd(), &held) != 0 ||
                !S_ISREG(held.st_mode)) {
                continue;
            }
            std::string bytes;
            for (char block[65536];;) {
                const ssize_t got = ::read(file.fd(), block, sizeof block);
                if (got <= 0) {
                    break;
                }
                bytes.append(block, static_cast<std::size_t>(got));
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
            for (const std::string& font : unicode) {
                names += (names.empty() ? "" : ", ") + font;
            }
            events.push_back({EventKind::DocumentFonts, 0,
                              std::string(dryRun_ ? "would name " : "names ") + names +
                                  " in place of the fonts the pages that link to it converted"});
            if (!dryRun_) {
                try {
                    // Replaced whole by a file made new, given the source's mode and time.
                    OutputFile out(
                        MirrorPlace{folder.fd(), lastName(name), source.st_mode, source.st_mtim},
                        shownName(name), source, shownName(name));
                    out.sink().write(reinterpret_cast<const std::uint8_t*>(renamed->data()),
                                     renamed->size());
                    out.commit();
                } catch (const std::exception& e) {
                    fail(e.what());
                    continue;
                }
            }
            say(relative.string(), events);
        }
    }

    // Folders first, parents before children; a dry run only finds what would stop one.
    void makeFolders() {
        for (const Folder& folder : tree_.folders) {
            const std::string shown =
                shownName(folder.path.empty() ? destination_.string() : folder.path);
            const int error = dryRun_ ? wouldStop(destination_ / folder.path) : 0;
            struct stat info {};
            if (dryRun_ && ::lstat((destination_ / folder.path).c_str(), &info) == 0 &&
                S_ISDIR(info.st_mode) && opensForTheRun(info, folder)) {
                opened_.insert(folder.path);
            }
            std::string failure =
                dryRun_ ? (error != 0 ? ioMessage("Cannot make the folder", shown, error) : "")
                        : makeMirrorFolder(folder, shown);
            if (!failure.empty()) {
                folderFailures_.push_back(std::move(failure));
                fail(folderFailures_.back());
            }
        }
    }

    // Why a folder of the mirror on the way to shown (a file or folder of it) cannot be opened.
    static std::string folderRefusal(const std::string& shown, int error) {
        if (error == EXDEV) {
            return shown +
                   ": a folder of the destination on the way is a folder of the source tree (by a "
                   "mount, say); refusing to write into the source tree";
        }
        if (error == ELOOP || error == ENOTDIR) {
            return shown + ": a folder on the way in the destination is not a folder";
        }
        return ioMessage("Cannot open the folder of", shown, error);
    }

    // Opens the folder of the mirror at path from its top, a name at a time, never through a
    // link, and none that is a folder of the source tree (a bind mount of one inside the
    // destination): empty, with errno EXDEV for that, where it fails.
    FileHandle openMirrorFolder(const std::string& path) const {
        return openFolderBelow(mirrorTop_.fd(), path, [this](int, const struct stat& info) {
            return tree_.identities.contains({info.st_dev, info.st_ino}) ? EXDEV : 0;
        });
    }

    // The folder of the mirror a file of it (path) goes into; throws IoError where it cannot.
    FileHandle mirrorFolderOf(const std::string& path) const {
        FileHandle folder = openMirrorFolder(folderOf(path));
        if (!folder) {
            throw IoError(folderRefusal(shownName(path), errno));
        }
        return folder;
    }

    // The folder of the source a file of it (path) is in, opened from its top a name at a time:
    // a folder swapped for a link since the tree was read is not followed, nor one that is no
    // folder of the tree as it was read.
    FileHandle sourceFolderOf(const std::string& path) const {
        FileHandle folder =
            openFolderBelow(sourceTop_.fd(), folderOf(path), [this](int, const struct stat& info) {
                return tree_.identities.contains({info.st_dev, info.st_ino}) ? 0 : EXDEV;
            });
        if (!folder) {
            throw IoError(errno == ELOOP || errno == ENOTDIR || errno == EXDEV
                              ? shownName(path) +
                                    ": a folder on the way is no longer the folder the tree was "
                                    "read from (a link put in its place?)"
                              : ioMessage("Cannot open the folder of", shownName(path), errno));
        }
        return folder;
    }

    // Makes (or finds) a folder of the mirror by its name inside its parent, open: "" or what
    // stops it. An existing one of the caller's own with its source's mode, which the caller
    // may not write into (the mirror of a mode-555 folder, made so by an earlier run), is opened
    // to its owner while the run writes, and given its mode again at the end; one whose mode
    // someone chose otherwise is left as it is.
    std::string makeMirrorFolder(const Folder& folder, const std::string& shown) {
        const bool top = folder.path.empty();
        FileHandle parent;
        if (!top && !(parent = openMirrorFolder(folderOf(folder.path)))) {
            return folderRefusal(shown, errno);
        }
        const int at = top ? AT_FDCWD : parent.fd();
        const std::string name = top ? destination_.string() : lastName(folder.path);
        const int made = makeFolderAt(at, name, 0700);
        if (made != 0 && made != EEXIST) {
            return ioMessage("Cannot make the folder", shown, made);
        }
        FileHandle opened = openFolderAt(at, name);
        struct stat info {};
        if (!opened || ::fstat(opened.fd(), &info) != 0) {
            return folderRefusal(shown, errno);
        }
        if (tree_.identities.contains({info.st_dev, info.st_ino})) {
            return folderRefusal(shown, EXDEV);
        }
        if (made == EEXIST && opensForTheRun(info, folder)) {
            (void)::fchmod(opened.fd(), (info.st_mode & 07777) | 0300);  // else a file fails
        }
        if (top) {
            topKept_ = made == EEXIST;
            topMode_ = info.st_mode & 07777;
            mirrorTop_ = std::move(opened);
        }
        return "";
    }

    // Gives the mirror's folders their modes and times, deepest first, once nothing more is
    // written into them, on their descriptors; says where the system refuses. A destination
    // that was there before keeps its own mode.
    void finishFolders() {
        for (auto folder = tree_.folders.rbegin(); folder != tree_.folders.rend(); ++folder) {
            const FileHandle at = openMirrorFolder(folder->path);
            if (!at) {
                continue;  // it could not be made, which was told
            }
            std::vector<Event> events;
            const mode_t mode = folder->path.empty() && topKept_ ? topMode_ : folder->mode & 01777;
            if (::fchmod(at.fd(), mode) != 0) {
                events.push_back(
                    {EventKind::NotMirrored, 0, std::string("its mode: ") + std::strerror(errno)});
            }
            const struct timespec times[2] = {{0, UTIME_OMIT}, folder->modified};
            if (::futimens(at.fd(), times) != 0) {
                events.push_back({EventKind::NotMirrored, 0,
                                  std::string("its modification time: ") + std::strerror(errno)});
            }
            tell(shownName(folder->path.empty() ? "." : folder->path), events);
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
        const unsigned jobs = fitToMemory(fitToDescriptors(
            options_.jobs != 0 ? options_.jobs
                               : std::max(1u, std::thread::hardware_concurrency())));
        forEachAtOnce(
            tree_.items.size(), jobs, [this](std::size_t i) { take(i); }, redraw);
        bar_.reset();
    }

    // One entry of the tree: done, or failed, and what a dry run's plan says of it.
    void take(std::size_t i) {
        try {
            plan_[i] = handle(tree_.items[i]);
        } catch (const std::bad_alloc&) {
            failForMemory(i);
        } catch (const std::exception& e) {
            try {
                fail(e.what(), &plan_[i]);  // it names the file
            } catch (const std::bad_alloc&) {
                failForMemory(i);
            }
        }
    }

    // A file whose conversion ran out of memory fails alone, named; when even the message finds
    // no memory, it is counted, and a message that needs none says so.
    void failForMemory(std::size_t i) noexcept {
        try {
            fail(outOfMemory(shownName(tree_.items[i].path)), &plan_[i]);
        } catch (const std::bad_alloc&) {
            const std::lock_guard hold(lock_);
            ++tally_.failed;
            std::fputs("telvaris-convert: a file failed: not enough memory even to name it\n",
                       stderr);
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
        if (dryRun_ && !realFolders(destination_, item.path, dryRun_)) {
            throw IoError(name + ": a folder on the way in the destination is not a folder");
        }
        FileHandle folder = dryRun_ ? FileHandle() : mirrorFolderOf(item.path);
        const int at = dryRun_ ? AT_FDCWD : folder.fd();
        const std::string leaf =
            dryRun_ ? (destination_ / item.path).string() : lastName(item.path);
        struct stat info {};
        if (::fstatat(at, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISLNK(info.st_mode) || (!dryRun_ && ::unlinkat(at, leaf.c_str(), 0) != 0)) {
                throw IoError(name + ": cannot replace what stands in the destination");
            }
        }
        if (!dryRun_ && ::symlinkat(item.detail.c_str(), at, leaf.c_str()) != 0) {
            throw IoError(ioMessage("Cannot make the link", name, errno));
        }
        const std::lock_guard hold(lock_);
        ++tally_.linked;
    }

    std::string copyOrConvert(const Item& item) {
        const fs::path to = destination_ / item.path;
        FileOptions convert = fileOptions(options_.convert, item);
        const FileHandle source = sourceFolderOf(item.path);
        FileHandle mirror;
        if (dryRun_) {
            refuseWhatStandsThere(destination_, item.path, dryRun_);
        } else {
            mirror = mirrorFolderOf(item.path);
        }
        convert.folders = {source.fd(), mirror.fd(),
                           dryRun_ && opened_.contains(folderOf(item.path))};
        Converted done;
        {
            FileProgress progress(item.size, bytesDone_);
            convert.treeRoot = source_.string();
            convert.document.siteFonts = siteFonts_;
            convert.sheetRead = [this](const std::string& sheet, const FontRenames& renames) {
                const std::lock_guard hold(lock_);
                sheets_[sheet].insert(renames.begin(), renames.end());
            };
            done = convertFile((source_ / item.path).string(), to.string(), convert, progress);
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
    std::unique_ptr<ProgressBar> bar_;         // on a terminal, unless quiet
    std::atomic<std::uint64_t> bytesDone_{0};  // bytes of all files, for the bar
    FileHandle sourceTop_;                     // the source's top folder, open
    FileHandle mirrorTop_;                     // the destination, open once made (not in a dry run)
    std::set<std::string> opened_;             // a dry run's: folders the run would open up
    bool topKept_ = false;                     // the destination was there: it keeps its mode
    mode_t topMode_ = 0;                       // which it had
    // The style sheets of the tree that pages converted by their fonts read, by their path, and
    // the fonts those pages converted.
    std::map<std::string, FontRenames> sheets_;
    std::map<std::string, FontRule> siteFonts_;  // fonts judged across the site's pages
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
