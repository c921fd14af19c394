// The element of the XML document model.
#include <atomic>
#include <cstdlib>
#include <new>

// Freed and unused slots are poisoned under AddressSanitizer (GCC's and
// Clang's spelling of it).
#if defined(__SANITIZE_ADDRESS__)
#define WI_TAG_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WI_TAG_POISONING 1
#endif
#endif

#if defined(WI_TAG_POISONING)
#include <sanitizer/asan_interface.h>
#define WI_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define WI_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define WI_POISON(p, n) ((void)(p), (void)(n))
#define WI_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "core/xml_parser.h"

namespace Common {

std::string WideToAscii(const std::u16string& text) {
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i] & 0xFF);
    return out;
}

}  // namespace Common

namespace xml_parser {

namespace {

// A chunk of tags. `Live` counts its tags in use, plus one while it is the
// current chunk of the thread that allocates from it; the chunk is freed
// when the count drops to 0, and the thread's current chunk is used again
// from the start when it holds no tag. Its tags follow the header.
struct tag_chunk {
    std::atomic<std::size_t> Live{1};
};

// Every tag is preceded by the chunk it lies in (null for a tag of its own
// heap block), padded to keep the tag's alignment.
struct alignas(std::max_align_t) slot_header {
    tag_chunk* Chunk;
};

// Large enough that freeing a big tree returns few blocks to the heap (each
// return of a large block makes the heap merge its small free blocks).
constexpr std::size_t kChunkBytes = 256u << 10;
constexpr std::size_t kFirstSlot =
    (sizeof(tag_chunk) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
// Larger requests (a class derived from tag) take a heap block each.
constexpr std::size_t kLargestSlot = 4096;

constexpr std::size_t RoundUp(std::size_t n) {
    return (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}

void DropUse(tag_chunk* chunk) noexcept {
    if (chunk->Live.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        chunk->~tag_chunk();
        WI_UNPOISON(chunk, kChunkBytes);
        ::operator delete(static_cast<void*>(chunk));
    }
}

// The calling thread's current chunk and how much of it is used; the
// thread's use of it ends when the thread does.
struct chunk_cursor {
    tag_chunk* Chunk = nullptr;
    std::size_t Used = 0;

    chunk_cursor() = default;
    chunk_cursor(const chunk_cursor&) = delete;
    chunk_cursor& operator=(const chunk_cursor&) = delete;
    ~chunk_cursor() { Leave(); }

    void Leave() noexcept {
        if (Chunk) DropUse(Chunk);
        Chunk = nullptr;
    }

    void* Take(std::size_t bytes) {
        if (!Chunk || kChunkBytes - Used < bytes) {
            void* memory = ::operator new(kChunkBytes);  // throws std::bad_alloc
            Leave();
            Chunk = new (memory) tag_chunk();
            Used = kFirstSlot;
            WI_POISON(reinterpret_cast<char*>(memory) + kFirstSlot, kChunkBytes - kFirstSlot);
        }
        char* slot = reinterpret_cast<char*>(Chunk) + Used;
        Used += bytes;
        WI_UNPOISON(slot, bytes);
        Chunk->Live.fetch_add(1, std::memory_order_relaxed);
        return slot;
    }
};

thread_local chunk_cursor t_cursor;

}  // namespace

void* tag::operator new(std::size_t size) {
    const std::size_t bytes = sizeof(slot_header) + RoundUp(size);
    slot_header* header = nullptr;
    if (bytes > kLargestSlot) {
        header = static_cast<slot_header*>(::operator new(bytes));
        header->Chunk = nullptr;
    } else {
        header = static_cast<slot_header*>(t_cursor.Take(bytes));
        header->Chunk = t_cursor.Chunk;
    }
    return header + 1;
}

void tag::operator delete(void* p, std::size_t size) noexcept {
    if (!p) return;
    slot_header* header = static_cast<slot_header*>(p) - 1;
    tag_chunk* chunk = header->Chunk;
    if (!chunk) {
        ::operator delete(static_cast<void*>(header));
        return;
    }
    // The slot is not used again; under AddressSanitizer a use after the
    // delete is caught as on the heap.
    WI_POISON(header, sizeof(slot_header) + RoundUp(size));
    if (chunk == t_cursor.Chunk) {
        // The thread's own current chunk: when no other tag is left in it,
        // nobody else can reach it, and it is used again from the start.
        if (chunk->Live.fetch_sub(1, std::memory_order_acq_rel) == 2) t_cursor.Used = kFirstSlot;
        return;
    }
    DropUse(chunk);
}

tag::tag(std::string name) : Name(std::move(name)), Text(1) {}

tag::~tag() {
    // Children of children go first, iteratively, so that a deep tree built
    // by hand does not exhaust the stack on destruction.
    std::vector<std::unique_ptr<tag>> pending = std::move(Children);
    while (!pending.empty()) {
        std::unique_ptr<tag> t = std::move(pending.back());
        pending.pop_back();
        for (auto& c : t->Children) pending.push_back(std::move(c));
        t->Children.clear();
    }
}

tag* tag::FindChild(const std::string& name) const {
    for (const auto& c : Children)
        if (c->Name == name) return c.get();
    return nullptr;
}

std::string tag::GetAttribute(const std::string& name, const std::string& def) const {
    auto it = Attributes.find(name);
    if (it == Attributes.end()) return def;
    return Common::WideToAscii(it->second);
}

long tag::GetIntAttribute(const std::string& name, long def) const {
    auto it = Attributes.find(name);
    if (it == Attributes.end()) return def;
    std::string value = Common::WideToAscii(it->second);
    return std::strtol(value.c_str(), nullptr, 10);
}

void tag::InsertChild(std::size_t k, tag* child) {
    child->Parent = this;
    std::unique_ptr<tag> owned(child);
    if (k > Text.size()) k = Text.size();
    if (k == 0) {
        Children.insert(Children.begin(), std::move(owned));
        Text.insert(Text.begin(), std::u16string());
    } else {
        Children.insert(Children.begin() + static_cast<std::ptrdiff_t>(k - 1), std::move(owned));
        Text.insert(Text.begin() + static_cast<std::ptrdiff_t>(k), std::u16string());
    }
}

}  // namespace xml_parser
