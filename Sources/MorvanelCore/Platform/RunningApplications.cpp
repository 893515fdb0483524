/*
 * Lists the processes of one user from a proc file system and gives the applications it recognises
 * an identifier and a readable name. live() gathers the user, the language and the data folders;
 * list() takes them as an argument and can work on other folders just as well. For each process it
 * tries the Flatpak description first, then the table of native programs, and looks up the name in
 * desktop entries. A process that fits neither stays in the list without an identifier, under its
 * process name if one can be read. Processes can end at any moment, so an unreadable file simply
 * counts as no information.
 */
#include "MorvanelCore/Platform/RunningApplications.h"

#include "MorvanelCore/Support/Localization.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace morvanel {
namespace {

/// The text of a regular file, at most `RunningApplications::kMaxFileBytes`; none when it is not one or not readable.
std::optional<std::string> smallFile(const std::string& path) {
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The type is tested afterwards on the descriptor,
    // so the test and the reads concern the same file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // Files of /proc report size 0: the type decides, the cap bounds the read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    while (text.size() < RunningApplications::kMaxFileBytes) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // The end of the file and a read error both end the loop; what has been read until then is
        // returned.
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // The size is tested before each read, so the last one can overshoot the cap by up to 4095
    // bytes.
    if (text.size() > RunningApplications::kMaxFileBytes) text.resize(RunningApplications::kMaxFileBytes);
    return text;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

/// The value of `key` in `group` of an ini-style file (desktop entries, Flatpak's sandbox description).
std::optional<std::string> iniValue(const std::string& text, std::string_view group, std::string_view key) {
    // Returns the first value that is not empty: in "[Application]" followed by "name =
    // org.example.App", the key "name" gives "org.example.App". An empty value is passed over and
    // the search goes on.
    std::istringstream lines(text);
    std::string line;
    bool inGroup = false;
    while (std::getline(lines, line)) {
        const std::string t = trimmed(line);
        if (t.empty() || t[0] == '#') continue;
        if (t.front() == '[') {
            // The whole header must match, so "[Desktop Action New]" ends the group "Desktop
            // Entry" and the `Name` of an action is not taken for that of the application.
            inGroup = t == "[" + std::string(group) + "]";
            continue;
        }
        if (!inGroup) continue;
        // Splits at the first equals sign, so a value may hold more of them: "Exec=run --mode=a"
        // gives "run --mode=a".
        const auto equals = t.find('=');
        if (equals == std::string::npos || trimmed(std::string_view(t).substr(0, equals)) != key) continue;
        std::string value = trimmed(std::string_view(t).substr(equals + 1));
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

// Tries all candidate files in one data folder before going to the next, so an entry in an earlier
// folder wins over one in a later folder. Within a file the name in the user's language comes
// before the plain one; a file with neither lets the search go on.
std::optional<std::string> desktopName(const RunningApplications::Places& places,
                                       const std::vector<std::string>& entries) {
    for (const std::string& dir : places.dataDirs) {
        for (const std::string& entry : entries) {
            const std::optional<std::string> text = smallFile(dir + "/applications/" + entry);
            if (!text) continue;
            if (!places.language.empty())
                if (auto name = iniValue(*text, "Desktop Entry", "Name[" + places.language + "]")) return name;
            if (auto name = iniValue(*text, "Desktop Entry", "Name")) return name;
        }
    }
    return std::nullopt;
}

/// A valid Flatpak application id: dotted, of letters, digits, '_' and '-'; nothing that could name a path.
bool isApplicationID(const std::string& id) {
    if (id.empty() || id.size() > 255 || id.find('.') == std::string::npos) return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) {
                           // isalnum is undefined for negative values, which a plain char can
                           // have, hence the cast.
                           return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
                       }) &&
           id.front() != '.' && id.find("..") == std::string::npos;
}

/// The last component of the executable's path, and the short name of `comm` (which differs for a script: the
/// executable is then its interpreter).
std::vector<std::string> processNames(const std::string& dir) {
    std::vector<std::string> names;
    char target[4096];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string path(target, static_cast<size_t>(n));
        // Linux adds this suffix to the link once the running executable has been removed or
        // replaced, as during an update: "/opt/reaper/reaper (deleted)" must still give "reaper".
        constexpr std::string_view deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
            path.resize(path.size() - deleted.size());
        // Without a slash, npos + 1 wraps to 0 and the whole text is the name.
        std::string last = path.substr(path.find_last_of('/') + 1);
        if (!last.empty()) names.push_back(std::move(last));
    }
    // The kernel cuts `comm` to 15 characters, so a long name can appear a second time in
    // shortened form. It goes after the executable's name because list() takes the front one as
    // its fallback.
    if (std::optional<std::string> comm = smallFile(dir + "/comm")) {
        std::string name = trimmed(*comm);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

} // namespace

// An executable has to equal one of the process names exactly. Desktop entries are tried in the
// order given here. The table is built on the first call and shared afterwards.
const std::vector<RunningApplications::Native>& RunningApplications::natives() {
    static const std::vector<Native> table = {
        {"reaper", "com.cockos.reaper", {"cockos-reaper.desktop", "reaper.desktop"}},
        {"bitwig-studio", "com.bitwig.BitwigStudio", {"com.bitwig.BitwigStudio.desktop", "bitwig-studio.desktop"}},
        {"BitwigStudio", "com.bitwig.BitwigStudio", {"com.bitwig.BitwigStudio.desktop", "bitwig-studio.desktop"}},
        {"renoise", "com.renoise.Renoise", {"renoise.desktop", "com.renoise.Renoise.desktop"}},
    };
    return table;
}

RunningApplications::Places RunningApplications::live() {
    Places places;
    places.user = ::getuid();
    places.language = Localization::language();
    const char* home = std::getenv("HOME");
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // The order of the folders is their rank in desktopName(): the user's own come first, then the
    // Flatpak exports, then the system's. An empty variable counts as unset.
    if (dataHome && *dataHome)
        places.dataDirs.push_back(dataHome);
    else if (home && *home)
        places.dataDirs.push_back(std::string(home) + "/.local/share");
    if (home && *home) places.dataDirs.push_back(std::string(home) + "/.local/share/flatpak/exports/share");
    places.dataDirs.push_back("/var/lib/flatpak/exports/share");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
    std::istringstream split(dirs);
    // Skips empty parts, as in "/a::/b", and folders already in the list, which keep their earlier
    // rank.
    for (std::string dir; std::getline(split, dir, ':');)
        if (!dir.empty() && std::find(places.dataDirs.begin(), places.dataDirs.end(), dir) == places.dataDirs.end())
            places.dataDirs.push_back(dir);
    return places;
}

std::vector<RunningApplication> RunningApplications::list(const Places& places) {
    std::vector<long> pids;
    if (DIR* dir = ::opendir(places.proc.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (pids.size() >= kMaxProcesses) break;
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            // The whole name must be a positive number: "1234" counts, while "12ab" stops before
            // its end and "self" gives 0.
            if (pid > 0 && end && *end == '\0') pids.push_back(pid);
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting gives the result a fixed one, by process number.
    std::sort(pids.begin(), pids.end());

    std::vector<RunningApplication> apps;
    for (const long pid : pids) {
        const std::string dir = places.proc + "/" + std::to_string(pid);
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != places.user) continue; // another user's, or gone

        RunningApplication app;
        const std::vector<std::string> names = processNames(dir);
        std::vector<std::string> entries;
        std::optional<std::string> processName;
        if (!names.empty()) processName = names.front();
        // `root` leads to the file system as the process itself sees it, so this finds the
        // description that Flatpak places in the sandbox.
        if (std::optional<std::string> sandbox = smallFile(dir + "/root/.flatpak-info")) {
            std::optional<std::string> id = iniValue(*sandbox, "Application", "name");
            // The identifier becomes part of a file name below, so one that could lead out of the
            // folder is not used; the process can still match the native table.
            if (id && isApplicationID(*id)) {
                app.bundleIdentifier = *id;
                entries.push_back(*id + ".desktop");
            }
        }
        if (!app.bundleIdentifier) {
            for (const Native& native : natives()) {
                if (std::find(names.begin(), names.end(), native.executable) == names.end()) continue;
                app.bundleIdentifier = std::string(native.identifier);
                processName = std::string(native.executable); // a script's name, not its interpreter's
                for (std::string_view entry : native.desktopEntries) entries.emplace_back(entry);
                break;
            }
        }
        // Candidates exist only together with an identifier; other processes skip the search
        // through the data folders and keep their process name.
        if (app.bundleIdentifier) app.localizedName = desktopName(places, entries);
        if (!app.localizedName) app.localizedName = processName;
        apps.push_back(std::move(app));
    }
    return apps;
}

} // namespace morvanel
