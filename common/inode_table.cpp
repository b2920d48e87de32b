// Seen (device, inode) pairs. The bucket array grows with the entries so
// that recording every file of a large tree stays linear.
#include "common/inode_table.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/wrappers.h"

namespace {

// Remembers files by device and inode in one chained hash table shared by the whole process, each
// with a name to be found again. Adding creates or enlarges the bucket array when needed, finding
// walks a single chain, and resetting frees everything and leaves the table ready for use. Growing
// relinks the entries without moving them, so a name returned by a search stays valid until the
// reset.
struct inode_entry {
    inode_entry* next;
    uint64_t device;
    uint64_t inode;
    char name[];
};

inode_entry** buckets;
size_t bucket_count;
size_t entry_count;

size_t bucket_of(uint64_t device, uint64_t inode, size_t count) {
    return static_cast<size_t>((inode ^ (device * 0x9e3779b97f4a7c15ull)) % count);
}

void grow() {
    // The sizes run 311, 623, 1247 and so on, staying odd.
    size_t new_count = bucket_count ? bucket_count * 2 + 1 : 311;
    auto** fresh = static_cast<inode_entry**>(checked_zalloc(new_count * sizeof(inode_entry*)));
    for (size_t i = 0; i < bucket_count; i++) {
        inode_entry* entry = buckets[i];
        while (entry) {
            inode_entry* next = entry->next;
            size_t b = bucket_of(entry->device, entry->inode, new_count);
            entry->next = fresh[b];
            fresh[b] = entry;
            entry = next;
        }
    }
    free(buckets);
    buckets = fresh;
    bucket_count = new_count;
}

}  // namespace

const char* inode_table_find(const struct stat* st) {
    if (!bucket_count) return nullptr;
    uint64_t device = st->st_dev, inode = st->st_ino;
    for (inode_entry* e = buckets[bucket_of(device, inode, bucket_count)]; e; e = e->next)
        if (e->inode == inode && e->device == device) return e->name;
    return nullptr;
}

void inode_table_add(const struct stat* st, const char* name) {
    if (!name) name = "";
    // Keeps the average chain at one entry or less: the 312th add finds 311 entries in 311 buckets
    // and grows first. On an empty table 0 >= 0 also holds, so bucket_of never divides by zero.
    if (entry_count >= bucket_count) grow();
    size_t len = strlen(name);
    auto* entry = static_cast<inode_entry*>(checked_malloc(sizeof(inode_entry) + len + 1));
    entry->device = st->st_dev;
    entry->inode = st->st_ino;
    memcpy(entry->name, name, len + 1);
    size_t b = bucket_of(entry->device, entry->inode, bucket_count);
    entry->next = buckets[b];
    buckets[b] = entry;
    entry_count++;
}

void inode_table_reset() {
    for (size_t i = 0; i < bucket_count; i++) {
        inode_entry* entry = buckets[i];
        while (entry) {
            inode_entry* next = entry->next;
            free(entry);
            entry = next;
        }
    }
    free(buckets);
    buckets = nullptr;
    // A zero count makes the next search return at once and the next add allocate anew.
    bucket_count = 0;
    entry_count = 0;
}
