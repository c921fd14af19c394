// Checks and errors shared by the enumerators.
#include "platform/appbackup/enumerator.h"

WI_SOURCE_FILE("enterprise/applications/include/common/enumerator/detail/empty_enumerator");

namespace AppBackup::Detail {

// The caller passes its own location, so the error names the GetValue or MoveNext that was called
// too late and not this helper.
void CheckEnumeratorNotEnded(const Common::ErrorLocation& location, bool hasValue) {
    if (!hasValue)
        throw Common::Error::ErrorWithTextFromLocation(location, kErrInvalidEnumerator,
                                                       MessageText(Messages::kInvalidEnumerator));
}

// An empty enumerator has no current item at any time, so reading one is an error from the start.
// It has its own code, distinct from the one for running past the end.
void ThrowEmptyEnumeratorValue() {
    throw Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("AppBackup::Detail::EmptyDataEnumerator::GetValue", 30),
        kErrEmptyEnumeratorValue, MessageText(Messages::kEmptyEnumeratorValue));
}

void ThrowEmptyEnumeratorMove() {
    throw Common::Error::ErrorWithTextFromLocation(
        WI_LOCATION_AT("AppBackup::Detail::EmptyDataEnumerator::MoveNext", 35),
        kErrEmptyEnumeratorMove, MessageText(Messages::kEmptyEnumeratorMove));
}

// `line` also selects the function name: 31 gives GetValue and every other value gives MoveNext. A
// caller that changes the number it passes for GetValue must change the comparison here as well.
Common::ErrorLocation FilterLocation(std::uint32_t line) {
    return MakeLocation(
        "enterprise/applications/include/common/enumerator/detail/filter_enumerator",
        line == 31 ? "AppBackup::Detail::FilteringDataEnumerator::GetValue"
                   : "AppBackup::Detail::FilteringDataEnumerator::MoveNext",
        line);
}

}  // namespace AppBackup::Detail
