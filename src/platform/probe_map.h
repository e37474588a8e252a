// The map under the handle tables of the platform layers (POSIX, and 64-bit
// Windows): open addressing with linear probing, grown at half full, so that
// a lookup is a probe or two and adding an entry allocates nothing until the
// map grows. Erasing moves the entries after the hole in its run back, so
// that every run stays unbroken.
//
// Slot is a small value: empty() says whether it is free (a
// value-initialised Slot is), key() gives the key of one that is not, of type
// Slot::key_type, and Slot::home(key, mask) the slot where a key's run
// starts.
#ifndef GFRD_PROBE_MAP_H
#define GFRD_PROBE_MAP_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace gfrd {

template <typename Slot> class probe_map {
public:
    using key_type = typename Slot::key_type;

    constexpr probe_map() = default;
    probe_map(const probe_map &) = delete;
    probe_map &operator=(const probe_map &) = delete;
    ~probe_map() { std::free(slots_); }

    size_t size() const { return count_; }

    // The slot of key, or null.
    Slot *find(key_type key) const {
        if (!slots_)
            return nullptr;
        for (size_t i = Slot::home(key, mask_);; i = (i + 1) & mask_) {
            if (slots_[i].empty())
                return nullptr;
            if (slots_[i].key() == key)
                return &slots_[i];
        }
    }

    // Room for one more entry: false when the map cannot grow.
    bool make_room() { return 2 * (count_ + 1) <= capacity() || grow(); }

    // Adds s, whose key is not in the map; false when the map cannot grow.
    bool insert(const Slot &s) {
        if (!make_room())
            return false;
        place(s);
        ++count_;
        return true;
    }

    // Removes the entry of key, which is in the map.
    void erase(key_type key) {
        size_t i = Slot::home(key, mask_);
        while (slots_[i].key() != key)
            i = (i + 1) & mask_;
        slots_[i] = Slot{};
        --count_;
        for (size_t j = (i + 1) & mask_; !slots_[j].empty(); j = (j + 1) & mask_) {
            const size_t home = Slot::home(slots_[j].key(), mask_);
            // j's entry may fill the hole at i unless its home lies
            // cyclically after i, up to j.
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!stays) {
                slots_[i] = slots_[j];
                slots_[j] = Slot{};
                i = j;
            }
        }
    }

private:
    size_t capacity() const { return slots_ ? mask_ + 1 : 0; }

    void place(const Slot &s) {
        size_t i = Slot::home(s.key(), mask_);
        while (!slots_[i].empty())
            i = (i + 1) & mask_;
        slots_[i] = s;
    }

    bool grow() {
        const size_t old_capacity = capacity();
        const size_t new_capacity = old_capacity ? 2 * old_capacity : 64;
        auto *const slots = static_cast<Slot *>(std::calloc(new_capacity, sizeof(Slot)));
        if (!slots)
            return false;
        Slot *const old = slots_;
        slots_ = slots;
        mask_ = new_capacity - 1;
        for (size_t i = 0; i < old_capacity; ++i) {
            if (!old[i].empty())
                place(old[i]);
        }
        std::free(old);
        return true;
    }

    Slot *slots_ = nullptr;
    size_t mask_ = 0;
    size_t count_ = 0;
};

} // namespace gfrd

#endif
