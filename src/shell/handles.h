// The per-web-view table of records that outlive one command (an offered update, downloaded
// bytes). The page only ever sees the number; records are shared with running commands, so
// closing a handle never pulls a record out from under a command that still uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "lib/error.h"

namespace kestrune::shell {

using ResourceId = std::uint32_t;

std::string invalid_resource_text(ResourceId rid);

class HandleTable {
public:
    // Stores the record under a fresh random number that no live record uses.
    template <class T>
    ResourceId add(std::shared_ptr<T> record) {
        return add_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(record)));
    }

    // The record behind rid, if rid is live and holds a T.
    template <class T>
    Result<std::shared_ptr<T>> get(ResourceId rid) const {
        auto record = get_erased(std::type_index(typeid(T)), rid);
        if (!record) return fail(invalid_resource_text(rid));
        return std::static_pointer_cast<T>(std::move(record));
    }

    // Releases rid whatever it holds; the record lives on while a command still holds it.
    Result<void> close(ResourceId rid);

    // Releases rid only if it holds a T (a finished install gives up its bytes this way).
    template <class T>
    Result<void> close_typed(ResourceId rid) {
        return close_erased(std::type_index(typeid(T)), rid);
    }

    std::size_t size() const;
    void clear();

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> record;
    };

    ResourceId add_erased(std::type_index type, std::shared_ptr<void> record);
    std::shared_ptr<void> get_erased(std::type_index type, ResourceId rid) const;
    Result<void> close_erased(std::type_index type, ResourceId rid);

    mutable std::mutex mutex_;
    std::unordered_map<ResourceId, Entry> entries_;
    std::random_device random_;
};

}  // namespace kestrune::shell
