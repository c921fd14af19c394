// The object helpers of the library: the second base of a cloneable
// implementation, the iterator interface and the iterator over a private
// copy of implementation values.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace NimbrelRaw {

// Second base of a cloneable implementation: a new deep copy owned by the
// caller.
template <class T>
class Cloner {
public:
    virtual ~Cloner() = default;
    virtual std::unique_ptr<T> Clone() const = 0;
};

// An enumeration of objects: Next replaces the caller's object by a clone of
// the element at the position and advances (false at the end, the caller's
// object left alone); Reset goes back to the first element.
template <class T>
class Iterator {
public:
    virtual ~Iterator() = default;
    virtual void Reset() = 0;
    virtual bool Next(std::unique_ptr<T>& element) = 0;
};

// A cloneable iterator over a private copy of implementation values; a
// clone copies the values and starts at the first one.
template <class T, class Impl>
class ObjectsArrayIterator : public Iterator<T>, public Cloner<Iterator<T>> {
public:
    explicit ObjectsArrayIterator(std::vector<Impl> objects) : objects_(std::move(objects)) {}
    void Reset() override { position_ = 0; }
    bool Next(std::unique_ptr<T>& element) override {
        if (position_ >= objects_.size()) return false;
        element = std::make_unique<Impl>(objects_[position_++]);
        return true;
    }
    std::unique_ptr<Iterator<T>> Clone() const override {
        return std::make_unique<ObjectsArrayIterator>(objects_);
    }

private:
    std::vector<Impl> objects_;
    std::size_t position_ = 0;
};

}  // namespace NimbrelRaw
