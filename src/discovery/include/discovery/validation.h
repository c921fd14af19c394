// The validation framework of the application discovery: validators that
// enumerate what is wrong, a validation that runs them and hands each
// finding to an error-handling strategy.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/error.h"

namespace AppBackup {

// What a validation does with each validation error.
class ErrorHandlingStrategy {
public:
    ErrorHandlingStrategy() = default;
    ErrorHandlingStrategy(const ErrorHandlingStrategy&) = delete;
    ErrorHandlingStrategy& operator=(const ErrorHandlingStrategy&) = delete;
    virtual Common::Error OnError(const Common::Error& error) = 0;
    virtual ~ErrorHandlingStrategy() = default;
};

namespace Diagnostics {

// One check of an application: calls `report` once per validation error;
// throws Common::Error when it cannot find out.
class Validator {
public:
    Validator() = default;
    Validator(const Validator&) = delete;
    Validator& operator=(const Validator&) = delete;
    virtual ~Validator() = default;
    virtual void Validate(const std::function<void(const Common::Error&)>& report) = 0;
};

class Validation {
public:
    Validation() = default;
    Validation(const Validation&) = delete;
    Validation& operator=(const Validation&) = delete;
    virtual ~Validation() = default;
    // Empty when the validation could be carried out, whatever it found;
    // otherwise the error that ended it.
    virtual Common::Error Run(ErrorHandlingStrategy& strategy) = 0;
};

// Runs the validators in order and hands every validation error to the
// strategy, ignoring what the strategy returns; a validator that throws
// ends the run with its error.
std::shared_ptr<Validation> CreateEnumeratingAndValidation(
    std::vector<std::shared_ptr<Validator>> validators);

}  // namespace Diagnostics
}  // namespace AppBackup
