// The issue record that checks and inspectors report, the consumer
// interface they report to, and the consumer that collects the issues of
// the command-line option checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace EnterpriseInstaller {

// Severities are single bits, so a set of them is a mask.
constexpr std::int32_t kSeverityInformation = 1;
constexpr std::int32_t kSeverityWarning = 2;
constexpr std::int32_t kSeverityError = 4;

// The code of every command-line option issue.
constexpr std::uint32_t kOptionsIssueCode = 0x0310001A;

struct Issue {
    Issue(const std::int32_t& severity_, std::uint32_t code_, std::u16string text_)
        : severity(severity_), code(code_), text(std::move(text_)) {}

    std::int32_t severity;
    std::uint32_t code;
    std::u16string text;  // complete, already formatted
};

}  // namespace EnterpriseInstaller

namespace InstSupp {

// A sink of items; owned through shared pointers.
template <class T>
class Consumer {
public:
    Consumer() = default;
    Consumer(const Consumer&) = delete;
    Consumer& operator=(const Consumer&) = delete;
    virtual ~Consumer() = default;
    virtual void Consume(const T& item) = 0;
};

}  // namespace InstSupp

namespace TolvInstaller {

using IssueConsumer = InstSupp::Consumer<EnterpriseInstaller::Issue>;

// Logs each issue on the default channel and keeps a copy, in arrival
// order, for the wizard's page. Not locked: filling and reading must not
// overlap.
class OptionsIssuesConsumer : public IssueConsumer {
public:
    void Consume(const EnterpriseInstaller::Issue& issue) override;
    void Clear();
    bool HasIssues() const;
    std::vector<EnterpriseInstaller::Issue> GetIssues() const;

private:
    std::vector<EnterpriseInstaller::Issue> issues_;
};

}  // namespace TolvInstaller
