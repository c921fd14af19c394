// Conditional statements and formatted text of an installer package.
#pragma once

#include <cstddef>
#include <string>

#include "winsys/msi.h"

namespace winsys::msi::engine {

// What a condition or a formatted text can name.
class Symbols {
public:
    virtual ~Symbols() = default;
    virtual std::u16string Property(const std::u16string& name) const = 0;
    virtual std::u16string Environment(const std::u16string& name) const = 0;
    // INSTALLSTATE_LOCAL, INSTALLSTATE_ABSENT or INSTALLSTATE_UNKNOWN.
    virtual INSTALLSTATE FeatureAction(const std::u16string& feature) const = 0;
    virtual INSTALLSTATE FeatureInstalled(const std::u16string& feature) const = 0;
    virtual INSTALLSTATE ComponentAction(const std::u16string& component) const = 0;
    virtual INSTALLSTATE ComponentInstalled(const std::u16string& component) const = 0;
    // "[#file]" and "[$component]": the file's full path and the
    // component's folder; empty when unknown.
    virtual std::u16string FilePath(const std::u16string& file) const = 0;
    virtual std::u16string ComponentFolder(const std::u16string& component) const = 0;
};

// Evaluates a condition by the installer's grammar: NOT, AND, OR, XOR, EQV,
// IMP, parentheses, the comparisons = <> < > <= >= and the substring
// operators >< << >>, each with a '~' prefix for case-insensitive text;
// operands are "text", integers, properties, %environment variables and
// &feature / !feature / $component / ?component states. An empty condition
// is MSICONDITION_NONE; one that does not parse, or that nests NOT and
// parentheses deeper than kMaxConditionDepth, MSICONDITION_ERROR.
constexpr size_t kMaxConditionDepth = 200;
MSICONDITION EvaluateCondition(const std::u16string& condition, const Symbols& symbols);

// Formats a text: [NAME] the property, [%NAME] the environment variable,
// [#key] / [!key] the file's path, [$key] the component's folder, [\c] the
// character c, [~] a null character; brackets nest ([[P]] names the
// property whose name P holds).
std::u16string FormatText(const std::u16string& text, const Symbols& symbols);

}  // namespace winsys::msi::engine
