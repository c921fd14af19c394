// Collects the assertion texts that reach the assertion callback during a
// test (the default settings pass every failed assertion to it).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/assert.h"
#include "core/trace.h"

namespace coretest {

class AssertionCapture {
public:
    AssertionCapture() {
        Clear();
        Common::SetAssertionCallback(&Record);
    }
    // Puts back the callback the program installs at start.
    ~AssertionCapture() { Common::SetAssertionCallback(&Common::TraceA); }

    // The expressions of the failed assertions, in order.
    static std::vector<std::string> Expressions() {
        std::lock_guard<std::mutex> g(Lock());
        return Texts();
    }
    static void Clear() {
        std::lock_guard<std::mutex> g(Lock());
        Texts().clear();
    }

private:
    static std::mutex& Lock() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string>& Texts() {
        static std::vector<std::string> v;
        return v;
    }
    static void Record(int, int, int, const char* text) {
        static const std::string prefix = "Assertion failed: ";
        std::string t(text ? text : "");
        if (t.compare(0, prefix.size(), prefix) != 0) return;  // a stack trace
        t = t.substr(prefix.size());
        size_t file = t.rfind(", file ");
        if (file != std::string::npos) t.resize(file);
        std::lock_guard<std::mutex> g(Lock());
        Texts().push_back(t);
    }
};

}  // namespace coretest
