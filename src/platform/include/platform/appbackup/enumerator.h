// Lazy sequences: the enumerator interface, the shared empty enumerator,
// filtering and transforming enumerators over an owned source.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/appbackup/common.h"

namespace AppBackup {

template <typename T>
class DataEnumerator {
public:
    virtual bool HasValue() = 0;
    virtual T GetValue() = 0;
    virtual void MoveNext() = 0;
    virtual ~DataEnumerator() = default;
};

template <typename T>
using EnumeratorHolder = ObjectHolder<DataEnumerator<T>>;

namespace Detail {

// Throws 0x15D000A at the caller's location when the enumerator has ended.
void CheckEnumeratorNotEnded(const Common::ErrorLocation& location, bool hasValue);
[[noreturn]] void ThrowEmptyEnumeratorValue();
[[noreturn]] void ThrowEmptyEnumeratorMove();
Common::ErrorLocation FilterLocation(std::uint32_t line);

template <typename T>
class EmptyDataEnumerator : public DataEnumerator<T> {
public:
    bool HasValue() override { return false; }
    T GetValue() override { ThrowEmptyEnumeratorValue(); }
    void MoveNext() override { ThrowEmptyEnumeratorMove(); }
    static EmptyDataEnumerator& Shared() {
        static EmptyDataEnumerator instance;
        return instance;
    }
};

template <typename T, typename Predicate>
class FilteringDataEnumerator : public DataEnumerator<T> {
public:
    FilteringDataEnumerator(EnumeratorHolder<T> source, Predicate predicate)
        : holder_(std::move(source)),
          source_(holder_ ? holder_.Get() : &EmptyDataEnumerator<T>::Shared()),
          predicate_(std::move(predicate)) {
        Skip();
    }
    bool HasValue() override {
        if (askAgain_) {
            hasValue_ = Core::Optional<bool>(source_->HasValue());
            askAgain_ = false;
        }
        return hasValue_.Get();
    }
    T GetValue() override {
        CheckEnumeratorNotEnded(FilterLocation(31), HasValue());
        return Current();
    }
    void MoveNext() override {
        CheckEnumeratorNotEnded(FilterLocation(37), HasValue());
        Advance();
        Skip();
    }

private:
    const T& Current() {
        if (fetchAgain_) {
            value_ = source_->GetValue();
            fetchAgain_ = false;
        }
        return value_;
    }
    void Advance() {
        source_->MoveNext();
        askAgain_ = true;
        fetchAgain_ = true;
        value_ = T();
    }
    void Skip() {
        while (HasValue()) {
            if (predicate_(static_cast<const T&>(Current()))) return;
            Advance();
        }
    }

    EnumeratorHolder<T> holder_;
    DataEnumerator<T>* source_;
    Core::Optional<bool> hasValue_;
    bool askAgain_ = true;
    T value_{};
    bool fetchAgain_ = true;
    Predicate predicate_;
};

template <typename From, typename To>
class UnaryTransformingDataEnumerator : public DataEnumerator<To> {
public:
    UnaryTransformingDataEnumerator(EnumeratorHolder<From> source, std::function<To(const From&)> f)
        : holder_(std::move(source)),
          source_(holder_ ? holder_.Get() : &EmptyDataEnumerator<From>::Shared()),
          function_(std::move(f)) {}
    bool HasValue() override { return source_->HasValue(); }
    To GetValue() override { return function_(source_->GetValue()); }
    void MoveNext() override { source_->MoveNext(); }

private:
    EnumeratorHolder<From> holder_;
    DataEnumerator<From>* source_;
    std::function<To(const From&)> function_;
};

}  // namespace Detail

template <typename T, typename Predicate>
std::unique_ptr<DataEnumerator<T>> CreateFilteringEnumerator(EnumeratorHolder<T> source,
                                                             Predicate predicate) {
    return std::make_unique<Detail::FilteringDataEnumerator<T, Predicate>>(std::move(source),
                                                                           std::move(predicate));
}

template <typename From, typename To>
std::unique_ptr<DataEnumerator<To>> CreateTransformingEnumerator(
    EnumeratorHolder<From> source, std::function<To(const From&)> function) {
    return std::make_unique<Detail::UnaryTransformingDataEnumerator<From, To>>(std::move(source),
                                                                               std::move(function));
}

// The first version for which predicate(version, argument) holds.
template <typename Predicate, typename Argument>
Core::Optional<Version> FindFirstVersion(DataEnumerator<Version>& versions, Predicate predicate,
                                         const Argument& argument) {
    for (; versions.HasValue(); versions.MoveNext()) {
        Version v = versions.GetValue();
        if (predicate(v, argument)) return v;
    }
    return Core::Optional<Version>();
}

}  // namespace AppBackup
