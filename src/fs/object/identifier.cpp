// the_identifier: a shared, reference-counted block holding an entry's name
// and the directory's data bytes.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fs/file_object.h"

// Keeps an entry's name and data in one allocation that copies of the_identifier share by counting
// references. A constructor either builds a block or points at the static g_empty; copying and
// Clone only raise the count, and the destructor that drops the last reference frees the block.
// Nothing changes the contents after construction, so sharing needs no lock, and pointers from
// GetName and GetData last only while some identifier holds the block.
struct the_identifier::block {
    std::atomic<std::uint32_t> refs;
    void* data;  // into this block after the name, or null
    std::size_t dataSize;
    char16_t name[1];  // NUL-terminated, then the data bytes
};

namespace {

// Shared by every identifier with an empty name and no data; its count is
// only ever incremented, so it is never freed.
the_identifier::block g_empty{{1}, nullptr, 0, {u'\0'}};

// Counts allocated blocks only; g_empty is never included.
std::atomic<std::size_t> g_liveBlocks{0};

std::size_t Length(const char16_t* s) {
    // A null name has length 0 and so is treated like an empty one.
    std::size_t n = 0;
    if (s) {
        while (s[n]) ++n;
    }
    return n;
}

}  // namespace

the_identifier::the_identifier(const char16_t* name, const void* data, std::size_t dataSize)
    : the_identifier(name, Length(name), data, dataSize) {}

the_identifier::the_identifier(const char16_t* name, std::size_t nameLength, const void* data,
                               std::size_t dataSize) {
    // Null data wins over any size given with it, so the copy below never reads from null.
    if (data == nullptr) dataSize = 0;
    if (nameLength == 0 && dataSize == 0) {
        g_empty.refs.fetch_add(1, std::memory_order_relaxed);
        m_block = &g_empty;
        return;
    }
    // For the name "ab" and 3 data bytes this is (2 + 1) * 2 = 6, so the data starts 6 bytes into
    // name and the block needs 9 bytes from there. No padding is added, so the data may not be
    // aligned for wider types.
    const std::size_t nameBytes = (nameLength + 1) * sizeof(char16_t);
    const std::size_t size = offsetof(block, name) + nameBytes + dataSize;
    void* memory = std::malloc(size);
    if (memory == nullptr) throw std::bad_alloc();
    block* b = new (memory) block{{1}, nullptr, dataSize, {u'\0'}};
    if (nameLength) std::memcpy(b->name, name, nameLength * sizeof(char16_t));
    b->name[nameLength] = u'\0';
    if (dataSize) {
        b->data = reinterpret_cast<unsigned char*>(b->name) + nameBytes;
        std::memcpy(b->data, data, dataSize);
    }
    g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
    m_block = b;
}

the_identifier::the_identifier(const the_identifier& other)
    : file_identifier(), m_block(other.m_block) {
    // Relaxed order is enough, since other already holds a reference that keeps the block alive.
    m_block->refs.fetch_add(1, std::memory_order_relaxed);
}

the_identifier::~the_identifier() {
    if (m_block == &g_empty) return;
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (m_block->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        m_block->~block();
        std::free(m_block);
        g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    }
}

file_identifier* the_identifier::Clone() const {
    return new the_identifier(*this);
}

const char16_t* the_identifier::GetName() const {
    return m_block->name;
}
const void* the_identifier::GetData() const {
    return m_block->data;
}
std::size_t the_identifier::GetDataSize() const {
    return m_block->dataSize;
}
bool the_identifier::IsSharedEmpty() const {
    return m_block == &g_empty;
}
std::size_t the_identifier::LiveBlocks() {
    return g_liveBlocks.load();
}

const char16_t* GetIdentifierName(const file_identifier* id) {
    // Gives null both for a null id and for another kind of identifier.
    const auto* the = dynamic_cast<const the_identifier*>(id);
    return the ? the->GetName() : nullptr;
}
