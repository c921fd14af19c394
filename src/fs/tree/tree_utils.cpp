// OpenCurrentDir, SimpleCopyFile and the recursive tree operations.
#include "fs/tree_utils.h"

#include <list>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "fs/winnt_dir.h"

// Opens the starting directories, copies one file object into another, and creates or removes
// whole directory trees through the rio_dir interface. Errors left in the objects are taken out
// and returned as values. The tree functions delete the directory objects they open themselves,
// while the one passed in stays the caller's.
WI_SOURCE_FILE("core/file/tree_utils");

#define AT(function) WI_LOCATION_AT(function, __LINE__)

namespace {

// Captured once; destroyed at process exit.
const std::u16string& CapturedCurrentDirectory() {
    // Evaluated on the first call only, so a later change of the process's current directory has
    // no effect on OpenCurrentDir.
    static const std::u16string captured = [] {
        char16_t buffer[261] = {};
        const DWORD n = GetCurrentDirectoryW(261, buffer);
        std::u16string path;
        // When the buffer is too small, GetCurrentDirectoryW returns the needed length, which is
        // above 260 here. In that case, or on failure, the path becomes empty, the same path
        // OpenMachineRoot uses.
        if (n == 0 || n > 260 || !NormalizeWindowsPath(u"", buffer, false, path)) path.clear();
        return path;
    }();
    return captured;
}

bool AlreadyExists(const Common::Error& e) {
    // No error at all counts too: callers want to know whether the directory is there now, not who
    // made it.
    return !e.IsSet() || e.Find(FileErrors::kAlreadyExists).IsSet();
}

}  // namespace

rio_dir* OpenCurrentDir() {
    return new winnt_dir(CapturedCurrentDirectory(), token_holder());
}

rio_dir* OpenMachineRoot() {
    return new winnt_dir(u"", token_holder());
}

Common::Error SimpleCopyFile(i_file* source, o_file* target, std::uint64_t* copied,
                             std::uint32_t blockSize) {
    std::uint64_t dummy = 0;
    // Lets the loop count without testing the optional pointer each time.
    std::uint64_t& count = copied ? *copied : dummy;
    count = 0;
    if (source == nullptr) return MakeFileError(AT("SimpleCopyFile"), FileErrors::kReadError);
    if (target == nullptr) return MakeFileError(AT("SimpleCopyFile"), FileErrors::kWriteError);
    if (blockSize == 0) blockSize = 65536;
    std::vector<unsigned char> buffer(blockSize);
    while (true) {
        std::uint32_t n = 0;
        // The three-argument Read is used so that a short last block is not an error, whereas the
        // two-argument Write below must store everything.
        source->Read(buffer.data(), blockSize, &n);
        if (!source->IsOk()) return source->TakeLastError();
        if (n == 0) return Common::Error();
        target->Write(buffer.data(), n);
        if (!target->IsOk()) return target->TakeLastError();
        count += n;
        // A short block is taken as the end: 150000 bytes in blocks of 65536 copy as 65536, 65536
        // and 18928, then stop without another read. The source must therefore fill each block
        // until its end.
        if (n < blockSize) return Common::Error();
    }
}

Common::Error SimpleCopyFile(i_file* source, o_file* target, std::uint32_t blockSize) {
    return SimpleCopyFile(source, target, nullptr, blockSize);
}

Common::Error CreateDirRecursive(rio_dir* D, const security_source* security) {
    if (D == nullptr) return MakeFileError(AT("CreateDirRecursive"), FileErrors::kCreateError);
    {
        // An iterator for the directory itself means it exists already, so nothing needs creating.
        std::unique_ptr<i_dir::iterator> self(D->GetSelfIterator());
        if (self) return Common::Error();
    }
    std::unique_ptr<rio_dir> P(D->OpenDir(u".."));
    static_cast<o_dir*>(D)->CreateDir(u".", security);
    Common::Error last = D->TakeLastError();
    if (AlreadyExists(last)) return Common::Error();
    // Holds the directories still to be created, outermost first. For a/b/c/d with only a present,
    // d and c fail, b succeeds, and the chain c, d is then created in that order.
    std::list<rio_dir*> chain{D};
    while (P) {
        const char16_t* path = P->GetPath();
        // Stops the climb when ".." no longer leads to a parent of the last directory, or leads to
        // one without a path.
        if (P->GetRelation(chain.front()) != 1 || path == nullptr || path[0] == u'\0') break;
        static_cast<o_dir*>(P.get())->CreateDir(u".", security);
        last = P->TakeLastError();
        if (AlreadyExists(last)) {
            for (rio_dir* d : chain) {
                static_cast<o_dir*>(d)->CreateDir(u".", security);
                last = d->TakeLastError();
                // A missing level makes the deeper ones pointless, so the first failure ends the
                // descent and becomes the result.
                if (!AlreadyExists(last)) break;
            }
            break;
        }
        chain.push_front(P.release());
        P.reset(chain.front()->OpenDir(u".."));
    }
    P.reset();
    for (rio_dir* d : chain)
        if (d != D) delete d;
    return AlreadyExists(last) ? Common::Error() : last;
}

Common::Error RemoveDirRecursive(rio_dir* D, bool keepTop) {
    if (D == nullptr) return MakeFileError(AT("RemoveDirRecursive"), FileErrors::kDeleteError);
    Common::Error result;
    // Only the first error is kept; the removal goes on, so one stubborn entry does not save the
    // rest.
    auto keep = [&](Common::Error e) {
        if (!result.IsSet() && e.IsSet()) result = std::move(e);
    };
    bool isLink = false;
    if (!keepTop) {
        std::unique_ptr<i_dir::iterator> self(D->GetSelfIterator());
        if (self && self->IsOk()) {
            const std::uint32_t kind = self->GetKind();
            // A link is removed as an entry itself; entering it would delete the contents of its
            // target.
            isLink = kind == EntryKind::kDirReparsePoint || kind == EntryKind::kDirSymLink;
        }
        // Drops any error from this probe, so that it is not later mistaken for a failed removal.
        D->TakeLastError();
    }
    // Most recently found first; the flag is "visited or a link".
    std::list<std::pair<rio_dir*, bool>> work{{D, isLink}};
    while (!work.empty()) {
        auto& item = work.front();
        rio_dir* E = item.first;
        if (!item.second) {
            // Marked before its contents are listed, so the directory is removed the next time it
            // reaches the front. If D holds a and b, the list becomes b, a, D, and D is removed
            // last.
            item.second = true;
            std::unique_ptr<i_dir::iterator> it(E->GetIterator());
            if (!it) {
                keep(E->TakeLastError());
                continue;
            }
            std::vector<std::u16string> files;
            std::list<std::pair<rio_dir*, bool>> found;
            // The iterator's state also serves as the end test: the loop runs until Next leaves it
            // not OK.
            while (it->IsOk()) {
                const std::uint32_t kind = it->GetKind();
                if (kind == EntryKind::kDirectory || kind == EntryKind::kDirReparsePoint ||
                    kind == EntryKind::kDirSymLink) {
                    i_dir* sub = E->OpenDir(it.get());
                    if (sub) {
                        auto* rio = dynamic_cast<rio_dir*>(sub);
                        if (rio)
                            found.emplace_front(rio, kind != EntryKind::kDirectory);
                        else
                            delete sub;
                    } else {
                        keep(E->TakeLastError());
                    }
                } else if (kind < 128) {
                    if (const char16_t* name = it->GetName()) files.emplace_back(name);
                }
                it->Next();
            }
            // The listing is closed before deletion starts, which is why the names were collected
            // first.
            it.reset();
            for (const auto& name : files) {
                static_cast<o_dir*>(E)->Remove(name.c_str());
                keep(E->TakeLastError());
            }
            // Newly found directories go in front, so they are handled first.
            work.splice(work.begin(), found);
            continue;
        }
        const bool top = E == D;
        work.pop_front();
        // Everything below has been handled by now; with keepTop the emptied directory itself
        // stays.
        if (top && keepTop) break;
        static_cast<o_dir*>(E)->RemoveDir(u".");
        keep(E->TakeLastError());
        if (top) break;
        delete E;
    }
    for (auto& item : work)
        if (item.first != D) delete item.first;
    return result;
}
