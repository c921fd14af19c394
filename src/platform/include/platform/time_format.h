// Dates and times in the user's regional format: written by the system's
// date and time formatting with the thread locale's pictures, read back by
// a parser of the same picture language.
#pragma once

#include <memory>
#include <string>

#include "core/datetime.h"

namespace Common {

class TimeFormat {
public:
    virtual ~TimeFormat() = default;
    // Positive on success (the character count), 0 on failure with an
    // empty text.
    virtual int Format(const DateTime& value, std::u16string& text) = 0;
    // 0 on success, -1 on failure (then `value` is invalid).
    virtual int Parse(const std::u16string& text, DateTime& value) = 0;
};

class TimeFormatWin : public TimeFormat {
public:
    // `dateKind`: 0 the short date picture, 1 to 3 the long one, other
    // values none. `mode`: 0 date only, 1 time only, other both.
    TimeFormatWin(int dateKind, int mode);
    // With pictures of the caller's choosing (names still come from the
    // thread locale).
    TimeFormatWin(std::u16string datePicture, std::u16string timePicture, int mode);
    int Format(const DateTime& value, std::u16string& text) override;
    int Parse(const std::u16string& text, DateTime& value) override;

    const std::u16string& DatePicture() const { return datePicture_; }
    const std::u16string& TimePicture() const { return timePicture_; }

private:
    int dateKind_;
    std::u16string datePicture_;
    std::u16string timePicture_;
    int mode_;
};

std::unique_ptr<TimeFormat> CreateTimeFormat(int dateKind, int mode);

}  // namespace Common
