// File work: the folders and files InstallFiles lays down from the
// cabinets (the files they replace moved aside first), and the files
// RemoveFiles moves aside.
#include "internal/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <libgcab.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "internal/fault.h"
#include "internal/paths.h"
#include "msi/engine/package_stream.h"
#include "msi/engine/session.h"
#include "msi/engine/session_helpers.h"
#include "winsys/file.h"
#include "winsys/systime.h"
#include "winsys/volume.h"

namespace winsys::msi::engine {

bool Session::EnsureFolder(const std::u16string& folder) {
    if (createdFolders_.count(folder) || existingFolders_.count(folder)) return true;
    // Creates each missing level, recording it first.
    std::u16string path;
    bool created = false;
    for (const auto& part : SplitList(folder, u'\\')) {
        path += part;
        if (path.size() > 2) {
            std::string host = Host(path);
            if (host.empty()) return false;
            struct stat st;
            if (stat(host.c_str(), &st) != 0) {
                UndoStep step;
                step.kind = UndoStep::DirCreated;
                step.a = path;
                if (!Record(step) || mkdir(host.c_str(), 0755) != 0) return false;
                created = true;
            } else if (!S_ISDIR(st.st_mode)) {
                return false;
            }
        }
        path += u"\\";
    }
    MappedPath found;
    if (created)
        createdFolders_[folder] = Host(folder);
    else if (MapPath(folder, &found) && found.exists && found.isDirectory)
        existingFolders_[folder] = std::move(found);
    return true;
}

bool Session::MapFile(const std::u16string& folder, const std::u16string& name, MappedPath* m) {
    auto known = existingFolders_.find(folder);
    if (known == existingFolders_.end()) {
        MappedPath found;
        if (!MapPath(folder, &found)) return false;
        if (!found.exists || !found.isDirectory) return MapPath(folder + name, m);
        known = existingFolders_.emplace(folder, std::move(found)).first;
    }
    return MapPathIn(known->second, name, m);
}

Session::Outcome Session::PrepareFiles(const std::vector<const FileRow*>& files,
                                       std::unordered_map<const FileRow*, std::string>* places) {
    // The files already there are moved aside and the new ones recorded,
    // each kind in one write of the script: the moves are recorded before
    // any of them is made, and the new files before any of them is written.
    std::vector<UndoStep> moves, creations;
    std::vector<std::string> movedFrom;
    std::u16string ensured;
    for (const FileRow* file : files) {
        std::u16string folder = ComponentFolder(file->component);
        std::u16string target = folder + LongName(file->fileName);
        // Files of one folder mostly follow one another: the folder is
        // made or found once for them.
        if (folder != ensured && !EnsureFolder(folder))
            return Error(1310, {target, Number(ERROR_PATH_NOT_FOUND)});
        ensured = folder;
        // A folder this installation made holds only what it put there, so
        // a name maps without looking for another spelling.
        std::string host;
        auto made = createdFolders_.find(folder);
        if (made != createdFolders_.end()) {
            host = made->second + "/" + PathToUtf8(LongName(file->fileName));
        } else {
            MappedPath m;
            if (!MapFile(folder, LongName(file->fileName), &m) || m.nullDevice || m.readOnly)
                return Error(1310, {target, Number(ERROR_ACCESS_DENIED)});
            host = std::move(m.hostPath);
        }
        struct stat st;
        bool exists = made == createdFolders_.end() && stat(host.c_str(), &st) == 0;
        if (exists && components_[file->component].reinstall) {
            bool all = reinstallMode_.find(u'a') != std::u16string::npos;
            bool onlyMissing = reinstallMode_.find(u'p') != std::u16string::npos;
            if (onlyMissing || (!all && st.st_size == file->size)) continue;  // kept as it is
        }
        if (exists) {
            UndoStep moved;
            moved.kind = UndoStep::FileMoved;
            moved.a = target;
            moved.b =
                target + u".rbf" + Number(static_cast<long long>(script_->Size() + moves.size()));
            moved.hostB = AsideHost(host, target, moved.b);
            moves.push_back(std::move(moved));
            movedFrom.push_back(host);
        }
        UndoStep created;
        created.kind = UndoStep::FileCreated;
        created.a = target;
        creations.push_back(std::move(created));
        (*places)[file] = std::move(host);
    }
    if (!moves.empty() && !script_->Record(moves))
        return Error(1310, {moves.front().a, Number(ERROR_ACCESS_DENIED)});
    for (size_t i = 0; i < moves.size(); ++i)
        if (rename(movedFrom[i].c_str(), moves[i].hostB.c_str()) != 0)
            return Error(1310, {moves[i].a, Number(ERROR_ACCESS_DENIED)});
    if (!creations.empty() && !script_->Record(creations)) return Error(1711, {});
    return Outcome::Continue;
}

bool Session::ExtractingFile(Extraction& e, const char* name, std::string* extractName) {
    if (e.outcome != Outcome::Continue || !name) return false;
    auto it = e.wanted.find(name);
    if (it == e.wanted.end() || !e.seen.emplace(name).second) return false;
    if (e.pendingTicks >= 0) {
        e.outcome = Report(e.pendingTicks);
        e.pendingTicks = -1;
        if (e.outcome != Outcome::Continue) return false;
    }
    const FileRow& f = *it->second;
    std::u16string folder = ComponentFolder(f.component);
    std::u16string fileName = LongName(f.fileName);
    e.outcome =
        ActionData(Describe(u"InstallFiles").templ,
                   {Field(fileName), Field(u""), Field(u""), Field(u""), Field(u""),
                    Field(static_cast<int>(f.size)), Field(u""), Field(u""), Field(folder)});
    if (e.outcome != Outcome::Continue) return false;
    unsigned long long size = static_cast<unsigned long long>(std::max<long long>(f.size, 0));
    if (size > e.freeBytes) {
        e.outcome = Error(1307, {folder + fileName});
        return false;
    }
    e.freeBytes -= size;
    if (AnyFailureArmed() && InjectedFailure("WriteFile")) {
        DWORD error = GetLastError();
        e.outcome = error == ERROR_DISK_FULL ? Error(1307, {folder + fileName})
                                             : Error(1310, {folder + fileName, Number(error)});
        return false;
    }
    auto place = e.places.find(&f);
    if (place == e.places.end()) return false;  // kept as it is
    std::string host = std::move(place->second);
    e.places.erase(place);
    if (host.compare(0, e.root.size(), e.root) != 0) {
        e.outcome = Error(1310, {folder + fileName, Number(ERROR_ACCESS_DENIED)});
        return false;
    }
    *extractName = host.substr(e.root.size());
    e.pendingTicks = f.size;
    e.placed = Extraction::Placed{std::move(host), folder + fileName, f.attributes, {}};
    return true;
}

namespace {

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

bool Session::FinishPlaced(Extraction& e, const std::string_view* data) {
    Extraction::Placed p = std::move(e.placed);
    e.placed = {};
    if (p.host.empty()) return true;
    // Only the modification time is given; the access time stays.
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 0;
    times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
    FILETIME local{};
    if (p.time.wYear && SystemTimeToFileTime(&p.time, &local)) {
        long long ticks =
            static_cast<long long>((static_cast<ULONGLONG>(local.dwHighDateTime) << 32) |
                                   local.dwLowDateTime) +
            e.localToUtc;
        if (ticks >= 0) {
            FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
            times[1] = TimespecFromFileTime(utc);
        }
    }
    const bool timed = times[1].tv_nsec != UTIME_OMIT;
    DWORD attributes = static_cast<DWORD>(p.attributes) &
                       (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    if (!data) {
        // The installation made the file, so no other spelling or open of
        // it is to be looked for.
        if (timed) utimensat(AT_FDCWD, p.host.c_str(), times, AT_SYMLINK_NOFOLLOW);
        if (attributes) StoreAttributes(p.host, -1, attributes);
        return true;
    }
    int fd = open(p.host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && WriteAll(fd, *data) && (!timed || futimens(fd, times) == 0) &&
              (!attributes || StoreAttributes(p.host, fd, attributes));
    int error = errno;
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok) return true;
    e.outcome =
        error == ENOSPC || error == EDQUOT
            ? Error(1307, {p.target})
            : Error(1310, {p.target, Number(static_cast<long long>(Win32FromErrno(error)))});
    return false;
}

namespace {

// Entries up to this size are read into memory, one at a time, and written
// by the engine in one pass with their time and attributes; a cabinet with
// a larger entry is written by the reader, entry by entry, so the memory an
// installation needs does not grow with the size of a file.
constexpr guint32 kInMemoryEntryBytes = 4u << 20;

bool AllEntriesSmall(GCabCabinet* cabinet) {
    GPtrArray* folders = gcab_cabinet_get_folders(cabinet);
    bool small = true;
    for (guint i = 0; small && folders && i < folders->len; ++i) {
        GSList* files = gcab_folder_get_files(GCAB_FOLDER(g_ptr_array_index(folders, i)));
        for (GSList* f = files; small && f; f = f->next)
            small = gcab_file_get_size(GCAB_FILE(f->data)) <= kInMemoryEntryBytes;
        g_slist_free(files);
    }
    return small;
}

struct CabinetContext {
    Session* session;
    Session::Extraction* extraction;
    // In memory: the entry being read, whose bytes the engine writes.
    bool inMemory = false;
    GCabFile* current = nullptr;
};

// Completes the entry read last: writes its bytes when they are in memory
// (and lets them go), or gives the written file its time and attributes.
bool FinishEntry(CabinetContext& c) {
    if (!c.inMemory) return c.session->FinishPlaced(*c.extraction, nullptr);
    GCabFile* file = std::exchange(c.current, nullptr);
    if (!file) return true;
    GBytes* bytes = gcab_file_get_bytes(file);
    gsize size = 0;
    const void* p = bytes ? g_bytes_get_data(bytes, &size) : nullptr;
    std::string_view data(static_cast<const char*>(p), p ? size : 0);
    bool ok = c.session->FinishPlaced(*c.extraction, &data);
    // The entry is done with: its bytes are dropped so that one entry at a
    // time is held (the reader uses a finished entry's size no more).
    GBytes* none = g_bytes_new_static("", 0);
    gcab_file_set_bytes(file, none);
    g_bytes_unref(none);
    return ok;
}

gboolean OnCabinetFile(GCabFile* file, gpointer data) {
    auto* c = static_cast<CabinetContext*>(data);
    // The reader calls before each entry, so the entry before is complete.
    if (!FinishEntry(*c)) return FALSE;
    std::string extractName;
    if (!c->session->ExtractingFile(*c->extraction, gcab_file_get_name(file), &extractName))
        return FALSE;
    if (c->inMemory)
        c->current = file;
    else
        gcab_file_set_extract_name(file, extractName.c_str());
    // The cabinet keeps local time fields, read as they are.
    if (GDateTime* date = gcab_file_get_date_time(file)) {
        SYSTEMTIME& t = c->extraction->placed.time;
        t.wYear = static_cast<WORD>(g_date_time_get_year(date));
        t.wMonth = static_cast<WORD>(g_date_time_get_month(date));
        t.wDay = static_cast<WORD>(g_date_time_get_day_of_month(date));
        t.wHour = static_cast<WORD>(g_date_time_get_hour(date));
        t.wMinute = static_cast<WORD>(g_date_time_get_minute(date));
        t.wSecond = static_cast<WORD>(g_date_time_get_second(date));
        g_date_time_unref(date);
    }
    return TRUE;
}

// The ticks that turn a local time of the machine into UTC, now.
long long LocalToUtcTicks() {
    const ULONGLONG reference = 125911584000000000ull;  // 2000-01-01
    FILETIME local{static_cast<DWORD>(reference), static_cast<DWORD>(reference >> 32)}, utc{};
    if (!LocalFileTimeToFileTime(&local, &utc)) return 0;
    ULONGLONG u = (static_cast<ULONGLONG>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime;
    return static_cast<long long>(u) - static_cast<long long>(reference);
}

// Extracts a cabinet's wanted files into their places below the machine
// root; false when the cabinet cannot be read or is corrupt.
bool ExtractCabinet(GInputStream* stream, Session& session, Session::Extraction& e) {
    GCabCabinet* cabinet = gcab_cabinet_new();
    GError* error = nullptr;
    bool ok = gcab_cabinet_load(cabinet, stream, nullptr, &error);
    if (ok) {
        CabinetContext context{&session, &e, AllEntriesSmall(cabinet), nullptr};
        GFile* target = context.inMemory ? nullptr : g_file_new_for_path(e.root.c_str());
        ok = gcab_cabinet_extract_simple(cabinet, target, OnCabinetFile, &context, nullptr, &error);
        if (target) g_object_unref(target);
        // The last entry is complete only when the whole cabinet was read.
        if (ok) FinishEntry(context);
        e.placed = {};
    }
    if (error) g_error_free(error);
    g_object_unref(cabinet);
    return ok;
}

}  // namespace

Session::Outcome Session::InstallFiles() {
    std::vector<const FileRow*> wanted;
    for (const auto& f : package_.files) {
        auto c = components_.find(f.component);
        if (c != components_.end() && Installing(c->second)) wanted.push_back(&f);
    }
    if (wanted.empty()) return Outcome::Continue;
    Outcome o = StartPackageCopy();
    if (o != Outcome::Continue) return o;
    o = Check(messenger_.Progress({1, 0, 1}));
    if (o != Outcome::Continue) return o;
    // Free space of the volume, spent as the files arrive.
    ULARGE_INTEGER free{};
    std::u16string volume = Property(u"ROOTDRIVE");
    bool knowFree = GetDiskFreeSpaceExW(volume.c_str(), &free, nullptr, nullptr) != FALSE;
    Extraction e;
    e.freeBytes = knowFree ? free.QuadPart : ~0ull;
    e.localToUtc = LocalToUtcTicks();
    // The cabinets write the files straight into place: the extract names
    // are paths below the machine root.
    std::string drive = Host(u"C:\\");
    e.root = std::filesystem::path(drive).parent_path().parent_path().string() + "/";
    if (drive.empty()) return Error(1711, {});

    size_t next = 0;
    for (const auto& media : package_.media) {
        e.wanted.clear();
        size_t first = next;
        while (next < wanted.size() && wanted[next]->sequence <= media.lastSequence) {
            e.wanted[PathToUtf8(wanted[next]->key)] = wanted[next];
            ++next;
        }
        if (e.wanted.empty()) continue;
        e.places.clear();
        o = PrepareFiles(std::vector<const FileRow*>(wanted.begin() + static_cast<long>(first),
                                                     wanted.begin() + static_cast<long>(next)),
                         &e.places);
        if (o != Outcome::Continue) return o;
        bool extracted = false;
        std::u16string missing;  // an external cabinet that is not there
        if (!media.cabinet.empty() && media.cabinet[0] == u'#') {
            if (GInputStream* in = OpenPackageStream(Host(packagePath_), media.cabinet.substr(1))) {
                extracted = ExtractCabinet(in, *this, e);
                g_object_unref(in);
            }
        } else if (!media.cabinet.empty() && PlainName(media.cabinet)) {
            std::u16string path = Property(u"SourceDir") + media.cabinet;
            GFile* file = g_file_new_for_path(Host(path).c_str());
            GFileInputStream* in = g_file_read(file, nullptr, nullptr);
            if (in) {
                extracted = ExtractCabinet(G_INPUT_STREAM(in), *this, e);
                g_object_unref(in);
            } else if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
                missing = path;
            }
            g_object_unref(file);
        }
        if (e.outcome != Outcome::Continue) return e.outcome;
        if (!missing.empty()) return Error(1311, {missing});
        if (!extracted) return Error(1335, {media.cabinet});
        for (size_t i = first; i < next; ++i)
            if (!e.seen.count(PathToUtf8(wanted[i]->key)))
                return Error(1334, {wanted[i]->key, media.cabinet});
    }
    if (e.pendingTicks >= 0) {
        Outcome o = Report(e.pendingTicks);
        if (o != Outcome::Continue) return o;
    }
    if (next < wanted.size()) return Error(1334, {wanted[next]->key, u""});
    return Outcome::Continue;
}

namespace {

// The entries of a host folder: names and the types readdir gives.
struct FolderEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

bool ListFolder(const std::string& host, std::vector<FolderEntry>* out) {
    DIR* d = opendir(host.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        out->push_back(FolderEntry{e->d_name, e->d_type});
    }
    closedir(d);
    return true;
}

// The removed files of one folder, in the File table's order.
struct RemovedFolder {
    std::u16string folder;  // with its "\"
    std::vector<const FileRow*> files;
};

}  // namespace

Session::Outcome Session::RemoveFiles() {
    // The files go by folder. A folder that holds nothing but files being
    // removed, and that the installation takes away once it is empty, is
    // moved aside whole (one rename for all its files); in any other
    // folder each file is moved aside. Every move is recorded, in one
    // write of the script, before any of them is made.
    std::vector<RemovedFolder> folders;
    std::unordered_map<std::u16string, size_t> folderIndex;
    for (const auto& f : package_.files) {
        auto c = components_.find(f.component);
        if (c == components_.end() || !Removing(c->second)) continue;
        std::u16string folder = ComponentFolder(f.component);
        Outcome o = ActionData(Describe(u"RemoveFiles").templ,
                               {Field(LongName(f.fileName)), Field(u""), Field(u""), Field(u""),
                                Field(u""), Field(u""), Field(u""), Field(u""), Field(folder)});
        if (o != Outcome::Continue) return o;
        auto [it, added] = folderIndex.emplace(folder, folders.size());
        if (added) folders.push_back(RemovedFolder{folder, {}});
        folders[it->second].files.push_back(&f);
    }
    if (folders.empty()) return Outcome::Continue;
    // The folders the installation removes when they are left empty.
    std::unordered_set<std::u16string> prunable, standard;
    for (const auto& [key, path] : directories_)
        (standardFolders_.count(key) ? standard : prunable).insert(path);
    std::vector<UndoStep> moves;
    std::vector<std::string> movedFrom;
    std::vector<long long> ticks;  // the progress of each move
    long long absent = 0;
    auto moveAside = [&](const std::u16string& target, const std::string& host, UndoStep::Kind kind,
                         long long files) {
        UndoStep moved;
        moved.kind = kind;
        moved.a = target;
        moved.b = target + u".rbf" + Number(static_cast<long long>(script_->Size() + moves.size()));
        moved.hostB = AsideHost(host, target, moved.b);
        moves.push_back(std::move(moved));
        movedFrom.push_back(host);
        ticks.push_back(kStepTicks * files);
    };
    for (const RemovedFolder& group : folders) {
        // The folder's entries, read once, tell which files are there; a
        // name found only in another spelling, or a link, takes the full
        // look-up.
        MappedPath where;
        auto known = existingFolders_.find(group.folder);
        bool listed = false;
        std::vector<FolderEntry> entries;
        if (known != existingFolders_.end() || MapPath(group.folder, &where)) {
            const MappedPath& m = known != existingFolders_.end() ? known->second : where;
            listed = m.exists && m.isDirectory && !m.readOnly && !m.nullDevice &&
                     ListFolder(m.hostPath, &entries);
            if (listed && known == existingFolders_.end())
                known = existingFolders_.emplace(group.folder, std::move(where)).first;
        }
        std::unordered_map<std::string_view, const FolderEntry*> byName;
        for (const auto& e : entries) byName.emplace(e.name, &e);
        std::vector<std::pair<std::u16string, std::string>> present;  // target, host
        std::unordered_set<const FolderEntry*> matched;
        bool onlyOurs = listed;
        for (const FileRow* f : group.files) {
            std::u16string target = group.folder + LongName(f->fileName);
            std::string name = PathToUtf8(LongName(f->fileName));
            auto e = listed ? byName.find(name) : byName.end();
            if (e != byName.end() && e->second->type == DT_REG) {
                matched.insert(e->second);
                present.emplace_back(std::move(target), known->second.hostPath + "/" + name);
                continue;
            }
            onlyOurs = false;
            MappedPath m;
            if (MapFile(group.folder, LongName(f->fileName), &m) && m.exists && !m.nullDevice &&
                !m.readOnly)
                present.emplace_back(std::move(target), std::move(m.hostPath));
            else
                ++absent;
        }
        std::u16string self = group.folder.substr(0, group.folder.size() - 1);
        if (onlyOurs && matched.size() == entries.size() && !entries.empty() &&
            prunable.count(group.folder) && !standard.count(group.folder) && self.size() > 3) {
            moveAside(self, known->second.hostPath, UndoStep::FolderMoved,
                      static_cast<long long>(group.files.size()));
            // The folder is no longer where its mapping says: a later
            // action looks it up again, and the folders below it.
            auto below = [&](const std::u16string& f) { return f.rfind(group.folder, 0) == 0; };
            std::erase_if(existingFolders_, [&](const auto& e) { return below(e.first); });
            std::erase_if(createdFolders_, [&](const auto& e) { return below(e.first); });
            continue;
        }
        for (auto& [target, host] : present) moveAside(target, host, UndoStep::FileMoved, 1);
    }
    if (!moves.empty() && !script_->Record(moves))
        return Error(1310, {moves.front().a, Number(ERROR_ACCESS_DENIED)});
    for (size_t i = 0; i < moves.size(); ++i) {
        if (rename(movedFrom[i].c_str(), moves[i].hostB.c_str()) != 0)
            return Error(1310, {moves[i].a, Number(ERROR_ACCESS_DENIED)});
        Outcome o = Report(ticks[i]);
        if (o != Outcome::Continue) return o;
    }
    return absent ? Report(kStepTicks * absent) : Outcome::Continue;
}

}  // namespace winsys::msi::engine
