/*
 * Runs a list of validators in order, passes their findings to the caller's strategy and turns an
 * error thrown on the way into the return value. Findings do not change that value.
 */
#include <new>

#include "discovery/validation.h"
#include "platform/appbackup/common.h"

namespace AppBackup::Diagnostics {
namespace {

class EnumeratingAndValidation : public Validation {
public:
    explicit EnumeratingAndValidation(std::vector<std::shared_ptr<Validator>> validators)
        : validators_(std::move(validators)) {}

    Common::Error Run(ErrorHandlingStrategy& strategy) override {
        try {
            for (const auto& validator : validators_)
                validator->Validate(
                    [&strategy](const Common::Error& error) { (void)strategy.OnError(error); });
        } catch (const Common::Error& error) {
            // Validators after the one that threw are not run, but findings already handed to the
            // strategy stay there.
            return error;
        } catch (const std::bad_alloc&) {
            // Running out of memory is also returned as an error; exceptions of other types pass
            // through to the caller.
            return CaptureCurrentError(Common::Error());
        }
        return Common::Error();
    }

private:
    std::vector<std::shared_ptr<Validator>> validators_;
};

}  // namespace

std::shared_ptr<Validation> CreateEnumeratingAndValidation(
    std::vector<std::shared_ptr<Validator>> validators) {
    return std::make_shared<EnumeratingAndValidation>(std::move(validators));
}

}  // namespace AppBackup::Diagnostics
