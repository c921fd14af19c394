// The body of the fuzz target of the device-flow token poll: the replies
// of the token endpoint read one after another as the poll reads them. The
// unit tests replay the seed corpus through the same function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "cloud/json_text.h"
#include "cloud/management_errors.h"
#include "cloud/server_api.h"
#include "core/error.h"
#include "fuzz/cloud_targets.h"

namespace fuzz {

inline void CheckPoll(bool condition) {
    if (!condition) std::abort();
}

// Input: the server's interval (4 bytes, little-endian), then replies
// separated by "\n--\n", each a status selector byte (400 below 128, 200
// below 192, else one of a few other statuses) and the body. Every pause
// lies between 1 s and the longest pause and never shrinks, only
// "slow_down" lengthens it, and its milliseconds fit the wait; the poll
// ends only with a reply it may end with (an approval only on a 200 reply
// with a token, an expiry only on a 400 reply); a 200 reply it cannot read
// fails with the JSON reader's error; an approval's token and a 400
// reply's error (UTF-8 texts), written again as the server would, read the
// same.
inline void DevicePoll(const std::uint8_t* data, std::size_t size) {
    using namespace RegistrationRestApi;
    if (size < 4) return;
    const auto interval =
        static_cast<std::int32_t>(std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 |
                                  std::uint32_t(data[2]) << 16 | std::uint32_t(data[3]) << 24);
    const std::string input(reinterpret_cast<const char*>(data) + 4, size - 4);
    std::int32_t pause = FirstPollPause(interval);
    bool first = true;
    std::size_t start = 0;
    while (start < input.size()) {
        std::size_t end = input.find("\n--\n", start);
        if (end == std::string::npos) end = input.size();
        const std::string part = input.substr(start, end - start);
        start = end + 4;
        CheckPoll(pause >= 1 && pause <= kMaxPollInterval);
        CheckPoll(static_cast<std::uint64_t>(pause) * 1000 <
                  std::numeric_limits<std::uint32_t>::max());
        if (part.empty()) continue;
        static const std::int32_t kOther[] = {201, 204, 401, 403, 404, 429, 500, 503, 0};
        const auto selector = static_cast<unsigned char>(part[0]);
        Response response;
        response.status = selector < 128 ? 400 : selector < 192 ? 200 : kOther[selector % 9];
        response.body = part.substr(1);
        PollStep step;
        try {
            step = ReadPollReply(response, pause, first);
        } catch (const Common::Error& e) {
            CheckPoll(response.status == 200 && e.GetCode() == EnterpriseInstaller::kErrJsonReader);
            return;
        }
        Json::Value root;
        std::string errors, error;
        const bool parsed = CloudJson::Parse(response.body, root, errors);
        const bool hasError =
            parsed && CloudJson::ReadText(CloudJson::Member(root, "error"), error);
        if (step.outcome == Approved) {
            CheckPoll(step.done && response.status == 200 && !step.accessToken.empty());
            if (!IsUtf8Text(step.accessToken)) return;
            Json::Value again(Json::objectValue);
            again["access_token"] = step.accessToken;
            const PollStep back =
                ReadPollReply(Response{200, CloudJson::WriteStyled(again)}, pause, first);
            CheckPoll(back.outcome == Approved && back.accessToken == step.accessToken);
            return;
        }
        CheckPoll(response.status != 200);
        if (step.outcome == Expired) CheckPoll(step.done && response.status == 400);
        if (response.status == 400 && hasError && IsUtf8Text(error)) {
            Json::Value again(Json::objectValue);
            again["error"] = error;
            const PollStep back =
                ReadPollReply(Response{400, CloudJson::WriteStyled(again)}, pause, first);
            CheckPoll(back.done == step.done && back.outcome == step.outcome &&
                      back.pause == step.pause);
        }
        if (step.done) return;
        CheckPoll(response.status == 400 &&
                  (error == "authorization_pending" || error == "slow_down"));
        CheckPoll(step.pause >= pause);
        if (error != "slow_down") CheckPoll(step.pause == pause);
        pause = step.pause;
        first = false;
    }
}

}  // namespace fuzz
