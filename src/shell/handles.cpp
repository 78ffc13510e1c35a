/*
 * Keeps records of different types in one map, each type-erased beside its type_index, under a
 * random number. The typed templates of the class pass in the index of T, and it is compared here
 * before a record is handed back to be cast. One mutex guards both the map and the random source.
 */
#include "src/shell/handles.h"

#include <string>

namespace kestrune::shell {

std::string invalid_resource_text(ResourceId rid) {
    return "The resource id " + std::to_string(rid) + " is invalid.";
}

// Draw, clash check and insertion share one lock, so no other thread can take the number in
// between.
ResourceId HandleTable::add_erased(std::type_index type, std::shared_ptr<void> record) {
    std::lock_guard lock(mutex_);
    // Drawn from the system's random source so one handle says nothing about the next.
    ResourceId rid = random_();
    while (entries_.contains(rid)) rid = random_();
    entries_.emplace(rid, Entry{type, std::move(record)});
    return rid;
}

// The share is copied under the lock, so a close on another thread cannot free the record first. A
// stored null record would look like a missing one.
std::shared_ptr<void> HandleTable::get_erased(std::type_index type, ResourceId rid) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(rid);
    if (found == entries_.end() || found->second.type != type) return nullptr;
    return found->second.record;
}

Result<void> HandleTable::close(ResourceId rid) {
    std::shared_ptr<void> released;  // dropped outside the lock: a record's destructor may be slow
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(rid);
        if (found == entries_.end()) return fail(invalid_resource_text(rid));
        released = std::move(found->second.record);
        entries_.erase(found);
    }
    return {};
}

Result<void> HandleTable::close_erased(std::type_index type, ResourceId rid) {
    std::shared_ptr<void> released;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(rid);
        // A mismatch returns before anything is moved, so the entry stays usable under its real
        // type.
        if (found == entries_.end() || found->second.type != type) return fail(invalid_resource_text(rid));
        released = std::move(found->second.record);
        entries_.erase(found);
    }
    return {};
}

std::size_t HandleTable::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void HandleTable::clear() {
    // Outlives the inner block, so the records are destroyed after the mutex is released.
    std::unordered_map<ResourceId, Entry> released;
    {
        std::lock_guard lock(mutex_);
        released.swap(entries_);
    }
}

}  // namespace kestrune::shell
